// The Settings view.
export const title = ['Preferences', 'Settings'];
