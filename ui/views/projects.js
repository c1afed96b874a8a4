// The Saved projects view.
export const title = ['Project downloads', 'Saved projects'];

// The view loads its own list when it is opened and after every change while it shows; the
// list is not part of this version, so there is nothing to load yet.
export function load() {}
