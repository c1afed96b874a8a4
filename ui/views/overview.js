// The Overview: this computer, the sync state, the counters and the cards of graphics, saved
// projects, files waiting to be closed and recent sync problems.
import { errorText, invoke } from '../bridge.js';
import { showToast } from '../dialogs.js';
import { byId, listItem, setText } from '../dom.js';
import { formatDate, formatDateTime, formatTimeOfDay, platformName } from '../format.js';
import { isSyncing, refresh } from '../state.js';

export const title = ['Desktop sync', 'Overview'];

const LIST_LIMIT = 10;
const ERROR_VERBS = { upload: 'Upload', install: 'Install', remove: 'Removal' };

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

function renderGraphicsCard(s) {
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

function renderFontErrors(list) {
  const target = byId('font-error-list');
  byId('font-errors-card').hidden = list.length === 0;
  target.replaceChildren(...list.slice(0, LIST_LIMIT).map((entry) => listItem(
    entry.fileName,
    entry.message,
    `${ERROR_VERBS[entry.operation] ?? String(entry.operation)} failed · ${formatDateTime(entry.occurredAt)}`,
  )));
}

function renderCards(s) {
  renderGraphicsCard(s);
  renderProjectsCard(s);
  renderPendingWrites(s.pendingWrites || []);
  renderFontErrors(s.recentErrors || []);
}

export function render(s) {
  renderComputerCard(s);
  renderSyncStateLabel(s);
  renderCounters(s);
  renderCards(s);
}

async function runFolderCommand(command, args) {
  try {
    await invoke(command, args);
  } catch (error) {
    showToast(errorText(error), true);
  }
}

// Also the Saved projects view's way to its folder.
export function openProjectsFolder() {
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

export function init() {
  byId('open-graphics').addEventListener('click', () => runFolderCommand('open_graphics_folder'));
  byId('open-removed-graphics').addEventListener('click', () => runFolderCommand('open_removed_graphics'));
  byId('restore-graphics').addEventListener('click', restoreSkippedGraphics);
  byId('open-projects').addEventListener('click', openProjectsFolder);
}
