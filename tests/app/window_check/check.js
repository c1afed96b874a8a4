'use strict';

// Runs inside the real window (tests/app/window_check_main.cc) under the program's own scheme and
// content security policy, with the program's injected bridge, and reports what it found through
// the "report" command. The host decides pass or fail; every value here is a plain observation.
(async () => {
  const results = {};
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(event.effectiveDirective || event.violatedDirective);
  });
  const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const bridge = window.zelvane;
  results.bridgePresent = typeof bridge?.invoke === 'function' && typeof bridge?.listen === 'function';
  results.bridgeFrozen = Object.isFrozen(bridge);
  try { window.zelvane = { invoke: () => Promise.resolve('forged') }; } catch { /* read-only */ }
  results.bridgeKept = window.zelvane === bridge;

  const text = 'Ünïcode "quoted" <b>bold</b> & more \u{1F600}';
  const echoed = await settle(bridge.invoke('echo', { text, extra: [true, null] }));
  results.argumentsRoundTrip = echoed.value === text;
  results.unknownName = await settle(bridge.invoke('Echo', {}));
  results.errorSentence = await settle(bridge.invoke('fail'));

  const ticks = [];
  bridge.listen('check-tick', (event) => ticks.push(event.payload));
  const emitted = await settle(bridge.invoke('emit_events', { count: 50 }));
  // The host emits every event before it answers, through the same queue.
  results.eventsBeforeReplyInOrder = emitted.value === 50 && ticks.length === 50 &&
    ticks.every((value, index) => value === index + 1);

  results.connectionRefused = (await settle(fetch('http://127.0.0.1:9/'))).error !== undefined;
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineScriptRan = true;';
  document.body.append(inline);
  results.inlineScriptBlocked = window.inlineScriptRan !== true;
  try {
    // eslint-disable-next-line no-eval
    eval('window.evalRan = true');
  } catch { /* refused */ }
  results.evalBlocked = window.evalRan !== true;

  const here = location.href;
  results.pageAddress = here;
  location.href = 'https://example.com/';
  await pause(1000);
  results.navigationRefused = location.href === here;
  results.newWindowRefused = window.open('https://example.com/') === null;
  // Replies still arrive after a refused navigation.
  results.bridgeStillAnswers = (await settle(bridge.invoke('echo', { text: 'after' }))).value === 'after';

  await pause(200);  // violation events are queued tasks
  results.violations = [...new Set(violations)].sort();
  // Where the host right-clicks: the middle of the plain text, and of the text field.
  const middle = (id) => {
    const box = document.getElementById(id).getBoundingClientRect();
    return { x: Math.round(box.left + Math.min(box.width, 60) / 2), y: Math.round(box.top + box.height / 2) };
  };
  results.menuPoints = { text: middle('state'), field: middle('field') };
  document.getElementById('state').textContent = 'Reported.';
  bridge.invoke('report', results);
})();
