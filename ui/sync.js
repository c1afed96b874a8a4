// The sync as the page shows it: the Overview's progress panel, the Sync now button, the Resume
// sync button and the sync events.
import { errorText, invoke } from './bridge.js';
import { showToast } from './dialogs.js';
import { byId, setText } from './dom.js';
import { page, refresh } from './state.js';
import { finishUploads, setUploadTotal, startUploads } from './upload.js';
import { scheduleFontListRender } from './views/fonts.js';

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

export function renderSyncProgress(syncing) {
  const panel = byId('sync-progress');
  panel.hidden = !syncing;
  if (!syncing) return;
  const progress = page.syncProgress;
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

export async function syncNow() {
  if (page.localSyncing) return;
  page.localSyncing = true;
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
  page.localSyncing = false;
  await refresh();
}

export async function resumeSync() {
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

export function onSyncStarted(event) {
  const payload = (event && event.payload) || {};
  startUploads();
  page.syncActive = true;
  // Selected fonts read "Queued" from now on, and the previous sync's marks go.
  scheduleFontListRender();
  page.syncTrigger = payload.trigger ?? null;
  page.syncProgress = null;
  renderSyncProgress(true);
}

export function onSyncProgress(event) {
  page.syncProgress = (event && event.payload) || null;
  const progress = page.syncProgress;
  if (progress && progress.phase === 'uploading' && Number(progress.total) > 0) setUploadTotal(Number(progress.total));
  if (page.syncActive) renderSyncProgress(true);
}

export function onSyncFinished(event) {
  const payload = (event && event.payload) || {};
  const trigger = page.syncTrigger;
  finishUploads();
  page.syncActive = false;
  page.syncProgress = null;
  page.syncTrigger = null;
  // The panel stays only while the page's own "sync_now" call still waits.
  renderSyncProgress(page.localSyncing);
  // Sync now reports its own result and automatic syncs show theirs through the snapshot.
  if (trigger !== 'tray') return;
  if (payload.error) {
    showToast(errorText(payload.error), true);
  } else if (payload.report) {
    const report = payload.report;
    showToast(`Sync complete: ${report.uploaded} uploaded, ${report.installed} installed, ${report.removed} removed.`,
      report.failed > 0);
  }
}
