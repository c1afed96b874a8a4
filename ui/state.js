// The page's copy of the application snapshot and how it is read again. The page keeps no data
// of its own: after every change it causes, and shortly after every "state-changed" event, it
// reads the snapshot and renders it whole.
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

export async function refresh() {
  try {
    const next = await invoke('app_snapshot');
    renderer(next);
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
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    refresh();
    viewReloader(page.currentView);
  }, REFRESH_DEBOUNCE_MS);
}
