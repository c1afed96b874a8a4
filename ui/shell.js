// The shell: the navigation between the views, what one snapshot decides at the level of the
// window, and the start of the page.
import { listen } from './bridge.js';
import { byId, setText } from './dom.js';
import { isSyncing, onWindowShown, page, refresh, scheduleRefresh, setRenderer, windowHidden } from './state.js';
import { onSyncFinished, onSyncProgress, onSyncStarted, renderSyncProgress, resumeSync, syncNow } from './sync.js';
import { initUpdate, onUpdateProgress, onUpdateStateChanged, refreshUpdate } from './update.js';
import * as fonts from './views/fonts.js';
import * as graphics from './views/graphics.js';
import * as overview from './views/overview.js';
import { initPairing, onPairingReturned, renderPairing, stopPairingPoll } from './views/pairing.js';
import * as projects from './views/projects.js';
import * as settings from './views/settings.js';

// One module per navigation entry, by its data-view name. A view may export `title` (the top
// bar's eyebrow and heading), `init()` (wires its controls once), `render(snapshot)` (a
// connected snapshot, while the view shows), `load()` (reads a list of its own when opened and
// after a change) and `leave()` (the view was left).
const VIEWS = { overview, fonts, graphics, projects, settings };

// Only the view on screen renders, when it shows and with each snapshot while it shows; a view
// rebuilds a list only when what the list shows changed. Rendering every view on every change
// cost seconds with thousands of fonts, also with the window hidden.
function renderView(name) {
  const s = page.snapshot;
  if (!s || !s.connected || windowHidden()) return;
  VIEWS[name].render?.(s);
}

export function setView(name) {
  const view = VIEWS[name];
  if (!view) return;
  const previous = page.currentView;
  for (const panel of document.querySelectorAll('.view-panel')) {
    panel.hidden = panel.id !== `view-${name}`;
  }
  for (const item of document.querySelectorAll('.nav-item')) {
    const active = item.dataset.view === name;
    item.classList.toggle('active', active);
    if (active) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  const [eyebrow, title] = view.title;
  setText('view-eyebrow', eyebrow);
  setText('view-title', title);
  page.currentView = name;
  // Another view starts at its top, not where the last one was scrolled to.
  window.scrollTo(0, 0);
  if (previous !== name) VIEWS[previous]?.leave?.();
  renderView(name);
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
  const syncing = isSyncing();
  renderSyncProgress(syncing);
  const syncButton = byId('sync-button');
  syncButton.hidden = false;
  syncButton.disabled = syncing;
  syncButton.textContent = syncing ? 'Syncing…' : 'Sync now';
  byId('paused-notice').hidden = !next.syncPaused;
  byId('error-notice').hidden = !next.lastError;
  setText('error-message', next.lastError || '');
  renderView(page.currentView);
}

// Shown again: the changes noted while hidden bring one snapshot; without any, the shown view
// still renders what it missed.
function onVisibilityChange() {
  if (windowHidden()) return;
  if (!onWindowShown()) renderView(page.currentView);
}

export function start() {
  setRenderer(render, reloadView);
  for (const item of document.querySelectorAll('.nav-item, [data-show-view]')) {
    item.addEventListener('click', () => setView(item.dataset.view ?? item.dataset.showView));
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
  document.addEventListener('visibilitychange', onVisibilityChange);

  refresh();
  refreshUpdate();
}
