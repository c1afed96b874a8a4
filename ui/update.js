// The update notice above every view, from the update status the program reports.
import { errorText, invoke } from './bridge.js';
import { confirmDialog, showToast } from './dialogs.js';
import { byId, setText } from './dom.js';
import { formatBytes } from './format.js';

let updateStatus = null;
let updateDownload = null;

function renderUpdate() {
  const status = updateStatus;
  if (!status) return;
  const offer = status.available;
  byId('update-notice').hidden = !offer;
  if (offer) {
    let message = `Version ${offer.version} is ready. You have ${status.currentVersion}.`;
    if (status.installing) {
      message = updateDownload && Number(updateDownload.total) > 0
        ? `Downloading ${offer.version}: ${formatBytes(updateDownload.downloaded)} of ${formatBytes(updateDownload.total)}…`
        : `Installing ${offer.version}…`;
    }
    setText('update-message', message);
    byId('install-update').disabled = Boolean(status.installing);
  }
}

export async function refreshUpdate() {
  try {
    updateStatus = await invoke('update_status');
    renderUpdate();
  } catch {
    // Updates are optional: a build or a moment without them leaves the page as it is.
  }
}

async function installUpdate() {
  const accepted = await confirmDialog('Install the update?',
    'Zelvane will download the update and restart. Syncing resumes after the restart.',
    { confirmLabel: 'Install and restart' });
  if (!accepted) return;
  updateDownload = null;
  try {
    await invoke('install_update');
  } catch (error) {
    showToast(errorText(error), true);
    await refreshUpdate();
  }
}

export function onUpdateStateChanged(event) {
  updateStatus = event ? event.payload : null;
  renderUpdate();
}

export function onUpdateProgress(event) {
  updateDownload = event ? event.payload : null;
  renderUpdate();
}

export function initUpdate() {
  byId('install-update').addEventListener('click', installUpdate);
}
