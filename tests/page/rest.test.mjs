// What the page does for nobody: with the window hidden it notes changes and catches up once
// shown; shown, it renders only the view on screen and rebuilds a list only when it changed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { font } from './fonts-fixture.mjs';
import { openPage, snapshot, startBrowser } from './harness.mjs';

const FONTS = Array.from({ length: 40 }, (_, i) => font(`Face ${i}`));

function fontRows(p) {
  return p.page.locator('#font-list .font-row').count();
}

// A mark on the first row: gone once the list is rebuilt.
function markFirstRow(p) {
  return p.page.locator('#font-list .font-row').first().evaluate((row) => { row.dataset.mark = 'built'; });
}

function firstRowMark(p) {
  return p.page.locator('#font-list .font-row').first().getAttribute('data-mark');
}

describe('page at rest', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('notes changes while the window is hidden and reads one snapshot once it shows', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot({ localFonts: FONTS }) }, list_graphics: { value: [] } });
    await p.click('.nav-item[data-view="fonts"]');
    await p.page.locator('#font-list .font-row').first().waitFor();
    await markFirstRow(p);
    const reads = await p.count('app_snapshot');

    await p.setWindowHidden(true);
    await p.emit('sync-started', { trigger: 'automatic' });
    await p.emit('state-changed');
    await p.emit('sync-font', { sha256: FONTS[0].sha256, fileName: FONTS[0].fileName, status: 'uploaded' });
    await p.emit('sync-finished', { report: { uploaded: 1, installed: 0, removed: 0, failed: 0 } });
    await p.emit('state-changed');
    await p.tick(5000);
    await p.expectCount('app_snapshot', reads, 'a hidden page reads nothing');
    assert.equal(await firstRowMark(p), 'built', 'a hidden page builds nothing');

    await p.answer('app_snapshot', { value: snapshot({ localFonts: FONTS.map((f, i) => (i === 0 ? { ...f, inZvn: true } : f)) }) });
    await p.setWindowHidden(false);
    await p.expectCount('app_snapshot', reads + 1);
    await p.page.waitForFunction(() => document.querySelector('#font-list .font-row').dataset.mark === undefined);
    await p.expectText('#font-list .font-row:first-child .font-status', 'In catalog');
    await p.tick(5000);
    await p.expectCount('app_snapshot', reads + 1, 'one snapshot for every change while hidden');
    // Shown again without a change in between: nothing to read.
    await p.setWindowHidden(true);
    await p.setWindowHidden(false);
    await p.tick(1000);
    await p.expectCount('app_snapshot', reads + 1);
    await p.close();
  });

  it('builds the font list only when it shows and only when it changed', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot({ localFonts: FONTS }) } });
    await p.expectText('#connection-label', 'Connected to Zelvane');
    assert.equal(await fontRows(p), 0, 'the Overview shows: no font rows are built');
    await p.click('.nav-item[data-view="fonts"]');
    assert.equal(await fontRows(p), FONTS.length);
    await markFirstRow(p);

    await p.emit('state-changed');
    await p.tick(200);
    await p.expectCount('app_snapshot', 2);
    await p.expectText('#local-font-count', '57');
    assert.equal(await firstRowMark(p), 'built', 'the same fonts keep their rows');
    await p.close();
  });

  it('lets the program leave out a font list the page already holds', async () => {
    const p = await openPage(env, {
      app_snapshot: [
        { value: snapshot({ localFonts: FONTS, localFontsToken: 'walk-1' }) },
        { value: snapshot({ localFonts: null, localFontsToken: 'walk-1', remoteFontCount: 43 }) },
        { value: snapshot({ localFonts: FONTS.slice(1), localFontsToken: 'walk-2' }) },
      ],
    });
    await p.click('.nav-item[data-view="fonts"]');
    await p.page.locator('#font-list .font-row').first().waitFor();
    await markFirstRow(p);
    await p.emit('state-changed');
    await p.tick(200);
    await p.expectCount('app_snapshot', 2);
    await p.expectText('#font-selection-summary', '43 in Zelvane · 0 waiting to upload · 500 Velmor plan limit');
    assert.equal(await fontRows(p), FONTS.length, 'the list held is still shown');
    assert.equal(await firstRowMark(p), 'built');
    await p.emit('state-changed');
    await p.tick(200);
    await p.expectCount('app_snapshot', 3);
    await p.page.waitForFunction((n) => document.querySelectorAll('#font-list .font-row').length === n, FONTS.length - 1);
    assert.deepEqual((await p.calls('app_snapshot')).map((call) => call.args),
      [null, { localFontsToken: 'walk-1' }, { localFontsToken: 'walk-1' }]);
    await p.close();
  });
});
