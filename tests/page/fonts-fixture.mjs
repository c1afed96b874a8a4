// Fonts for the Fonts view's tests and what their rows show.
import crypto from 'node:crypto';
import { openPage } from './harness.mjs';

export function sha(name) {
  return crypto.createHash('sha256').update(name).digest('hex');
}

export function font(name, fields = {}) {
  return {
    sha256: sha(name), fileName: `${name}.otf`, familyName: name, familyNames: [name], fullName: `${name} Regular`,
    styleName: 'Regular', postscriptName: `${name}-Regular`, faceCount: 1, format: 'otf', sizeBytes: 20480,
    selectedForSync: false, inZvn: false, favorite: false, ...fields,
  };
}

// What each row of the font list shows, top to bottom.
export function rows(p) {
  return p.page.locator('#font-list .font-row').evaluateAll((list) => list.map((row) => ({
    title: row.querySelector('.font-row-title').textContent,
    subtitle: row.querySelector('.font-row-subtitle').textContent,
    facts: row.querySelector('.font-file-meta').textContent,
    pill: row.querySelector('.font-status').className.replace('font-status', '').trim() + ':' + row.querySelector('.font-status').textContent,
    box: `${row.querySelector('.font-select').checked ? 'ticked' : 'empty'}${row.querySelector('.font-select').disabled ? ' disabled' : ''}`,
    remove: !row.querySelector('.remove-button').hidden,
    selected: row.classList.contains('selected'),
  })));
}

export function counts(p) {
  return p.page.locator('#status-filter button').evaluateAll((buttons) =>
    Object.fromEntries(buttons.map((b) => [b.dataset.filter, b.querySelector('span').textContent])));
}

export async function openFonts(env, answers) {
  const p = await openPage(env, answers);
  await p.click('.nav-item[data-view="fonts"]');
  return p;
}
