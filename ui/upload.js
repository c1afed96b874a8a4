// The live upload of fonts while a sync runs: the last upload state of each font (which the Fonts
// view's rows read), the run's counts, and the upload progress panel of the Fonts view.
import { byId, setText } from './dom.js';
import { formatDuration } from './format.js';

const TICK_MS = 1000;
// A finished run stays on screen this long, so its counts can be read.
const FINISHED_RUN_KEPT_MS = 15000;
// The service's pause between batches when it does not say how long it lasts.
const DEFAULT_PAUSE_SECONDS = 30;
// The estimate needs a few handled fonts and a few seconds to mean anything.
const ESTIMATE_MIN_FONTS = 3;
const ESTIMATE_MIN_MS = 5000;

// sha256 -> { status, message } of the last "sync-font" event of the current sync.
export const fontLive = new Map();
let uploadRun = null;
let uploadTicker = null;

function newRun() {
  return { total: 0, uploaded: 0, failed: 0, current: null, startedAt: Date.now(), waitingUntil: null, finished: false };
}

export function startUploads() {
  fontLive.clear();
  uploadRun = null;
  clearInterval(uploadTicker);
  uploadTicker = setInterval(renderUploadProgress, TICK_MS);
  renderUploadProgress();
}

export function setUploadTotal(total) {
  if (!uploadRun) uploadRun = newRun();
  uploadRun.total = total;
  renderUploadProgress();
}

export function finishUploads() {
  clearInterval(uploadTicker);
  uploadTicker = null;
  const run = uploadRun;
  if (!run) return;
  run.finished = true;
  run.waitingUntil = null;
  renderUploadProgress();
  // The timer of an earlier sync never removes the run of a later one.
  setTimeout(() => {
    if (uploadRun !== run) return;
    uploadRun = null;
    renderUploadProgress();
  }, FINISHED_RUN_KEPT_MS);
}

// Records one "sync-font" event; the caller repaints what shows the font.
export function recordFontEvent(payload) {
  fontLive.set(payload.sha256, { status: payload.status, message: payload.message ?? null });
  if (!uploadRun) uploadRun = newRun();
  const run = uploadRun;
  switch (payload.status) {
    case 'uploading':
      run.current = payload.fileName;
      run.waitingUntil = null;
      break;
    case 'uploaded':
      run.uploaded += 1;
      break;
    case 'failed':
      run.failed += 1;
      break;
    case 'waiting':
      run.waitingUntil = Date.now() + (Number(payload.resumeInSeconds) || DEFAULT_PAUSE_SECONDS) * 1000;
      break;
    default:
      break;
  }
}

export function renderUploadProgress() {
  const panel = byId('upload-progress');
  const run = uploadRun;
  if (!run || !(run.total > 0)) {
    panel.hidden = true;
    return;
  }
  panel.hidden = false;
  const handled = run.uploaded + run.failed;
  byId('upload-progress-fill').style.width = `${Math.min(100, (handled / run.total) * 100)}%`;
  setText('upload-progress-count', `${handled} of ${run.total}`);
  const now = Date.now();
  const parts = [];
  if (run.waitingUntil !== null && run.waitingUntil > now) {
    setText('upload-progress-label', 'Uploading fonts');
    parts.push(`Taking a short break between batches · continuing in ${Math.ceil((run.waitingUntil - now) / 1000)} sec`);
  } else {
    setText('upload-progress-label', run.finished ? 'Upload finished' : 'Uploading fonts');
    if (!run.finished && run.current) parts.push(`Now: ${run.current}`);
    const elapsed = now - run.startedAt;
    if (!run.finished && handled >= ESTIMATE_MIN_FONTS && elapsed > ESTIMATE_MIN_MS) {
      parts.push(`about ${formatDuration((elapsed / 1000 / handled) * (run.total - handled))} left`);
    }
  }
  parts.push(`${run.uploaded} uploaded`);
  if (run.failed > 0) parts.push(`${run.failed} failed (filter by Failed to see why)`);
  setText('upload-progress-detail', parts.join(' · '));
}
