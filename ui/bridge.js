// The page reaches the program through one object that the program's injected script places in
// the global scope before any module of the page runs:
//
//   window.zelvane.invoke(command, args) -> Promise: resolves with the command's JSON value, or
//     rejects with the command's error sentence (a string), which the page shows unchanged.
//   window.zelvane.listen(event, handler): handler({ event, payload }) runs for every event of
//     that name, in the order the program emitted them.
//
// Nothing else of the page touches window.zelvane; the browser tests' fake bridge implements
// the same two operations (tests/page/fake-bridge.js).
const bridge = window.zelvane;

export function invoke(command, args) {
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject('Zelvane Desktop is not available in this window.');
  }
  return args === undefined ? bridge.invoke(command) : bridge.invoke(command, args);
}

export function listen(event, handler) {
  if (bridge && typeof bridge.listen === 'function') bridge.listen(event, handler);
}

// A command's error is one sentence; anything else that fails is shown as the string it turns into.
export function errorText(error) {
  return String(error);
}
