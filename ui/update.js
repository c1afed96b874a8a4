// The update notice above every view and the "App updates" row of Settings, both from the update
// status the program reports.
import { errorText, invoke } from './bridge.js';
import { confirmDialog, showToast } from './dialogs.js';
import { byId, setText } from './dom.js';
import { formatBytes, formatDateTime } from './format.js';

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
  const check = byId('check-updates');
  check.hidden = status.enabled === false;
  check.disabled = Boolean(status.checking || status.installing);
  check.textContent = status.checking ? 'Checking…' : 'Check for updates';
  setText('update-description', updateDescription(status));
}

function updateDescription(status) {
  if (status.enabled === false) return 'This build does not include updates. Install new versions from Zelvane website.';
  if (status.available) return `Version ${status.available.version} is available.`;
  if (status.notice) return status.notice;
  if (status.error) return `The last update check failed: ${status.error}`;
  if (status.lastCheckedAt) {
    return `You are up to date (${status.currentVersion}). Last checked ${formatDateTime(status.lastCheckedAt)}.`;
  }
  return `Version ${status.currentVersion}. Checks run at launch and every few hours.`;
}

export async function refreshUpdate() {
  try {
    updateStatus = await invoke('update_status');
    renderUpdate();
  } catch {
    // Updates are optional: a build or a moment without them leaves the page as it is.
  }
}

async function checkForUpdates() {
  try {
    updateStatus = await invoke('check_for_updates');
    renderUpdate();
    // A check that was declined because another one (or an installation) runs tells nothing
    // yet: its outcome arrives with the update event.
    if (updateStatus.checking || updateStatus.installing) return;
    // An offer gets no toast: the notice above the views shows it.
    if (updateStatus.error) showToast(`Update check failed: ${updateStatus.error}`, true);
    else if (updateStatus.notice) showToast(updateStatus.notice);
    else if (!updateStatus.available) showToast('You are up to date.');
  } catch (error) {
    showToast(errorText(error), true);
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
  byId('check-updates').addEventListener('click', checkForUpdates);
}
