// The Fonts view.
export const title = ['Font sync', 'Fonts'];
