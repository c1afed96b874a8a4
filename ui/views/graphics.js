// The Graphics view: the SVG files of the graphics folder as tiles with thumbnails, grouped by
// folder, each with its sync status, and the library graphics deleted here. The list comes from
// "list_graphics", not from the snapshot; the snapshot says only whether graphics sync is on and
// where the folder is. A folder holds thousands of graphics: the grid gets its tiles a page at a
// time as the user scrolls, and a list read again is drawn again only when it changed.
import { errorText, invoke } from '../bridge.js';
import { showToast } from '../dialogs.js';
import { byId, setText } from '../dom.js';
import { page } from '../state.js';

export const title = ['Graphics sync', 'Graphics'];

// Thumbnails start loading this far before their tile scrolls into view.
const PREVIEW_MARGIN = '200px';
// Tiles added at a time: more than a tall window shows, few enough to build in a frame.
const TILE_PAGE = 120;
// The next page is added while the end of the grid is still this far below the visible part.
const MORE_MARGIN = '800px';

const GRAPHIC_FILTERS = {
  all: null,
  synced: ['synced'],
  pending: ['changed', 'waiting'],
  attention: ['held', 'too_large'],
  not_here: ['not_here'],
};

const GRAPHIC_STATUS = {
  synced: ['Synced', 'synced'],
  changed: ['Edited here', 'pending'],
  waiting: ['Waiting to upload', 'pending'],
  held: ['Not uploaded', 'failed'],
  too_large: ['Too large', 'failed'],
  not_here: ['Not on this computer', ''],
};

let graphics = [];
let graphicsKey = null;  // the list as read, to tell a changed list from the same one
let graphicSearchQuery = '';
let graphicFilter = 'all';
let graphicsLoading = false;
let graphicsLoaded = false;
let gridShowsList = false;  // false while the grid shows the loading or an error box
// Keyed by path and size, so an edited file of another size is drawn anew. null: no picture.
const graphicPreviews = new Map();
let previewObserver = null;
// The grid's filtered items, how many of them have tiles, and what adds the next page.
let kept = [];
let shownCount = 0;
let moreObserver = null;
const nameOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// 2.5 MB from a mebibyte up, else whole kilobytes (at least 1).
export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1048576) return `${(n / 1048576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(n / 1024))} KB`;
}

function syncOn() {
  return !(page.snapshot && page.snapshot.syncGraphics === false);
}

function inGroup(filter, status) {
  const group = GRAPHIC_FILTERS[filter];
  return group === null || (Array.isArray(group) && group.includes(status));
}

function graphicMatches(item, query) {
  if (!query) return true;
  return [item.name, item.folder, item.path].some((field) => field && String(field).toLocaleLowerCase().includes(query));
}

function emptyState(text) {
  const box = element('div', 'center-state font-empty');
  box.append(element('p', '', text));
  return box;
}

// Names as people count: "Arrow 2" before "Arrow 10"; the top level first.
function naturalOrder(a, b) {
  return nameOrder.compare(a.folder || '', b.folder || '') || nameOrder.compare(String(a.name ?? ''), String(b.name ?? ''));
}

function showLoading(loading) {
  byId('graphic-grid').setAttribute('aria-busy', loading ? 'true' : 'false');
  byId('graphics-loading').hidden = !loading || !gridShowsList;
  if (!loading || gridShowsList) return;
  const box = element('div', 'center-state font-empty');
  box.append(element('span', 'spinner'), element('p', '', 'Reading the graphics folder…'));
  byId('graphic-grid').replaceChildren(box);
}

export async function load() {
  if (graphicsLoading) return;
  graphicsLoading = true;
  showLoading(true);
  try {
    const answer = await invoke('list_graphics');
    const list = Array.isArray(answer) ? answer : [];
    const key = JSON.stringify(list);
    graphicsLoaded = true;
    if (key === graphicsKey && gridShowsList) {
      renderSummary();
    } else {
      graphicsKey = key;
      graphics = list.slice().sort(naturalOrder);
      renderGraphicsPage();
    }
  } catch (error) {
    gridShowsList = false;
    byId('graphic-grid').replaceChildren(emptyState(`Could not read the graphics folder: ${errorText(error)}`));
  } finally {
    graphicsLoading = false;
    showLoading(false);
  }
}

// Every connected snapshot: the summary and the Open folder button follow graphics sync at once,
// whichever of the snapshot and the list arrives first after a change.
export function render() {
  if (graphicsLoaded) renderSummary();
}

function renderSummary() {
  const on = syncOn();
  byId('graphics-page-open').hidden = !on;
  const onDisk = graphics.filter((item) => item.status !== 'not_here').length;
  const folder = (page.snapshot && page.snapshot.graphicsFolder) || 'your graphics folder';
  let summary;
  if (!on) summary = 'Graphics sync is off for this computer. Turn it on in Settings.';
  else summary = `${onDisk} ${onDisk === 1 ? 'SVG' : 'SVGs'} in ${folder}`;
  setText('graphics-page-summary', summary);
}

function renderCounts() {
  const counts = { all: graphics.length };
  for (const [filter, group] of Object.entries(GRAPHIC_FILTERS)) {
    if (group) counts[filter] = graphics.filter((item) => group.includes(item.status)).length;
  }
  for (const button of byId('graphic-filter').querySelectorAll('button[data-filter]')) {
    button.querySelector('span').textContent = String(counts[button.dataset.filter] ?? 0);
    button.classList.toggle('active', button.dataset.filter === graphicFilter);
  }
}

export function renderGraphicsPage() {
  renderSummary();
  renderCounts();
  if (previewObserver) previewObserver.disconnect();
  previewObserver = null;
  if (moreObserver) moreObserver.disconnect();
  moreObserver = null;
  gridShowsList = true;

  const query = graphicSearchQuery.trim().toLocaleLowerCase();
  kept = graphics.filter((item) => inGroup(graphicFilter, item.status) && graphicMatches(item, query));
  shownCount = 0;
  const grid = byId('graphic-grid');
  if (kept.length === 0) {
    grid.replaceChildren(emptyState(graphics.length > 0
      ? 'No graphics match these filters.'
      : 'No SVGs in the graphics folder yet. Add one here or to your Graphics Library on the website.'));
    return;
  }
  previewObserver = new IntersectionObserver(onThumbsVisible, { rootMargin: PREVIEW_MARGIN });
  grid.replaceChildren(...nextTiles());
  if (shownCount < kept.length) watchGridEnd(grid);
}

// The next page of tiles, each folder's first tile after its heading.
function nextTiles() {
  const nodes = [];
  const end = Math.min(kept.length, shownCount + TILE_PAGE);
  for (let i = shownCount; i < end; i += 1) {
    const folder = kept[i].folder || '';
    if (i === 0 || folder !== (kept[i - 1].folder || '')) nodes.push(element('h3', 'graphic-folder', folder || 'Top level'));
    nodes.push(graphicTile(kept[i]));
  }
  shownCount = end;
  return nodes;
}

// A marker after the last tile: when it nears the visible part, the next page goes before it.
// Watching it anew after each page reports at once whether it is still near, so a tall window
// fills without waiting for a scroll.
function watchGridEnd(grid) {
  const marker = element('div', 'graphic-more');
  marker.setAttribute('aria-hidden', 'true');
  grid.append(marker);
  moreObserver = new IntersectionObserver((entries, observer) => {
    if (!entries.some((entry) => entry.isIntersecting)) return;
    marker.before(...nextTiles());
    observer.unobserve(marker);
    if (shownCount < kept.length) observer.observe(marker);
    else marker.remove();
  }, { rootMargin: `0px 0px ${MORE_MARGIN} 0px` });
  moreObserver.observe(marker);
}

// Leaving the view puts the grid back to its first page, so a far scroll does not make the
// next visit lay out thousands of tiles.
export function leave() {
  if (gridShowsList && shownCount > TILE_PAGE) renderGraphicsPage();
}

function onThumbsVisible(entries, observer) {
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    observer.unobserve(entry.target);
    loadGraphicPreview(entry.target);
  }
}

function graphicTile(item) {
  const absent = item.status === 'not_here';
  const tile = element('article', absent ? 'graphic-tile absent' : 'graphic-tile');
  tile.dataset.path = String(item.path ?? '');
  tile.dataset.size = item.sizeBytes == null ? '' : String(item.sizeBytes);

  const thumb = element('div', 'graphic-thumb', 'SVG');
  const body = element('div', 'graphic-body');
  const name = element('strong', '', String(item.name ?? ''));
  name.title = String(item.path ?? '');
  const meta = element('span', 'graphic-meta', item.sizeBytes == null ? 'In your Graphics Library' : formatSize(item.sizeBytes));
  const [label, tone] = GRAPHIC_STATUS[item.status] || [String(item.status ?? ''), ''];
  const pill = element('span', tone ? `font-status ${tone}` : 'font-status', label);
  body.append(name, meta, pill);
  const actions = element('div', 'graphic-actions');
  tile.append(thumb, body, actions);

  if (absent && typeof item.id === 'string') {
    // Skipped by every sync since it was deleted here: this one alone can be brought back.
    body.append(element('p', 'graphic-note', 'Deleted from this computer. Download again brings it back.'));
    const restore = element('button', 'button secondary small', 'Download again');
    restore.type = 'button';
    restore.setAttribute('aria-label', `Download ${String(item.name ?? '')} again`);
    restore.addEventListener('click', () => restoreGraphic(item, restore));
    actions.append(restore);
    return tile;
  }
  if (absent) {
    body.append(element('p', 'graphic-note', 'Deleted from this computer. Download skipped on the Overview page brings it back.'));
    return tile;
  }
  if (item.reason) body.append(element('p', 'graphic-note error', String(item.reason)));
  const open = element('button', 'button secondary small', 'Open');
  open.type = 'button';
  open.addEventListener('click', () => graphicAction('open_graphic', item.path));
  const reveal = element('button', 'button secondary small', 'Show in folder');
  reveal.type = 'button';
  reveal.addEventListener('click', () => graphicAction('reveal_graphic', item.path));
  actions.append(open, reveal);
  previewObserver.observe(thumb);
  return tile;
}

function drawPreview(box, address) {
  if (!address) return;
  const image = document.createElement('img');
  image.alt = '';
  image.addEventListener('error', () => { box.textContent = 'SVG'; }, { once: true });
  image.src = address;
  box.replaceChildren(image);
}

// The SVG is only ever an image from a data address: never part of the document, so a script
// inside it never runs.
async function loadGraphicPreview(box) {
  const tile = box.closest('.graphic-tile');
  const key = `${tile.dataset.path}|${tile.dataset.size}`;
  if (!graphicPreviews.has(key)) {
    let address = null;
    try {
      const text = await invoke('graphic_preview', { path: tile.dataset.path });
      if (typeof text === 'string') address = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`;
    } catch {
      address = null;
    }
    graphicPreviews.set(key, address);
  }
  drawPreview(box, graphicPreviews.get(key));
}

// A failed action reloads the list: the file may have moved or gone.
async function graphicAction(command, path) {
  try {
    await invoke(command, { path });
  } catch (error) {
    showToast(errorText(error), true);
    load();
  }
}

async function restoreGraphic(item, button) {
  button.disabled = true;
  try {
    await invoke('restore_skipped_graphics', { id: item.id });
    showToast(`Downloading ${String(item.name ?? '')} again.`);
  } catch (error) {
    showToast(errorText(error), true);
    button.disabled = false;
  }
  load();
}

async function openGraphicsFolder() {
  try {
    await invoke('open_graphics_folder');
  } catch (error) {
    showToast(errorText(error), true);
  }
}

export function init() {
  byId('graphic-search').addEventListener('input', (event) => {
    graphicSearchQuery = event.target.value;
    renderGraphicsPage();
  });
  for (const button of byId('graphic-filter').querySelectorAll('button[data-filter]')) {
    button.addEventListener('click', () => {
      graphicFilter = button.dataset.filter;
      renderGraphicsPage();
    });
  }
  byId('graphics-rescan').addEventListener('click', load);
  byId('graphics-page-open').addEventListener('click', openGraphicsFolder);
}
