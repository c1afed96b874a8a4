// The Settings view: this computer's preferences and maintenance actions. Every control calls
// one command and then reads the snapshot again, so a control always ends up showing what is
// stored, also after a failure.
import { errorText, invoke } from '../bridge.js';
import { confirmDialog, showToast } from '../dialogs.js';
import { byId, setText } from '../dom.js';
import { page, refresh } from '../state.js';
import * as projects from './projects.js';

export const title = ['Preferences', 'Settings'];

const AUTO_SYNC_FEED = 'Sync within seconds when fonts or graphics change on this computer or another one, with an hourly full check as a safety net.';
const AUTO_SYNC_POLLING = 'Sync changes from this computer within seconds. This server checks for changes from your other computers every 15 minutes.';
// Long enough to read what to do on the website about a computer the service still lists.
const DISCONNECT_WARNING_MS = 12000;

export function render(s) {
  byId('auto-sync').checked = s.autoSync === true;
  setText('server-url', s.serverUrl);
  setText('advanced-version', s.appVersion);
  byId('launch-at-login').checked = s.launchAtLogin === true;
  // A render never overwrites what the user is typing.
  const nameInput = byId('device-name-input');
  if (document.activeElement !== nameInput) nameInput.value = s.deviceName ?? '';
  byId('sync-graphics').checked = s.syncGraphics !== false;
  byId('sync-projects').checked = s.syncProjects !== false;
  setText('auto-sync-description', s.changeFeedAvailable === false ? AUTO_SYNC_POLLING : AUTO_SYNC_FEED);
}

// Runs a switch's command; a failure is shown and the refresh puts the switch back.
async function runSwitch(command, args) {
  try {
    await invoke(command, args);
  } catch (error) {
    showToast(errorText(error), true);
  }
  await refresh();
}

async function renameDevice(event) {
  event.preventDefault();
  const button = byId('rename-device');
  const input = byId('device-name-input');
  button.disabled = true;
  try {
    const name = await invoke('rename_device', { name: input.value });
    input.value = name;
    showToast(`This computer is now called ${name}.`);
  } catch (error) {
    showToast(errorText(error), true);
  }
  button.disabled = false;
  await refresh();
}

// The text is written only once the command has answered, so a failure leaves the clipboard as it
// was; the answer comes well within the time a click allows a page to write the clipboard.
async function copyDiagnostics() {
  try {
    const text = await invoke('diagnostics_text');
    await navigator.clipboard.writeText(String(text));
    showToast('Diagnostics copied to the clipboard.');
  } catch (error) {
    showToast(`Could not copy diagnostics: ${errorText(error)}`, true);
  }
}

async function openLogs() {
  try {
    await invoke('open_logs_folder');
  } catch (error) {
    showToast(`Could not open the logs folder: ${errorText(error)}`, true);
  }
}

async function disconnect() {
  const accepted = await confirmDialog('Disconnect this computer?',
    'This computer stops syncing with Zelvane. Fonts already installed here stay available.',
    { confirmLabel: 'Disconnect', danger: true });
  if (!accepted) return;
  let result;
  try {
    result = await invoke('disconnect');
  } catch (error) {
    showToast(errorText(error), true);
    return;
  }
  await refresh();
  if (result && result.warning) showToast(result.warning, true, DISCONNECT_WARNING_MS);
  else showToast('This computer was disconnected.');
}

export function init() {
  byId('sync-graphics').addEventListener('change', (event) =>
    runSwitch('set_graphics_sync', { enabled: event.currentTarget.checked }));
  byId('sync-projects').addEventListener('change', async (event) => {
    await runSwitch('set_projects_sync', { enabled: event.currentTarget.checked });
    if (page.currentView === 'projects') projects.load();
  });
  byId('rename-form').addEventListener('submit', renameDevice);
  byId('auto-sync').addEventListener('change', (event) =>
    runSwitch('update_preferences', { autoSync: event.currentTarget.checked }));
  byId('launch-at-login').addEventListener('change', (event) =>
    runSwitch('set_launch_at_login', { enabled: event.currentTarget.checked }));
  byId('copy-diagnostics').addEventListener('click', copyDiagnostics);
  byId('open-logs').addEventListener('click', openLogs);
  byId('disconnect-button').addEventListener('click', disconnect);
}
