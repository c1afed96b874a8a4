#pragma once

// The script placed in the page before its own: `window.zelvane.invoke(command, args)` answers a
// promise (the command's value, or its error sentence as a plain string) and
// `window.zelvane.listen(event, handler)` calls handler({event, payload}) in emission order.
// Both properties are read-only, so page code cannot swap the bridge out.

namespace zvn {

inline constexpr char const* BridgeScript = R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.zelvane;
  const calls = new Map();
  const listeners = new Map();
  let nextId = 1;
  const deliver = (items) => {
    for (const item of items) {
      if (Object.prototype.hasOwnProperty.call(item, 'id')) {
        const call = calls.get(item.id);
        if (!call) continue;
        calls.delete(item.id);
        if (item.ok) call.resolve(item.value); else call.reject(item.error);
        continue;
      }
      const handlers = listeners.get(item.event);
      if (!handlers) continue;
      for (const handler of [...handlers]) {
        try { handler({ event: item.event, payload: item.payload }); } catch (e) { console.error(e); }
      }
    }
  };
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    calls.set(id, { resolve, reject });
    channel.postMessage(JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args }));
  });
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => { listeners.get(event)?.delete(handler); };
  };
  Object.defineProperty(window, '__zelvaneDeliver', { value: deliver });
  Object.defineProperty(window, 'zelvane', { value: Object.freeze({ invoke, listen }) });
})();)JS";

}  // namespace zvn
