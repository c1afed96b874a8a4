// The Fonts view: the user-installed fonts of this computer, which of them go to the online
// catalog, favourites, search and status filters, and the fonts Zelvane installed here.
import { errorText, invoke } from '../bridge.js';
import { confirmDialog, showToast } from '../dialogs.js';
import { byId, setText } from '../dom.js';
import { formatKilobytes } from '../format.js';
import { page, refresh } from '../state.js';
import { fontLive, recordFontEvent, renderUploadProgress } from '../upload.js';

export const title = ['Font sync', 'Fonts'];

// A burst of upload events rebuilds the whole list at most once in this time.
const FONT_LIST_COALESCE_MS = 700;
const REMOVAL_PENDING_TOAST_MS = 9000;

const FILTER_GROUPS = {
  all: ['catalog', 'uploading', 'waiting', 'queued', 'failed', 'local'],
  catalog: ['catalog'],
  pending: ['uploading', 'waiting', 'queued'],
  failed: ['failed'],
  local: ['local'],
};

const SYNC_ALL_MESSAGE = 'Every user-installed font on this computer will be added to Zelvane, including fonts you add later.\n\n'
  + 'Only do this for fonts whose licenses allow copying them to your other computers. Your plan\'s font and storage '
  + 'limits still apply, and you can uncheck any font to leave it out.';

let fontSearchQuery = '';
let favoritesOnly = false;
let statusFilter = 'all';
let fontListTimer = null;
// The rows of the font list by sha256, so an upload event repaints its row without a search.
let rowsBySha = new Map();
// What the shown lists were built from: they are rebuilt only when one of these changed.
let builtFrom = null;
// Counts upload events and sync starts: they change a row's state without a new snapshot.
let liveChanges = 0;
// One collator for every sort: making one costs more than sorting a few thousand names.
const nameOrder = new Intl.Collator(undefined, { sensitivity: 'base' });

function connectedSnapshot() {
  return page.snapshot && page.snapshot.connected ? page.snapshot : null;
}

function localFonts() {
  return (page.snapshot && page.snapshot.localFonts) || [];
}

export function fontState(font) {
  const live = fontLive.get(font.sha256);
  const status = live ? live.status : null;
  if (status === 'uploading') return 'uploading';
  if (status === 'waiting') return 'waiting';
  if (font.inZvn === true || status === 'uploaded') return 'catalog';
  if (status === 'failed') return 'failed';
  if (font.selectedForSync === true) return 'queued';
  return 'local';
}

function fontLabel(font) {
  return font.familyName || font.fullName || font.fileName || '';
}

// The name assistive technology reads for a row's controls: the face, not only its family, so
// "Bold" and "Regular" of one family are told apart.
function faceName(font) {
  const styled = [font.familyName, font.styleName].filter(Boolean).join(' ');
  return font.fullName || styled || font.fileName || '';
}

function fontSubtitle(font) {
  const names = font.familyNames || [];
  if (font.faceCount > 1 && names.length > 0) {
    const shown = names.slice(0, 3).join(', ') + (names.length > 3 ? '…' : '');
    return `${shown} (${font.faceCount} faces)`;
  }
  return font.styleName ? `${font.styleName} · ${font.fileName}` : String(font.fileName ?? '');
}

function fileFacts(font) {
  const parts = [String(font.format ?? '').toUpperCase()];
  if (font.faceCount > 1) parts.push(`${font.faceCount} faces`);
  parts.push(formatKilobytes(font.sizeBytes));
  return parts.join(' · ');
}

function query() {
  return fontSearchQuery.trim().toLocaleLowerCase();
}

function matches(q, fields) {
  return !q || fields.some((field) => field && String(field).toLocaleLowerCase().includes(q));
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function starIcon() {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  path.setAttribute('d', 'm12 3.5 2.6 5.4 5.9.8-4.3 4.1 1 5.8-5.2-2.8-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z');
  svg.append(path);
  return svg;
}

const STATUS_LOOK = {
  catalog: ['In catalog', 'synced'],
  uploading: ['Uploading…', 'uploading'],
  waiting: ['Up next', 'pending'],
  queued: [null, 'pending'],
  failed: ['Failed', 'failed'],
  local: ['Local only', ''],
};

export function paintFontStatus(row, font) {
  const state = fontState(font);
  const [label, pillClass] = STATUS_LOOK[state];
  const pill = row.querySelector('.font-status');
  pill.textContent = label ?? (page.syncActive ? 'Queued' : 'Selected');
  pill.className = pillClass ? `font-status ${pillClass}` : 'font-status';
  const live = fontLive.get(font.sha256);
  const message = state === 'failed' && live && live.message ? String(live.message) : '';
  pill.title = message;
  row.classList.toggle('selected', state !== 'local');
  const box = row.querySelector('.font-select');
  box.checked = state !== 'local';
  box.disabled = state === 'catalog';
  box.title = state === 'catalog'
    ? 'Already in your online catalog. Use Remove from catalog to take it out.'
    : 'Add this font to Zelvane.';
  const subtitle = row.querySelector('.font-row-subtitle');
  subtitle.textContent = message || fontSubtitle(font);
  subtitle.classList.toggle('font-error-text', state === 'failed');
  // A font uploaded during this sync gets its button with the snapshot that lists it.
  row.querySelector('.remove-button').hidden = !(state === 'catalog' && font.inZvn === true);
}

function fontRow(font) {
  const row = element('div', 'font-row');
  row.dataset.sha = font.sha256;

  const face = faceName(font);
  const star = element('button', font.favorite ? 'favorite-button active' : 'favorite-button');
  star.type = 'button';
  star.setAttribute('aria-label', font.favorite ? `Remove ${face} from favourites` : `Add ${face} to favourites`);
  star.setAttribute('aria-pressed', font.favorite ? 'true' : 'false');
  star.append(starIcon());
  star.addEventListener('click', () => toggleFontFavorite(font));

  const box = element('input', 'font-select');
  box.type = 'checkbox';
  box.setAttribute('aria-label', `Add ${face} to Zelvane`);
  box.addEventListener('change', () => toggleFontSelection(font, box));

  const main = element('div', 'font-row-main');
  main.append(element('div', 'font-row-title', fontLabel(font)), element('div', 'font-row-subtitle'));

  const remove = element('button', 'button secondary small remove-button', 'Remove from catalog');
  remove.type = 'button';
  remove.hidden = true;
  remove.setAttribute('aria-label', `Remove ${face} from catalog`);
  remove.addEventListener('click', () => removeFromCatalog(font.sha256, fontLabel(font), false));
  const meta = element('div', 'font-meta');
  meta.append(element('span', 'font-file-meta', fileFacts(font)), element('span', 'font-status'), remove);

  row.append(star, box, element('div', 'font-glyph', 'Aa'), main, meta);
  paintFontStatus(row, font);
  return row;
}

export function renderStatusCounts(fonts) {
  const counts = { all: fonts.length, catalog: 0, pending: 0, failed: 0, local: 0 };
  for (const font of fonts) {
    const state = fontState(font);
    for (const group of ['catalog', 'pending', 'failed', 'local']) {
      if (FILTER_GROUPS[group].includes(state)) counts[group] += 1;
    }
  }
  for (const button of byId('status-filter').querySelectorAll('button')) {
    button.querySelector('span').textContent = String(counts[button.dataset.filter] ?? 0);
    button.classList.toggle('active', button.dataset.filter === statusFilter);
  }
}

// The control of a row that has the focus, so the rebuilt row gets it back: a click on a box or
// a star rebuilds the list, and the keyboard's place must not jump to the top of the page.
const ROW_CONTROLS = ['.font-select', '.favorite-button', '.remove-button'];

function focusedControl(list) {
  const focused = document.activeElement;
  const row = focused && list.contains(focused) ? focused.closest('.font-row') : null;
  const control = row && ROW_CONTROLS.find((selector) => focused.matches(selector));
  return control ? { sha: row.dataset.sha, control } : null;
}

function restoreFocus(place) {
  const row = place && rowsBySha.get(place.sha);
  const control = row && row.querySelector(place.control);
  if (control && !control.hidden) control.focus();
}

function renderFonts(fonts) {
  const list = byId('font-list');
  const q = query();
  const group = FILTER_GROUPS[statusFilter] || FILTER_GROUPS.all;
  const compare = nameOrder.compare;
  const kept = fonts
    .filter((font) => (!favoritesOnly || font.favorite === true)
      && group.includes(fontState(font))
      && matches(q, [font.familyName, ...(font.familyNames || []), font.fullName, font.styleName,
        font.postscriptName, font.fileName]))
    .sort((a, b) => (Number(b.inZvn === true) - Number(a.inZvn === true)) || compare(fontLabel(a), fontLabel(b)));
  renderStatusCounts(fonts);
  const focus = focusedControl(list);
  rowsBySha = new Map();
  if (kept.length === 0) {
    const empty = element('div', 'center-state font-empty');
    empty.append(element('p', '', fonts.length > 0 ? 'No fonts match these filters.' : 'No user-installed fonts were found.'));
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(...kept.map((font) => {
    const row = fontRow(font);
    rowsBySha.set(font.sha256, row);
    return row;
  }));
  restoreFocus(focus);
}

const MANAGED_STATUS = {
  missing: ['Missing', 'pending', 'The file is gone from this computer. The next sync installs it again.'],
  catalog: ['In catalog', 'synced', ''],
  removing: ['Removing', 'pending', 'No longer in your catalog. The next sync deletes it from this computer.'],
};

function managedRow(font) {
  const names = font.familyNames || [];
  const label = font.familyName || font.fileName || '';
  const row = element('div', 'font-row');
  const main = element('div', 'font-row-main');
  main.append(element('div', 'font-row-title', label),
    element('div', 'font-row-subtitle', fontSubtitle({ ...font, faceCount: names.length > 1 ? names.length : 1 })));
  const [text, pillClass, tooltip] = MANAGED_STATUS[font.missing ? 'missing' : font.inCatalog ? 'catalog' : 'removing'];
  const pill = element('span', `font-status ${pillClass}`, text);
  pill.title = tooltip;
  const remove = element('button', 'button secondary small remove-button', 'Remove from catalog');
  remove.type = 'button';
  remove.hidden = font.inCatalog !== true;
  remove.addEventListener('click', () => removeFromCatalog(font.sha256, label, true));
  const meta = element('div', 'font-meta');
  meta.append(element('span', 'font-file-meta', formatKilobytes(font.sizeBytes)), pill, remove);
  row.append(element('div', 'font-glyph', 'Aa'), main, meta);
  return row;
}

function renderManagedFonts(fonts) {
  const list = byId('managed-font-list');
  byId('managed-fonts-section').hidden = fonts.length === 0 || favoritesOnly;
  const q = query();
  const kept = fonts.filter((font) => matches(q, [font.familyName, ...(font.familyNames || []), font.styleName, font.fileName]));
  list.replaceChildren(...kept.map(managedRow));
}

export function renderCatalogSummary(s) {
  let uploadedNow = 0;
  let waiting = 0;
  for (const font of s.localFonts || []) {
    const state = fontState(font);
    if (state === 'catalog' && font.inZvn !== true) uploadedNow += 1;
    if (FILTER_GROUPS.pending.includes(state)) waiting += 1;
  }
  const inCatalog = (Number(s.remoteFontCount) || 0) + uploadedNow;
  const maxFonts = s.entitlements ? Number(s.entitlements.maxFonts) || 0 : 0;
  const tier = s.entitlements ? s.entitlements.tier ?? '' : '';
  setText('font-selection-summary',
    `${inCatalog} in Zelvane · ${waiting} waiting to upload · ${maxFonts} ${tier} plan limit`);
  const share = maxFonts > 0 ? (Math.min(maxFonts, inCatalog + waiting) / maxFonts) * 100 : 0;
  byId('font-meter-fill').style.width = `${share}%`;
}

function shown() {
  return page.currentView === 'fonts' && document.visibilityState !== 'hidden';
}

// A view that is not on screen builds nothing: it renders when it is shown again.
export function scheduleFontListRender() {
  liveChanges += 1;
  if (fontListTimer !== null || !shown()) return;
  fontListTimer = setTimeout(() => {
    fontListTimer = null;
    if (connectedSnapshot() && shown()) renderLists();
  }, FONT_LIST_COALESCE_MS);
}

// The inputs of both lists. A snapshot whose lists equal the shown ones (the program hands the
// same font list on when nothing changed) leaves the rows alone.
function listInputs(s) {
  return {
    fonts: s.localFonts || [],
    managed: JSON.stringify(s.managedFonts || []),
    filters: JSON.stringify([fontSearchQuery, favoritesOnly, statusFilter]),
    live: liveChanges,
    syncActive: page.syncActive,
  };
}

function sameInputs(a, b) {
  return Boolean(a && b) && a.managed === b.managed && a.filters === b.filters && a.live === b.live
    && a.syncActive === b.syncActive
    && (a.fonts === b.fonts || JSON.stringify(a.fonts) === JSON.stringify(b.fonts));
}

function renderLists(force = true) {
  const s = connectedSnapshot();
  if (!s) return;
  const inputs = listInputs(s);
  if (!force && sameInputs(inputs, builtFrom)) return;
  builtFrom = inputs;
  renderFonts(inputs.fonts);
  renderManagedFonts(s.managedFonts || []);
}

export function render(s) {
  byId('sync-all-fonts').checked = s.syncAllFonts === true;
  setText('font-selection-hint', s.syncAllFonts === true
    ? 'Every font here uploads automatically, including new ones. Uncheck a font to leave it out.'
    : 'Checked fonts upload automatically.');
  renderCatalogSummary(s);
  setText('favorite-count', (s.localFonts || []).filter((font) => font.favorite === true).length);
  renderLists(false);
}

// One "sync-font" event: only the font's own row, the summary and the counts are repainted.
export function onFontEvent(payload) {
  if (!payload || typeof payload.sha256 !== 'string') return;
  recordFontEvent(payload);
  if (!shown()) {
    liveChanges += 1;
    return;
  }
  const fonts = localFonts();
  const font = fonts.find((candidate) => candidate.sha256 === payload.sha256);
  const row = rowsBySha.get(payload.sha256);
  if (row && font) paintFontStatus(row, font);
  if (fonts.length > 0) {
    renderCatalogSummary(page.snapshot);
    if (statusFilter === 'all') renderStatusCounts(fonts);
    else scheduleFontListRender();
  }
  renderUploadProgress();
}

async function toggleFontSelection(font, box) {
  const selected = box.checked;
  box.disabled = true;
  const name = font.familyName || font.fileName;
  try {
    await invoke('set_font_sync_selection', { sha256: font.sha256, selected });
    showToast(selected ? `${name} will be added in a few seconds.` : `${name} will stay local.`);
  } catch (error) {
    box.checked = !selected;
    showToast(errorText(error), true);
  }
  // The box was changed by hand: the next render builds the row anew even from the same list.
  builtFrom = null;
  await refresh();
}

async function toggleFontFavorite(font) {
  try {
    await invoke('set_font_favorite', { sha256: font.sha256, favorite: !font.favorite });
  } catch (error) {
    showToast(errorText(error), true);
    return;
  }
  await refresh();
}

async function toggleSyncAll(box) {
  const enabled = box.checked;
  if (enabled) {
    const accepted = await confirmDialog('Sync all fonts?', SYNC_ALL_MESSAGE, { confirmLabel: 'Sync all fonts' });
    if (!accepted) {
      box.checked = false;
      return;
    }
  }
  try {
    await invoke('set_sync_all_fonts', { enabled });
    showToast(enabled ? 'All fonts will be added to Zelvane.' : 'Only checked fonts will be added from now on.');
  } catch (error) {
    box.checked = !enabled;
    showToast(errorText(error), true);
  }
  await refresh();
}

async function removeFromCatalog(sha256, label, installedHere) {
  const accepted = await confirmDialog(`Remove "${label}" from your online catalog?`,
    installedHere
      ? 'It will also be deleted from this computer and from your other computers on their next sync.'
      : 'Your other computers will drop their copies on their next sync. The file on this computer stays.',
    { confirmLabel: 'Remove', danger: true });
  if (!accepted) return;
  try {
    const result = await invoke('remove_font_from_catalog', { sha256 });
    if (result && result.pendingCleanup) {
      showToast(`${label} was removed from your catalog. Its storage cleanup is still pending and will finish automatically.`,
        false, REMOVAL_PENDING_TOAST_MS);
    } else {
      showToast(`${label} was removed from your catalog.`);
    }
  } catch (error) {
    showToast(errorText(error), true);
  }
  await refresh();
}

export function init() {
  byId('font-search').addEventListener('input', (event) => {
    fontSearchQuery = event.currentTarget.value;
    renderLists();
  });
  const favorites = byId('favorites-filter');
  favorites.addEventListener('click', () => {
    favoritesOnly = !favoritesOnly;
    favorites.classList.toggle('active', favoritesOnly);
    favorites.setAttribute('aria-pressed', favoritesOnly ? 'true' : 'false');
    renderLists();
  });
  for (const button of byId('status-filter').querySelectorAll('button')) {
    button.addEventListener('click', () => {
      statusFilter = button.dataset.filter;
      renderLists();
    });
  }
  byId('sync-all-fonts').addEventListener('change', (event) => toggleSyncAll(event.currentTarget));
  byId('scan-button').addEventListener('click', () => refresh());
}
