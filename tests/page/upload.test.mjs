// The live font upload of a running sync: each font's row, the upload panel with its counts,
// pause countdown and estimate, the finished run kept for a while, and the coalesced list render.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { counts, font, openFonts, rows, sha } from './fonts-fixture.mjs';
import { openPage, snapshot, startBrowser } from './harness.mjs';

const FONTS = ['A', 'B', 'C', 'D'].map((name) => font(name, { selectedForSync: true }));

function panel(p) {
  return p.page.evaluate(() => ({
    shown: !document.getElementById('upload-progress').hidden,
    label: document.getElementById('upload-progress-label').textContent,
    count: document.getElementById('upload-progress-count').textContent,
    width: document.getElementById('upload-progress-fill').style.width,
    detail: document.getElementById('upload-progress-detail').textContent,
  }));
}

function fontEvent(name, status, fields = {}) {
  return { sha256: sha(name), fileName: `${name}.otf`, status, message: null, resumeInSeconds: null, ...fields };
}

async function pill(p, name) {
  return p.page.locator(`.font-row[data-sha="${sha(name)}"] .font-status`).textContent();
}

describe('font upload progress', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('follows a run: counts, current font, pause countdown, estimate, end', async () => {
    const p = await openFonts(env, { app_snapshot: { value: snapshot({ localFonts: FONTS, remoteFontCount: 10 }) } });
    assert.equal(await pill(p, 'A'), 'Selected');
    await p.emit('sync-started', { trigger: 'manual' });
    await p.tick(699);
    assert.equal(await pill(p, 'A'), 'Selected', 'the list is rebuilt only at the end of the coalescing window');
    await p.tick(1);
    assert.equal(await pill(p, 'A'), 'Queued');

    // Events before the upload total make a run that stays hidden.
    await p.emit('sync-font', fontEvent('A', 'uploading'));
    assert.equal(await pill(p, 'A'), 'Uploading…');
    assert.equal((await panel(p)).shown, false);
    await p.emit('sync-progress', { phase: 'uploading', done: 0, total: 10 });
    assert.deepEqual(await panel(p), { shown: true, label: 'Uploading fonts', count: '0 of 10', width: '0%', detail: 'Now: A.otf · 0 uploaded' });

    await p.tick(6000);
    await p.emit('sync-font', fontEvent('A', 'uploaded'));
    await p.emit('sync-font', fontEvent('B', 'failed', { message: 'The file is not a font <really>.' }));
    await p.emit('sync-font', fontEvent('C', 'uploading'));
    assert.equal((await panel(p)).detail, 'Now: C.otf · 1 uploaded · 1 failed (filter by Failed to see why)', 'no estimate before the third font');
    await p.emit('sync-font', fontEvent('C', 'uploaded'));
    // 6 s for 3 fonts: 2 s each for the 7 left.
    assert.deepEqual(await panel(p), {
      shown: true, label: 'Uploading fonts', count: '3 of 10', width: '30%',
      detail: 'Now: C.otf · about 14 sec left · 2 uploaded · 1 failed (filter by Failed to see why)',
    });
    const row = (await rows(p)).find((r) => r.title === 'B');
    assert.deepEqual([row.pill, row.subtitle, row.box], ['failed:Failed', 'The file is not a font <really>.', 'ticked']);
    assert.equal(await p.page.locator(`.font-row[data-sha="${sha('B')}"] .font-status`).getAttribute('title'), 'The file is not a font <really>.');
    const uploaded = (await rows(p)).find((r) => r.title === 'A');
    assert.deepEqual([uploaded.pill, uploaded.box, uploaded.remove], ['synced:In catalog', 'ticked disabled', false]);
    assert.deepEqual(await counts(p), { all: '4', catalog: '2', pending: '1', failed: '1', local: '0' });
    await p.expectText('#font-selection-summary', '12 in Zelvane · 1 waiting to upload · 500 Velmor plan limit');

    await p.emit('sync-font', fontEvent('D', 'waiting', { resumeInSeconds: 45 }));
    assert.equal((await panel(p)).detail, 'Taking a short break between batches · continuing in 45 sec · 2 uploaded · 1 failed (filter by Failed to see why)');
    assert.equal(await pill(p, 'D'), 'Up next');
    // The ticker keeps the sync's own second marks, 300 ms after the pause began and then every second.
    await p.tick(300);
    assert.match((await panel(p)).detail, /continuing in 45 sec/);
    await p.tick(1000);
    assert.match((await panel(p)).detail, /continuing in 44 sec/);
    await p.tick(1000);
    assert.match((await panel(p)).detail, /continuing in 43 sec/);
    await p.emit('sync-font', fontEvent('D', 'uploading'));
    assert.match((await panel(p)).detail, /^Now: D\.otf · about /);
    await p.emit('sync-font', fontEvent('D', 'waiting'));
    assert.match((await panel(p)).detail, /continuing in 30 sec/);

    await p.emit('sync-finished', { report: null, error: null });
    assert.deepEqual(await panel(p), {
      shown: true, label: 'Upload finished', count: '3 of 10', width: '30%',
      detail: '2 uploaded · 1 failed (filter by Failed to see why)',
    });
    // The failure stays until the next sync starts.
    assert.equal(await pill(p, 'B'), 'Failed');
    await p.tick(14999);
    assert.equal((await panel(p)).shown, true);
    await p.tick(1);
    assert.equal((await panel(p)).shown, false);
    await p.close();
  });

  it('hides a finished run at once when the next sync starts, and never drops the new one early', async () => {
    const p = await openFonts(env, { app_snapshot: { value: snapshot({ localFonts: FONTS }) } });
    await p.emit('sync-started', { trigger: 'auto' });
    await p.emit('sync-progress', { phase: 'uploading', done: 0, total: 2 });
    await p.emit('sync-font', fontEvent('A', 'failed'));
    await p.emit('sync-finished', { report: null, error: null });
    await p.tick(10000);
    await p.emit('sync-started', { trigger: 'auto' });
    assert.equal((await panel(p)).shown, false);
    await p.tick(700);
    assert.equal(await pill(p, 'A'), 'Queued', 'the previous sync\'s failure is gone');
    await p.emit('sync-progress', { phase: 'uploading', done: 0, total: 2 });
    await p.emit('sync-finished', { report: null, error: null });
    await p.tick(5000);
    assert.equal((await panel(p)).shown, true, 'the first run\'s timer leaves the second run alone');
    await p.close();
  });

  it('rebuilds a filtered list at most once per 700 ms', async () => {
    const p = await openFonts(env, { app_snapshot: { value: snapshot({ localFonts: FONTS }) } });
    await p.click('#status-filter [data-filter="failed"]');
    await p.emit('sync-started', { trigger: 'auto' });
    await p.tick(700);
    await p.emit('sync-font', fontEvent('A', 'failed'));
    await p.tick(300);
    await p.emit('sync-font', fontEvent('B', 'failed'));
    await p.tick(399);
    await p.expectText('#font-list', 'No fonts match these filters.');
    await p.tick(1);
    assert.deepEqual((await rows(p)).map((r) => r.title), ['A', 'B']);
    await p.close();
  });

  it('writes durations in seconds, minutes and hours', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot() } });
    const cases = [[0.4, '1 sec'], [42, '42 sec'], [59.6, '60 sec'], [90, '2 min'], [150, '3 min'], [3599, '1 hr 0 min'], [3700, '1 hr 2 min']];
    const written = await p.page.evaluate(async (values) => {
      const { formatDuration } = await import('/format.js');
      return values.map((v) => formatDuration(v));
    }, cases.map(([seconds]) => seconds));
    assert.deepEqual(written, cases.map(([, text]) => text));
    await p.close();
  });
});
