// The Graphics view: the SVG files of the graphics folder as tiles with thumbnails, grouped by
// folder, each with its sync status, and the library graphics deleted here. The list comes from
// "list_graphics", not from the snapshot; the snapshot says only whether graphics sync is on and
// where the folder is. A folder holds thousands of graphics: the grid keeps only the rows near
// the visible part in the document (graphic-rows.js), thumbnails are held for those rows only, and
// a list read again is drawn again only where it changed.
import { errorText, invoke } from '../bridge.js';
import { showToast } from '../dialogs.js';
import { byId, setText } from '../dom.js';
import { page } from '../state.js';
import { rowWindow } from './graphic-rows.js';

export const title = ['Graphics sync', 'Graphics'];

// Thumbnails start loading this far before their tile scrolls into view.
const PREVIEW_MARGIN = '200px';
// Thumbnails held: several screenfuls of tiles, so scrolling back draws from memory, but never
// more however large the library; the least recently drawn goes first.
const PREVIEW_CACHE = 240;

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
let graphicsRead = null;  // the list as read, to tell a changed list from the same one
let graphicSearchQuery = '';
let graphicFilter = 'all';
let graphicsLoading = false;
let graphicsLoaded = false;
let gridShowsList = false;  // false while the grid shows the loading or an error box
// Keyed by path and size, so an edited file of another size is drawn anew. null: no picture.
// In order of use, the least recent first; the only holder of a thumbnail's address besides the
// image of a tile in the document.
const graphicPreviews = new Map();
const previewsAsked = new Map();  // key -> the answer on its way
let previewObserver = null;
// The grid's filtered items, and the rows of them in the document.
let kept = [];
let rows = null;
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

const ITEM_KEYS = ['path', 'name', 'folder', 'sizeBytes', 'status', 'reason', 'id'];

function sameItem(a, b) {
  return ITEM_KEYS.every((key) => (a[key] ?? null) === (b[key] ?? null));
}

function sameList(a, b) {
  return a !== null && a.length === b.length && a.every((item, i) => sameItem(item, b[i]));
}

export async function load() {
  if (graphicsLoading) return;
  graphicsLoading = true;
  showLoading(true);
  try {
    const answer = await invoke('list_graphics');
    const list = Array.isArray(answer) ? answer : [];
    graphicsLoaded = true;
    if (sameList(graphicsRead, list) && gridShowsList) {
      renderSummary();
      rows.draw();
    } else {
      graphicsRead = list;
      graphics = list.slice().sort(naturalOrder);
      renderGraphicsPage({ inPlace: true });
    }
  } catch (error) {
    showBox(emptyState(`Could not read the graphics folder: ${errorText(error)}`));
  } finally {
    graphicsLoading = false;
    showLoading(false);
  }
}

// Every connected snapshot: the summary and the Open folder button follow graphics sync at once,
// whichever of the snapshot and the list arrives first after a change.
export function render() {
  if (!graphicsLoaded) return;
  renderSummary();
  if (gridShowsList) rows.draw();
}

// The grid shows one box instead of the list.
function showBox(box) {
  gridShowsList = false;
  kept = [];
  rows.reset();
  byId('graphic-grid').replaceChildren(box);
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

function keptItems() {
  const query = graphicSearchQuery.trim().toLocaleLowerCase();
  return graphics.filter((item) => inGroup(graphicFilter, item.status) && graphicMatches(item, query));
}

// `inPlace`: a list read again that keeps the grid's paths in their order redraws only the tiles
// whose item changed, where they are.
export function renderGraphicsPage({ inPlace = false } = {}) {
  renderSummary();
  renderCounts();
  const next = keptItems();
  if (next.length === 0) {
    showBox(emptyState(graphics.length > 0
      ? 'No graphics match these filters.'
      : 'No SVGs in the graphics folder yet. Add one here or to your Graphics Library on the website.'));
    return;
  }
  const samePaths = inPlace && gridShowsList && next.length === kept.length
    && next.every((item, i) => item.path === kept[i].path && (item.folder || '') === (kept[i].folder || ''));
  if (!gridShowsList) byId('graphic-grid').replaceChildren();
  gridShowsList = true;
  kept = next;
  if (samePaths) rows.update(next, (a, b) => !sameItem(a, b));
  else rows.show(next);
}

// Leaving the view takes its rows out of the document, with their thumbnails: another view does
// not carry the grid's images, and the next visit draws the rows of where it starts.
export function leave() {
  if (gridShowsList) rows.empty();
}

function onThumbsVisible(entries, observer) {
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    observer.unobserve(entry.target);
    loadGraphicPreview(entry.target);
  }
}

// A tile leaving the document is no longer watched for its thumbnail.
function tileDropped(node) {
  const thumb = node.querySelector?.('.graphic-thumb');
  if (thumb) previewObserver.unobserve(thumb);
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
  if (item.reason) {
    // Three lines fit the tile; the whole reason is in the tooltip.
    const note = element('p', 'graphic-note error', String(item.reason));
    note.title = String(item.reason);
    body.append(note);
  }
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

async function askPreview(path) {
  try {
    const text = await invoke('graphic_preview', { path });
    return typeof text === 'string' ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}` : null;
  } catch {
    return null;
  }
}

function rememberPreview(key, address) {
  graphicPreviews.delete(key);
  graphicPreviews.set(key, address);
  while (graphicPreviews.size > PREVIEW_CACHE) graphicPreviews.delete(graphicPreviews.keys().next().value);
}

// The SVG is only ever an image from a data address: never part of the document, so a script
// inside it never runs. Tiles of one key that come into view together ask once.
async function loadGraphicPreview(box) {
  const tile = box.closest('.graphic-tile');
  const key = `${tile.dataset.path}|${tile.dataset.size}`;
  let address;
  if (graphicPreviews.has(key)) {
    address = graphicPreviews.get(key);
  } else {
    if (!previewsAsked.has(key)) previewsAsked.set(key, askPreview(tile.dataset.path));
    address = await previewsAsked.get(key);
    previewsAsked.delete(key);
  }
  rememberPreview(key, address);
  if (box.isConnected) drawPreview(box, address);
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
  const grid = byId('graphic-grid');
  // Holds the keyboard focus when a focused tile scrolls out of the document.
  grid.tabIndex = -1;
  rows = rowWindow(grid, { tile: graphicTile, dropped: tileDropped });
  previewObserver = new IntersectionObserver(onThumbsVisible, { rootMargin: PREVIEW_MARGIN });
  window.addEventListener('scroll', () => { if (gridShowsList) rows.draw(); }, { passive: true });
  let width = 0;
  new ResizeObserver(() => {
    if (grid.clientWidth === width) return;
    width = grid.clientWidth;
    if (gridShowsList) rows.draw();
  }).observe(grid);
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
