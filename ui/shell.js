// The shell: the navigation between the views, what one snapshot decides at the level of the
// window, and the start of the page.
import { listen } from './bridge.js';
import { byId, setText } from './dom.js';
import { isSyncing, page, refresh, scheduleRefresh, setRenderer } from './state.js';
import { onSyncFinished, onSyncProgress, onSyncStarted, renderSyncProgress, resumeSync, syncNow } from './sync.js';
import { initUpdate, onUpdateProgress, onUpdateStateChanged, refreshUpdate } from './update.js';
import * as fonts from './views/fonts.js';
import * as graphics from './views/graphics.js';
import * as overview from './views/overview.js';
import { initPairing, onPairingReturned, renderPairing, stopPairingPoll } from './views/pairing.js';
import * as projects from './views/projects.js';
import * as settings from './views/settings.js';

// One module per navigation entry, by its data-view name. A view may export `title` (the top
// bar's eyebrow and heading), `init()` (wires its controls once), `render(snapshot)` (every
// connected snapshot) and `load()` (reads a list of its own when opened and after a change).
const VIEWS = { overview, fonts, graphics, projects, settings };

export function setView(name) {
  const view = VIEWS[name];
  if (!view) return;
  for (const panel of document.querySelectorAll('.view-panel')) {
    panel.hidden = panel.id !== `view-${name}`;
  }
  for (const item of document.querySelectorAll('.nav-item')) {
    item.classList.toggle('active', item.dataset.view === name);
  }
  const [eyebrow, title] = view.title;
  setText('view-eyebrow', eyebrow);
  setText('view-title', title);
  page.currentView = name;
  view.load?.();
}

function reloadView(name) {
  VIEWS[name]?.load?.();
}

function render(next) {
  page.snapshot = next;
  byId('loading-view').hidden = true;
  const connected = Boolean(next.connected);
  byId('pairing-view').hidden = connected;
  byId('app-view').hidden = !connected;
  if (!connected) byId('sync-button').hidden = true;
  byId('connection-dot').classList.toggle('connected', connected);
  setText('connection-label', connected ? 'Connected to Zelvane' : 'Not connected');

  // The app view keeps its last contents while hidden.
  if (!connected) {
    renderPairing(next);
    return;
  }

  stopPairingPoll();
  overview.renderComputerCard(next);
  const syncing = isSyncing();
  renderSyncProgress(syncing);
  const syncButton = byId('sync-button');
  syncButton.hidden = false;
  syncButton.disabled = syncing;
  syncButton.textContent = syncing ? 'Syncing…' : 'Sync now';
  overview.renderSyncStateLabel(next);
  byId('paused-notice').hidden = !next.syncPaused;
  overview.renderCounters(next);
  overview.renderCards(next);
  for (const view of [settings, fonts, graphics, projects]) view.render?.(next);
  byId('error-notice').hidden = !next.lastError;
  setText('error-message', next.lastError || '');
}

export function start() {
  setRenderer(render, reloadView);
  for (const item of document.querySelectorAll('.nav-item')) {
    item.addEventListener('click', () => setView(item.dataset.view));
  }
  byId('sync-button').addEventListener('click', syncNow);
  byId('resume-sync').addEventListener('click', resumeSync);
  initUpdate();
  initPairing();
  for (const view of Object.values(VIEWS)) view.init?.();

  listen('state-changed', scheduleRefresh);
  listen('sync-started', onSyncStarted);
  listen('sync-progress', onSyncProgress);
  listen('sync-font', (event) => fonts.onFontEvent(event && event.payload));
  listen('sync-finished', onSyncFinished);
  listen('pairing-returned', onPairingReturned);
  listen('update-state-changed', onUpdateStateChanged);
  listen('update-progress', onUpdateProgress);

  refresh();
  refreshUpdate();
}
