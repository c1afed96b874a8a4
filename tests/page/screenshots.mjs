// Writes screenshots of the main screens at the window's size into test-results/ (not committed),
// with the same server, fake bridge and browser set-up as the tests: node screenshots.mjs
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { disconnected, openPage, snapshot, startBrowser } from './harness.mjs';

const out = path.join(path.dirname(fileURLToPath(import.meta.url)), 'test-results');
await fs.mkdir(out, { recursive: true });
const env = await startBrowser();
const shots = [];

async function shoot(name, answers, act = async () => {}, viewport = undefined) {
  const p = await openPage(env, answers, viewport ? { viewport } : undefined);
  await act(p);
  const file = path.join(out, `${name}.png`);
  await p.page.screenshot({ path: file, animations: 'disabled' });
  await p.context.close();
  shots.push(file);
}

const pairing = { pairingId: '8d7c1f1e-2f4b-4a55-9a0e-3b9b5f0c2d11', code: 'KQ7M-4XPD',
  verificationUrl: 'https://zelvane.example/connect', expiresAt: '2026-03-02T09:10:00Z' };

try {
  await shoot('pairing', { app_snapshot: { value: disconnected() } });
  await shoot('pairing-no-browser', {
    app_snapshot: { value: disconnected() }, start_pairing: { value: pairing },
    open_url: { error: 'No application opens https links on this desktop.' },
    poll_pairing: { value: { status: 'waiting', message: null, retryAfterMs: null } },
  }, async (p) => { await p.click('#start-pairing'); await p.page.waitForSelector('#pairing-address:not([hidden])'); });
  await shoot('pairing-code', {
    app_snapshot: { value: disconnected({ connectionNotice: 'This computer was disconnected from Zelvane. Reconnect it to resume syncing.' }) },
    start_pairing: { value: pairing }, open_url: { value: null },
    poll_pairing: { value: { status: 'retry', message: 'x', retryAfterMs: 8000 } },
  }, async (p) => { await p.click('#start-pairing'); await p.tick(1600); });
  await shoot('connected', {
    app_snapshot: { value: snapshot({ lastError: 'Zelvane could not be reached. Check your connection.',
      recentErrors: [{ operation: 'upload', fileName: 'Brand Sans.otf', message: 'The file is larger than your plan allows.', occurredAt: '2026-03-02T08:40:00Z' }] }) },
    update_status: { value: { enabled: true, currentVersion: '0.3.0', checking: false, installing: false,
      available: { version: '0.4.0' }, lastCheckedAt: null, error: null } },
    sync_now: { hold: true },
  }, async (p) => {
    await p.click('#sync-button');
    await p.emit('sync-started', { trigger: 'manual' });
    await p.emit('sync-progress', { phase: 'uploading', done: 3, total: 8 });
    await p.page.evaluate(() => {
      // Show a toast over the screen as well.
      document.getElementById('toast').hidden = false;
      document.getElementById('toast').textContent = 'Sync complete: 2 uploaded, 1 installed, 0 removed.';
    });
  });
  await shoot('narrow-pairing', { app_snapshot: { value: disconnected() } }, async () => {}, { width: 800, height: 760 });
  const face = (name, fields) => ({ sha256: name.replace(/\W/g, '').padEnd(64, '0'), fileName: `${name.replace(/ /g, '')}.ttf`,
    familyName: name, familyNames: [name], fullName: name, styleName: 'Regular', postscriptName: name, faceCount: 1,
    format: 'ttf', sizeBytes: 204800, selectedForSync: false, inZvn: false, favorite: false, ...fields });
  await shoot('fonts-smallest-window', { app_snapshot: { value: snapshot({ localFonts: [
    face('Extra Condensed Display Grotesque', { inZvn: true, selectedForSync: true }),
    face('DejaVu Sans Bold', { favorite: true }), face('Émile Serif Text'),
  ] }) } }, async (p) => { await p.click('.nav-item[data-view="fonts"]'); }, { width: 760, height: 620 });
  const graphic = (path, status, fields = {}) => ({ path, name: path.split('/').pop().replace(/\.svg$/, ''),
    folder: path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : null,
    sizeBytes: status === 'not_here' ? null : 4096, status, reason: null, ...fields });
  await shoot('graphics-not-here', { app_snapshot: { value: snapshot({ skippedGraphicCount: 2 }) }, list_graphics: { value: [
    graphic('Arrow 10.svg', 'synced'), graphic('Arrow 2.svg', 'synced'),
    graphic('Signs/Exit.svg', 'not_here', { id: '3f2c7a3e-8d1b-4c55-9d61-0a3c5f1e2b44' }),
    graphic('Signs/Stop.svg', 'not_here', { id: '9b1d6c2e-4f3a-4e8b-8c7d-2e5f6a7b8c9d' }),
  ] }, graphic_preview: { value: null } }, async (p) => {
    await p.click('.nav-item[data-view="graphics"]');
    await p.click('#graphic-filter [data-filter="not_here"]');
  });
  await shoot('graphics-empty', { app_snapshot: { value: snapshot() }, list_graphics: { value: [] } },
    async (p) => { await p.click('.nav-item[data-view="graphics"]'); await p.page.locator('#graphic-grid .font-empty').waitFor(); });
} finally {
  await env.close();
}
console.log(shots.join('\n'));
