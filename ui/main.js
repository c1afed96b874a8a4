'use strict';

// The page reaches the program through one object that the program's injected script places in
// the global scope before this script runs:
//
//   window.zelvane.invoke(command, args) -> Promise: resolves with the command's JSON value, or
//     rejects with the command's error sentence (a string), which the page shows unchanged.
//   window.zelvane.listen(event, handler): handler({ event, payload }) runs for every event of
//     that name, in the order the program emitted them.
//
// Nothing else of the page touches window.zelvane; the browser tests' fake bridge implements
// the same two operations (tests/page/fake-bridge.js).
const bridge = window.zelvane;

function invoke(command, args) {
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject('Zelvane Desktop is not available in this window.');
  }
  return args === undefined ? bridge.invoke(command) : bridge.invoke(command, args);
}

function listen(event, handler) {
  if (bridge && typeof bridge.listen === 'function') bridge.listen(event, handler);
}

// A command's error is one sentence; anything else that fails is shown as the string it turns into.
function errorText(error) {
  return String(error);
}

// ---- Page state ----------------------------------------------------------------------------

let snapshot = null;
let refreshTimer = null;
let localSyncing = false;
let syncActive = false;
let syncProgress = null;
let syncTrigger = null;
let pollTimer = null;
let pairingPollInFlight = false;
let currentView = 'overview';
let toastTimer = null;
let updateStatus = null;
let updateDownload = null;

const REFRESH_DEBOUNCE_MS = 200;
const PAIRING_POLL_MS = 1600;
const PAIRING_RENDER_POLL_MS = 350;
const PAIRING_FINALIZING_POLL_MS = 500;
const PAIRING_RETRY_DEFAULT_MS = 4000;

const PHASE_LABELS = {
  scanning: 'Scanning your fonts…',
  uploading: 'Uploading fonts',
  checking: 'Checking your catalog…',
  downloading: 'Installing fonts',
  removing: 'Removing fonts',
  graphics: 'Syncing graphics',
  projects: 'Downloading saved projects',
  finishing: 'Finishing up…',
};

const VIEW_TITLES = {
  overview: ['Desktop sync', 'Overview'],
  fonts: ['Font sync', 'Fonts'],
  graphics: ['Graphics sync', 'Graphics'],
  projects: ['Project downloads', 'Saved projects'],
  settings: ['Preferences', 'Settings'],
};

// ---- Common widgets ------------------------------------------------------------------------

function byId(id) {
  return document.getElementById(id);
}

function setText(id, text) {
  byId(id).textContent = text == null ? '' : String(text);
}

function showToast(message, isError = false, duration = 4500) {
  const toast = byId('toast');
  toast.textContent = String(message);
  toast.classList.toggle('error', Boolean(isError));
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.hidden = true;
    toastTimer = null;
  }, duration);
}

function confirmDialog(title, message, options = {}) {
  const { confirmLabel = 'Continue', danger = false } = options;
  const dialog = byId('confirm-dialog');
  setText('confirm-title', title);
  setText('confirm-message', message);
  const accept = byId('confirm-accept');
  accept.textContent = confirmLabel;
  accept.className = danger ? 'button danger' : 'button primary';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'confirm'), { once: true });
    dialog.returnValue = 'cancel';
    dialog.showModal();
    byId('confirm-cancel').focus();
  });
}

function parseDate(value) {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

function formatDate(value) {
  if (!value) return 'Not synced yet';
  const date = parseDate(value);
  if (!date) return String(value);
  return `Last synced ${date.toLocaleString()}`;
}

function formatDateTime(value) {
  const date = parseDate(value);
  return date ? date.toLocaleString() : String(value ?? '');
}

function formatTimeOfDay(value, withSeconds = false) {
  const date = parseDate(value);
  if (!date) return String(value ?? '');
  const options = { hour: 'numeric', minute: '2-digit' };
  if (withSeconds) options.second = '2-digit';
  return date.toLocaleTimeString([], options);
}

function formatBytes(bytes) {
  return `${(Number(bytes) / 1048576).toFixed(1)} MB`;
}

function setView(name) {
  if (!VIEW_TITLES[name]) return;
  for (const panel of document.querySelectorAll('.view-panel')) {
    panel.hidden = panel.id !== `view-${name}`;
  }
  for (const item of document.querySelectorAll('.nav-item')) {
    item.classList.toggle('active', item.dataset.view === name);
  }
  const [eyebrow, title] = VIEW_TITLES[name];
  setText('view-eyebrow', eyebrow);
  setText('view-title', title);
  currentView = name;
  if (name === 'graphics') loadGraphics();
  if (name === 'projects') loadProjects();
}

// The Graphics and Saved projects views load their own lists; their views are not part of this
// version, so there is nothing to load yet.
function loadGraphics() {}
function loadProjects() {}

// ---- Refresh and render --------------------------------------------------------------------

async function refresh() {
  try {
    const next = await invoke('app_snapshot');
    render(next);
  } catch (error) {
    const loading = byId('loading-view');
    const paragraph = document.createElement('p');
    paragraph.textContent = `Could not load Zelvane Desktop: ${errorText(error)}`;
    loading.replaceChildren(paragraph);
  }
}

function scheduleRefresh() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    refresh();
    if (currentView === 'graphics') loadGraphics();
    if (currentView === 'projects') loadProjects();
  }, REFRESH_DEBOUNCE_MS);
}

function isSyncing() {
  return Boolean((snapshot && snapshot.syncing) || localSyncing || syncActive);
}

function render(next) {
  snapshot = next;
  byId('loading-view').hidden = true;
  const connected = Boolean(next.connected);
  byId('pairing-view').hidden = connected;
  byId('app-view').hidden = !connected;
  if (!connected) byId('sync-button').hidden = true;
  byId('connection-dot').classList.toggle('connected', connected);
  setText('connection-label', connected ? 'Connected to Zelvane' : 'Not connected');

  if (!connected) {
    renderPairing(next);
    return;
  }

  stopPairingPoll();
  renderComputerCard(next);
  const syncing = isSyncing();
  renderSyncProgress(syncing);
  const syncButton = byId('sync-button');
  syncButton.hidden = false;
  syncButton.disabled = syncing;
  syncButton.textContent = syncing ? 'Syncing…' : 'Sync now';
  renderSyncStateLabel(next);
  byId('paused-notice').hidden = !next.syncPaused;
  renderCounters(next);
  renderGraphics(next);
  renderProjectsCard(next);
  renderPendingWrites(next.pendingWrites || []);
  renderFontErrors(next.recentErrors || []);
  byId('error-notice').hidden = !next.lastError;
  setText('error-message', next.lastError || '');
}

// ---- Sync progress, Sync now and the notices ----------------------------------------------

function renderSyncProgress(syncing) {
  const panel = byId('sync-progress');
  panel.hidden = !syncing;
  if (!syncing) return;
  const progress = syncProgress;
  setText('sync-progress-label', (progress && PHASE_LABELS[progress.phase]) || 'Syncing…');
  const total = progress ? Number(progress.total) || 0 : 0;
  const fill = byId('sync-progress-fill');
  if (total > 0) {
    const done = Number(progress.done) || 0;
    setText('sync-progress-count', `${Math.min(done + 1, total)} of ${total}`);
    fill.classList.remove('indeterminate');
    fill.style.width = `${Math.min(100, Math.max(0, (done / total) * 100))}%`;
  } else {
    setText('sync-progress-count', '');
    fill.classList.add('indeterminate');
    fill.style.removeProperty('width');
  }
}

function syncSummary(report) {
  let text = `Sync complete: ${report.uploaded} uploaded, ${report.installed} installed, ${report.removed} removed`;
  const projects = Number(report.projectsDownloaded) || 0;
  if (projects === 1) text += `, ${projects} project file downloaded`;
  else if (projects > 1) text += `, ${projects} project files downloaded`;
  if (report.failed > 0) text += `, ${report.failed} need attention`;
  if (report.waiting > 0) text += `, ${report.waiting} waiting for a file to be closed`;
  return `${text}.`;
}

async function syncNow() {
  if (localSyncing) return;
  localSyncing = true;
  const button = byId('sync-button');
  button.disabled = true;
  button.textContent = 'Syncing…';
  setText('sync-state-label', 'Syncing fonts…');
  renderSyncProgress(true);
  try {
    const report = await invoke('sync_now');
    if (report && report.alreadyRunning) {
      showToast('A sync is already running.');
    } else {
      showToast(syncSummary(report), report.failed > 0);
    }
  } catch (error) {
    showToast(errorText(error), true);
  }
  localSyncing = false;
  await refresh();
}

async function resumeSync() {
  const button = byId('resume-sync');
  button.disabled = true;
  try {
    await invoke('resume_sync');
    showToast('Sync resumed.');
  } catch (error) {
    showToast(errorText(error), true);
  }
  button.disabled = false;
  await refresh();
}

function onSyncStarted(event) {
  const payload = (event && event.payload) || {};
  syncActive = true;
  syncTrigger = payload.trigger ?? null;
  syncProgress = null;
  renderSyncProgress(true);
}

function onSyncProgress(event) {
  syncProgress = (event && event.payload) || null;
  if (syncActive) renderSyncProgress(true);
}

function onSyncFinished(event) {
  const payload = (event && event.payload) || {};
  const trigger = syncTrigger;
  syncActive = false;
  syncProgress = null;
  syncTrigger = null;
  renderSyncProgress(localSyncing);
  if (trigger !== 'tray') return;
  if (payload.error) {
    showToast(errorText(payload.error), true);
  } else if (payload.report) {
    const report = payload.report;
    showToast(`Sync complete: ${report.uploaded} uploaded, ${report.installed} installed, ${report.removed} removed.`,
      report.failed > 0);
  }
}

// ---- Overview ------------------------------------------------------------------------------

// The snapshot names the platform in lower case; this program runs on Linux only.
function platformName(platform) {
  return platform === 'linux' ? 'Linux' : String(platform ?? '');
}

function renderComputerCard(s) {
  setText('device-name', s.deviceName);
  setText('platform-name', platformName(s.platform));
  setText('app-version', s.appVersion);
  let lastSync = formatDate(s.lastSyncAt);
  if (s.syncFailures > 0 && s.retryAt && !s.syncPaused) {
    lastSync += ` · retrying ${formatTimeOfDay(s.retryAt)}`;
  }
  setText('last-sync', lastSync);
}

function renderSyncStateLabel(s) {
  let label = 'Ready to sync';
  if (isSyncing()) label = 'Syncing fonts…';
  else if (s.syncPaused) label = 'Sync paused';
  else if (s.syncFailures > 0) label = 'Will retry';
  setText('sync-state-label', label);
}

function renderCounters(s) {
  setText('remote-font-count', s.remoteFontCount);
  const maxFonts = s.entitlements ? Number(s.entitlements.maxFonts) || 0 : 0;
  setText('font-limit', maxFonts > 0 ? `of ${maxFonts} fonts` : 'Font sync is part of Velmor and above');
  setText('installed-font-count', s.managedFontCount);
  setText('local-font-count', s.localFontCount);
}

function renderGraphics(s) {
  const enabled = s.syncGraphics !== false;
  setText('graphics-folder', s.graphicsFolder || '');
  byId('graphics-folder').title = s.graphicsFolder || '';
  byId('open-graphics').hidden = !enabled;
  const skipped = Number(s.skippedGraphicCount) || 0;
  const restore = byId('restore-graphics');
  restore.hidden = !enabled || skipped === 0;
  restore.textContent = `Download ${skipped} skipped`;
  const removed = Number(s.removedGraphicCount) || 0;
  const showRemoved = byId('open-removed-graphics');
  showRemoved.hidden = removed === 0;
  showRemoved.textContent = `Show ${removed} removed`;
  const count = Number(s.remoteGraphicCount) || 0;
  const noun = count === 1 ? 'SVG' : 'SVGs';
  let summary;
  if (!enabled) summary = 'Graphics sync is off for this computer. Turn it on in Settings.';
  else if (skipped > 0) summary = `${count} ${noun} in your Graphics Library · ${skipped} deleted here and kept off this computer`;
  else summary = `${count} ${noun} in your Graphics Library, kept in sync with this folder`;
  setText('graphics-summary', summary);
}

function renderProjectsCard(s) {
  const enabled = s.syncProjects !== false;
  setText('projects-folder', s.projectsFolder || '');
  byId('projects-folder').title = s.projectsFolder || '';
  byId('open-projects').hidden = !enabled;
  const count = Number(s.savedProjectCount) || 0;
  let summary;
  if (!enabled) summary = 'Saved project downloads are off for this computer. Turn them on in Settings.';
  else if (count === 1) summary = `${count} saved project, downloaded to this folder`;
  else if (count > 1) summary = `${count} saved projects, downloaded to this folder`;
  else summary = 'Save a project on Zelvane and its files download here.';
  setText('projects-summary', summary);
}

function listItem(strong, line, small) {
  const item = document.createElement('li');
  const first = document.createElement('strong');
  first.textContent = strong;
  const second = document.createElement('span');
  second.textContent = line;
  const third = document.createElement('small');
  third.textContent = small;
  item.append(first, second, third);
  return item;
}

const LIST_LIMIT = 10;

function renderPendingWrites(list) {
  const target = byId('pending-write-list');
  byId('pending-writes-card').hidden = list.length === 0;
  target.replaceChildren(...list.slice(0, LIST_LIMIT).map((write) => listItem(
    `Waiting for ${write.fileName} to be closed`,
    write.operation === 'remove'
      ? 'It will be removed as soon as no app is using it.'
      : 'The new version will be put in place as soon as no app is using it.',
    `Waiting since ${formatDateTime(write.waitingSince)} · next try ${formatTimeOfDay(write.nextAttemptAt, true)}`,
  )));
}

const ERROR_VERBS = { upload: 'Upload', install: 'Install', remove: 'Removal' };

function renderFontErrors(list) {
  const target = byId('font-error-list');
  byId('font-errors-card').hidden = list.length === 0;
  target.replaceChildren(...list.slice(0, LIST_LIMIT).map((entry) => listItem(
    entry.fileName,
    entry.message,
    `${ERROR_VERBS[entry.operation] ?? String(entry.operation)} failed · ${formatDateTime(entry.occurredAt)}`,
  )));
}

async function runFolderCommand(command, args) {
  try {
    await invoke(command, args);
  } catch (error) {
    showToast(errorText(error), true);
  }
}

function openProjectsFolder() {
  return runFolderCommand('open_projects_folder', { id: null });
}

async function restoreSkippedGraphics() {
  try {
    const n = await invoke('restore_skipped_graphics');
    showToast(n === 1 ? `Downloading ${n} graphic again.` : `Downloading ${n} graphics again.`);
  } catch (error) {
    showToast(errorText(error), true);
  }
  await refresh();
}

// ---- Update notice -------------------------------------------------------------------------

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

async function refreshUpdate() {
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

// ---- Pairing screen ------------------------------------------------------------------------

function renderPairing(s) {
  const notice = s.connectionNotice;
  byId('connection-notice').hidden = !notice;
  setText('connection-notice-message', notice || '');
  const pending = s.pendingPairing;
  if (pending) {
    byId('pairing-idle').hidden = true;
    byId('pairing-active').hidden = false;
    setText('pairing-code', pending.code);
    // A run of renders must not turn into a poll every 350 ms: only start one when none waits.
    if (pollTimer === null && !pairingPollInFlight) schedulePairingPoll(PAIRING_RENDER_POLL_MS);
  } else {
    stopPairingPoll();
    byId('pairing-idle').hidden = false;
    byId('pairing-active').hidden = true;
    byId('start-pairing').disabled = false;
  }
}

function stopPairingPoll() {
  clearTimeout(pollTimer);
  pollTimer = null;
}

function schedulePairingPoll(delay = PAIRING_POLL_MS) {
  stopPairingPoll();
  pollTimer = setTimeout(() => {
    pollTimer = null;
    checkPairing();
  }, delay);
}

function showPairingError(text) {
  setText('pairing-error-message', text);
  byId('pairing-error').hidden = false;
}

function showPairingRetry(text) {
  const note = byId('pairing-retry');
  note.textContent = text || '';
  note.hidden = !text;
}

async function startPairing(button) {
  stopPairingPoll();
  button.disabled = true;
  byId('pairing-error').hidden = true;
  showPairingRetry('');
  try {
    const pairing = await invoke('start_pairing');
    byId('connection-notice').hidden = true;
    byId('pairing-idle').hidden = true;
    byId('pairing-active').hidden = false;
    setText('pairing-code', pairing.code);
    await invoke('open_url', { url: pairing.verificationUrl });
    schedulePairingPoll(PAIRING_POLL_MS);
    if (button.id === 'open-pairing') button.disabled = false;
  } catch (error) {
    showPairingError(errorText(error));
    button.disabled = false;
  }
}

async function checkPairing() {
  if (pairingPollInFlight || (snapshot && snapshot.connected)) return;
  pairingPollInFlight = true;
  try {
    const result = await invoke('poll_pairing');
    switch (result.status) {
      case 'approved':
        stopPairingPoll();
        showPairingRetry('');
        await refresh();
        if (!snapshot || !snapshot.connected) {
          throw new Error('The computer credential was not saved. Start over with a new code.');
        }
        showToast('This computer is connected to Zelvane.');
        break;
      case 'failed':
        stopPairingPoll();
        showPairingRetry('');
        showPairingError(result.message || 'The connection request could not be completed. Start over with a new code.');
        // This poll is still under way during the refresh, so its render schedules no new poll.
        await refresh();
        break;
      case 'retry':
        showPairingRetry('Having trouble reaching Zelvane. Retrying automatically…');
        schedulePairingPoll(Number(result.retryAfterMs) || PAIRING_RETRY_DEFAULT_MS);
        break;
      case 'finalizing':
        showPairingRetry('');
        schedulePairingPoll(PAIRING_FINALIZING_POLL_MS);
        break;
      default:
        showPairingRetry('');
        schedulePairingPoll(PAIRING_POLL_MS);
    }
  } catch (error) {
    stopPairingPoll();
    showPairingError(errorText(error));
  } finally {
    pairingPollInFlight = false;
  }
}

// ---- Start ---------------------------------------------------------------------------------

function start() {
  for (const item of document.querySelectorAll('.nav-item')) {
    item.addEventListener('click', () => setView(item.dataset.view));
  }
  byId('sync-button').addEventListener('click', syncNow);
  byId('resume-sync').addEventListener('click', resumeSync);
  byId('install-update').addEventListener('click', installUpdate);
  byId('start-pairing').addEventListener('click', (event) => startPairing(event.currentTarget));
  byId('open-pairing').addEventListener('click', (event) => startPairing(event.currentTarget));
  byId('open-graphics').addEventListener('click', () => runFolderCommand('open_graphics_folder'));
  byId('open-removed-graphics').addEventListener('click', () => runFolderCommand('open_removed_graphics'));
  byId('restore-graphics').addEventListener('click', restoreSkippedGraphics);
  byId('open-projects').addEventListener('click', openProjectsFolder);

  listen('state-changed', scheduleRefresh);
  listen('sync-started', onSyncStarted);
  listen('sync-progress', onSyncProgress);
  listen('sync-font', () => {});
  listen('sync-finished', onSyncFinished);
  listen('pairing-returned', () => {
    stopPairingPoll();
    checkPairing();
  });
  listen('update-state-changed', (event) => {
    updateStatus = event ? event.payload : null;
    renderUpdate();
  });
  listen('update-progress', (event) => {
    updateDownload = event ? event.payload : null;
    renderUpdate();
  });

  refresh();
  refreshUpdate();
}

start();
