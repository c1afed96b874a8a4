// The page's copy of the application snapshot and how it is read again. The page keeps no data
// of its own: after every change it causes, and shortly after every "state-changed" event, it
// reads the snapshot again. While the window is hidden nobody sees the page, so a change is only
// noted, and the page reads the snapshot once when the window shows again.
import { errorText, invoke } from './bridge.js';
import { byId } from './dom.js';

const REFRESH_DEBOUNCE_MS = 200;

export const page = {
  snapshot: null,       // the snapshot rendered last
  localSyncing: false,  // the Sync now button's command is under way
  syncActive: false,    // a sync runs by the events: from "sync-started" to "sync-finished"
  syncProgress: null,   // the last "sync-progress" payload of the running sync
  syncTrigger: null,    // the running sync's trigger, from "sync-started"
  currentView: 'overview',
  staleWhileHidden: false,  // a change arrived while the window was hidden
};

let refreshTimer = null;
let renderer = () => {};
let viewReloader = () => {};

// The shell renders every snapshot; `reloadView(name)` reloads the list of the shown view after
// a "state-changed" (the views with lists of their own read them apart from the snapshot).
export function setRenderer(render, reloadView) {
  renderer = render;
  viewReloader = reloadView;
}

export function isSyncing() {
  return Boolean((page.snapshot && page.snapshot.syncing) || page.localSyncing || page.syncActive);
}

export function windowHidden() {
  return document.visibilityState === 'hidden';
}

// The program leaves the font list out when it is the one the page already holds (the same
// token): thousands of fonts are costly to write, hand over and read again on every change.
function snapshotArgs() {
  const token = page.snapshot && page.snapshot.localFontsToken;
  return typeof token === 'string' && Array.isArray(page.snapshot.localFonts) ? { localFontsToken: token } : undefined;
}

function withKeptFonts(next) {
  const previous = page.snapshot;
  if (next && next.localFonts == null && previous && typeof next.localFontsToken === 'string'
    && next.localFontsToken === previous.localFontsToken) {
    return { ...next, localFonts: previous.localFonts };
  }
  return next;
}

export async function refresh() {
  try {
    const next = await invoke('app_snapshot', snapshotArgs());
    renderer(withKeptFonts(next));
  } catch (error) {
    // Once a snapshot has been rendered the loading view is hidden, so this changes nothing shown.
    const loading = byId('loading-view');
    const paragraph = document.createElement('p');
    paragraph.textContent = `Could not load Zelvane Desktop: ${errorText(error)}`;
    loading.replaceChildren(paragraph);
  }
}

// A burst of "state-changed" events causes one refresh, 200 ms after the last.
export function scheduleRefresh() {
  if (windowHidden()) {
    page.staleWhileHidden = true;
    return;
  }
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    if (windowHidden()) {
      page.staleWhileHidden = true;
      return;
    }
    refresh();
    viewReloader(page.currentView);
  }, REFRESH_DEBOUNCE_MS);
}

// The window shows again: one snapshot for every change noted while it was hidden.
export function onWindowShown() {
  if (!page.staleWhileHidden) return false;
  page.staleWhileHidden = false;
  refresh();
  viewReloader(page.currentView);
  return true;
}
