// Stands in for the program's injected bridge script in the browser tests. It gives the page the
// same global the program does:
//
//   window.zelvane.invoke(command, args) -> Promise (value, or the error sentence as a plain string)
//   window.zelvane.listen(event, handler) -> handler({ event, payload }), in emission order
//
// and gives the tests window.__fakeBridge to script answers, release held calls, emit events and
// read the log of every call. Answers come from window.__fakeBridgeAnswers, set by the test before
// the page loads: command -> answer, or a list of answers used in turn (the last one repeats).
// An answer is { value }, { error: "sentence" } or { hold: true } (settled later by release()).
(() => {
  'use strict';

  // The program's 31 commands: any other name is refused as the program's command frame does.
  const COMMANDS = new Set([
    'app_snapshot', 'diagnostics_text', 'open_logs_folder', 'start_pairing', 'poll_pairing', 'open_url',
    'sync_now', 'disconnect', 'rename_device', 'resume_sync', 'update_preferences', 'set_launch_at_login',
    'remove_font_from_catalog', 'set_font_favorite', 'set_sync_all_fonts', 'set_font_sync_selection',
    'list_projects', 'open_projects_folder', 'open_removed_projects', 'set_projects_sync',
    'check_for_updates', 'update_status', 'install_update', 'list_graphics', 'graphic_preview',
    'open_graphic', 'reveal_graphic', 'open_graphics_folder', 'open_removed_graphics',
    'restore_skipped_graphics', 'set_graphics_sync',
  ]);

  const answers = JSON.parse(JSON.stringify(window.__fakeBridgeAnswers || {}));
  const calls = [];
  const held = [];
  const handlers = new Map();

  function nextAnswer(command) {
    const answer = answers[command];
    if (Array.isArray(answer)) return answer.length > 1 ? answer.shift() : answer[0];
    return answer;
  }

  function settle(answer, resolve, reject) {
    if ('error' in answer) reject(answer.error);
    else resolve(JSON.parse(JSON.stringify(answer.value ?? null)));
  }

  window.zelvane = Object.freeze({
    invoke(command, args) {
      calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), at: Date.now() });
      return new Promise((resolve, reject) => {
        if (!COMMANDS.has(command)) {
          reject(`Command ${command} not found`);
          return;
        }
        const answer = nextAnswer(command);
        // A command the test gave no answer waits, as a slow command of the program would.
        if (answer === undefined || answer.hold) held.push({ command, resolve, reject });
        else settle(answer, resolve, reject);
      });
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(handler);
    },
  });

  window.__fakeBridge = {
    calls,
    answer(command, answer) {
      answers[command] = answer;
    },
    release(command, answer) {
      const index = held.findIndex((call) => call.command === command);
      if (index < 0) throw new Error(`no held call of ${command}`);
      const [call] = held.splice(index, 1);
      settle(answer, call.resolve, call.reject);
    },
    emit(event, payload) {
      for (const handler of handlers.get(event) || []) handler({ event, payload: payload ?? null });
    },
    listening(event) {
      return (handlers.get(event) || []).length;
    },
  };
})();
