// Sync now, the progress display driven by the sync events, the debounced refresh after
// "state-changed", and the two sync notices.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { MARKUP_SENTENCE, disconnected, openPage, snapshot, startBrowser } from './harness.mjs';

function report(counts = {}) {
  return {
    scanned: 60, uploaded: 0, installed: 0, removed: 0, skipped: 0, failed: 0, waiting: 0,
    graphics: null, projectsDownloaded: 0, alreadyRunning: false, ...counts,
  };
}

async function progressState(p) {
  return p.page.evaluate(() => {
    const fill = document.getElementById('sync-progress-fill');
    return {
      shown: !document.getElementById('sync-progress').hidden,
      label: document.getElementById('sync-progress-label').textContent,
      count: document.getElementById('sync-progress-count').textContent,
      indeterminate: fill.classList.contains('indeterminate'),
      width: fill.style.width,
    };
  });
}

describe('sync', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('runs Sync now with its progress display and summary toast', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot() }, sync_now: { hold: true } });
    await p.expectText('#sync-button', 'Sync now');

    await p.click('#sync-button');
    assert.equal(await p.page.locator('#sync-button').isDisabled(), true);
    await p.expectText('#sync-button', 'Syncing…');
    await p.expectText('#sync-state-label', 'Syncing fonts…');
    assert.deepEqual(await progressState(p),
      { shown: true, label: 'Syncing…', count: '', indeterminate: true, width: '' });

    await p.emit('sync-started', { trigger: 'manual' });
    const steps = [
      { payload: { phase: 'uploading', done: 1, total: 4 }, label: 'Uploading fonts', count: '2 of 4', width: '25%' },
      { payload: { phase: 'downloading', done: 3, total: 4 }, label: 'Installing fonts', count: '4 of 4', width: '75%' },
      { payload: { phase: 'downloading', done: 4, total: 4 }, label: 'Installing fonts', count: '4 of 4', width: '100%' },
      { payload: { phase: 'checking', done: 0, total: 0 }, label: 'Checking your catalog…', count: '', width: '' },
      { payload: { phase: 'a-new-phase', done: 2, total: 0 }, label: 'Syncing…', count: '', width: '' },
    ];
    for (const step of steps) {
      await p.emit('sync-progress', step.payload);
      assert.deepEqual(await progressState(p), {
        shown: true, label: step.label, count: step.count, indeterminate: step.width === '', width: step.width,
      }, JSON.stringify(step.payload));
    }

    // The events that accompany a sync refresh the page; the button stays disabled meanwhile.
    await p.emit('state-changed');
    await p.tick(200);
    assert.equal(await p.page.locator('#sync-button').isDisabled(), true);

    await p.emit('sync-finished', { report: report({ uploaded: 2 }), error: null });
    assert.deepEqual(await progressState(p),
      { shown: true, label: 'Syncing…', count: '', indeterminate: true, width: '' });
    assert.equal(await p.visible('#toast'), false, 'a manual sync is reported by its button, not its event');

    const before = await p.count('app_snapshot');
    await p.release('sync_now', { value: report({ uploaded: 2, installed: 1, projectsDownloaded: 1, failed: 1, waiting: 2 }) });
    await p.expectText('#toast',
      'Sync complete: 2 uploaded, 1 installed, 0 removed, 1 project file downloaded, 1 need attention, 2 waiting for a file to be closed.');
    assert.equal(await p.hasClass('#toast', 'error'), true);
    await p.expectCount('app_snapshot', before + 1);
    assert.equal(await p.page.locator('#sync-button').isEnabled(), true);
    await p.expectText('#sync-button', 'Sync now');
    assert.equal(await p.visible('#sync-progress'), false);
    await p.expectText('#sync-state-label', 'Ready to sync');
    await p.close();
  });

  it('words the Sync now summary after the report', async () => {
    const cases = [
      { counts: {}, text: 'Sync complete: 0 uploaded, 0 installed, 0 removed.', error: false },
      { counts: { uploaded: 3, removed: 1, projectsDownloaded: 4 },
        text: 'Sync complete: 3 uploaded, 0 installed, 1 removed, 4 project files downloaded.', error: false },
      { counts: { installed: 2, waiting: 1 },
        text: 'Sync complete: 0 uploaded, 2 installed, 0 removed, 1 waiting for a file to be closed.', error: false },
      { counts: { alreadyRunning: true }, text: 'A sync is already running.', error: false },
    ];
    const p = await openPage(env, { app_snapshot: { value: snapshot() } });
    for (const c of cases) {
      await p.answer('sync_now', { value: report(c.counts) });
      await p.click('#sync-button');
      await p.expectText('#toast', c.text);
      assert.equal(await p.hasClass('#toast', 'error'), c.error, c.text);
      assert.equal(await p.visible('#sync-progress'), false, c.text);
    }
    await p.close();
  });

  it('shows a Sync now error sentence unchanged, as text, and still refreshes', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot() }, sync_now: { error: MARKUP_SENTENCE } });
    await p.click('#sync-button');
    await p.expectText('#toast', MARKUP_SENTENCE);
    assert.equal(await p.page.locator('#toast *').count(), 0);
    assert.equal(await p.hasClass('#toast', 'error'), true);
    await p.expectCount('app_snapshot', 2);
    assert.equal(await p.page.locator('#sync-button').isEnabled(), true);
    await p.close();
  });

  it('toasts the end of a tray sync only', async () => {
    const cases = [
      { trigger: 'tray', payload: { report: report({ uploaded: 1, installed: 2, removed: 3 }), error: null },
        toast: 'Sync complete: 1 uploaded, 2 installed, 3 removed.', error: false },
      { trigger: 'tray', payload: { report: report({ failed: 2 }), error: null },
        toast: 'Sync complete: 0 uploaded, 0 installed, 0 removed.', error: true },
      { trigger: 'tray', payload: { report: null, error: MARKUP_SENTENCE }, toast: MARKUP_SENTENCE, error: true },
      { trigger: 'auto', payload: { report: report({ uploaded: 1 }), error: null }, toast: null },
    ];
    const p = await openPage(env, { app_snapshot: { value: snapshot() } });
    for (const c of cases) {
      await p.tick(5000); // the previous case's toast has gone
      await p.emit('sync-started', { trigger: c.trigger });
      assert.equal(await p.visible('#sync-progress'), true, c.trigger);
      await p.emit('sync-finished', c.payload);
      assert.equal(await p.visible('#sync-progress'), false, c.trigger);
      if (c.toast === null) {
        assert.equal(await p.visible('#toast'), false, c.trigger);
      } else {
        await p.expectText('#toast', c.toast);
        assert.equal(await p.hasClass('#toast', 'error'), c.error, c.toast);
      }
    }
    await p.close();
  });

  it('reads the snapshot once, 200 ms after the last of a burst of "state-changed"', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot() } });
    await p.expectCount('app_snapshot', 1);
    for (let i = 0; i < 10; i += 1) {
      if (i > 0) await p.tick(100);
      await p.emit('state-changed');
    }
    const last = await p.now();
    await p.tick(199);
    await p.expectCount('app_snapshot', 1);
    await p.tick(1);
    const calls = await p.calls('app_snapshot');
    assert.equal(calls.length, 2);
    assert.equal(calls[1].at - last, 200);
    await p.tick(5000);
    await p.expectCount('app_snapshot', 2);
    await p.close();
  });

  it('switches to the pairing screen while Sync now waits, and still toasts its answer', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot() }, sync_now: { hold: true } });
    await p.click('#sync-button');
    await p.answer('app_snapshot', { value: disconnected() });
    await p.emit('state-changed');
    await p.tick(200);
    assert.equal(await p.visible('#app-view'), false);
    assert.equal(await p.visible('#sync-button'), false);
    assert.equal(await p.visible('#pairing-view'), true);
    await p.release('sync_now', { error: 'Connect this computer to Zelvane first.' });
    await p.expectText('#toast', 'Connect this computer to Zelvane first.');
    assert.equal(await p.visible('#sync-button'), false);
    await p.close();
  });

  it('shows the sync notices and resumes a paused sync', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: snapshot({ lastError: MARKUP_SENTENCE, syncPaused: true, syncFailures: 2,
        retryAt: '2026-03-02T09:30:00Z' }) },
      resume_sync: [{ error: 'Zelvane is not reachable right now.' }, { value: null }],
    });
    assert.equal(await p.visible('#error-notice'), true);
    await p.expectText('#error-message', MARKUP_SENTENCE);
    assert.equal(await p.page.locator('#error-notice img, #error-notice b').count(), 0);
    assert.equal(await p.visible('#paused-notice'), true);
    await p.expectText('#sync-state-label', 'Sync paused');
    await p.expectText('#last-sync', 'Last synced 3/2/2026, 8:45:00 AM', 'no retry note while paused');

    await p.click('#resume-sync');
    await p.expectText('#toast', 'Zelvane is not reachable right now.');
    assert.equal(await p.hasClass('#toast', 'error'), true);
    assert.equal(await p.page.locator('#resume-sync').isEnabled(), true);

    await p.answer('app_snapshot', { value: snapshot({ syncFailures: 2, retryAt: '2026-03-02T09:30:00Z' }) });
    await p.click('#resume-sync');
    await p.expectText('#toast', 'Sync resumed.');
    assert.equal(await p.hasClass('#toast', 'error'), false);
    assert.equal(await p.visible('#paused-notice'), false);
    assert.equal(await p.visible('#error-notice'), false);
    await p.expectText('#sync-state-label', 'Will retry');
    await p.expectText('#last-sync', 'Last synced 3/2/2026, 8:45:00 AM · retrying 9:30 AM');
    await p.expectCount('resume_sync', 2);
    await p.close();
  });
});
