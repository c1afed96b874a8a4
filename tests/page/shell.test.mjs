// The page shell: loading, navigation, toasts, the confirmation dialog behind the update notice,
// and the Overview filled from a snapshot.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { MARKUP_SENTENCE, disconnected, openPage, snapshot, startBrowser } from './harness.mjs';

describe('page shell', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('leaves the loading view with the snapshot error as text', async () => {
    const p = await openPage(env, { app_snapshot: { error: MARKUP_SENTENCE } });
    await p.expectText('#loading-view', `Could not load Zelvane Desktop: ${MARKUP_SENTENCE}`);
    assert.equal(await p.page.locator('#loading-view .spinner, #loading-view img').count(), 0);
    assert.equal(await p.visible('#pairing-view'), false);
    assert.equal(await p.visible('#app-view'), false);
    await p.expectText('#connection-label', 'Checking connection…');
    await p.close();
  });

  it('switches views from the navigation, also while the pairing screen shows', async () => {
    const views = [
      ['fonts', 'Font sync', 'Fonts'],
      ['graphics', 'Graphics sync', 'Graphics'],
      ['projects', 'Project downloads', 'Saved projects'],
      ['settings', 'Preferences', 'Settings'],
      ['overview', 'Desktop sync', 'Overview'],
    ];
    const p = await openPage(env, { app_snapshot: { value: disconnected() } });
    for (const [view, eyebrow, title] of views) {
      await p.click(`.nav-item[data-view="${view}"]`);
      await p.expectText('#view-eyebrow', eyebrow);
      await p.expectText('#view-title', title);
      assert.deepEqual(await p.page.locator('.nav-item.active').evaluateAll((items) => items.map((i) => i.dataset.view)), [view]);
      assert.deepEqual(await p.page.locator('.view-panel:not([hidden])').evaluateAll((panels) => panels.map((e) => e.id)),
        [`view-${view}`]);
    }
    await p.click('.nav-item[data-view="settings"]');
    // Reconnecting keeps the chosen view: rendering never changes it.
    await p.answer('app_snapshot', { value: snapshot() });
    await p.emit('state-changed');
    await p.tick(200);
    assert.equal(await p.visible('#view-settings'), true);
    await p.expectText('#view-title', 'Settings');
    await p.close();
  });

  it('marks the current view for assistive technology and shows each view from its top', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot() }, list_projects: { value: [] } },
      { viewport: { width: 900, height: 620 } });
    const current = () => p.page.locator('.nav-item[aria-current="page"]').evaluateAll((items) => items.map((i) => i.dataset.view));
    assert.deepEqual(await current(), ['overview']);
    await p.click('.nav-item[data-view="settings"]');
    assert.deepEqual(await current(), ['settings']);
    await p.page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    assert.ok(await p.page.evaluate(() => window.scrollY) > 0, 'the Settings view is taller than the window');
    await p.click('#manage-fonts');
    assert.deepEqual(await current(), ['fonts']);
    assert.equal(await p.page.evaluate(() => window.scrollY), 0);
    await p.close();
  });

  it('replaces a showing toast and restarts its time', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot() }, sync_now: [{ error: 'The sync worker stopped.' }] });
    await p.click('#sync-button');
    assert.equal(await p.hasClass('#toast', 'error'), true);
    await p.tick(3000);
    await p.answer('sync_now', { value: { uploaded: 1, installed: 0, removed: 0, failed: 0, waiting: 0, projectsDownloaded: 0, alreadyRunning: false } });
    await p.click('#sync-button');
    await p.expectText('#toast', 'Sync complete: 1 uploaded, 0 installed, 0 removed.');
    assert.equal(await p.hasClass('#toast', 'error'), false);
    await p.tick(4499);
    assert.equal(await p.visible('#toast'), true);
    await p.tick(1);
    assert.equal(await p.visible('#toast'), false);
    await p.close();
  });

  it('asks before installing an update and calls nothing when declined', async () => {
    const status = {
      enabled: true, currentVersion: '0.3.0', checking: false, installing: false,
      available: { version: '0.4.0' }, lastCheckedAt: '2026-03-02T08:00:00Z', error: null,
    };
    const p = await openPage(env, { app_snapshot: { value: snapshot() }, update_status: { value: status }, install_update: { hold: true } });
    await p.expectText('#update-message', 'Version 0.4.0 is ready. You have 0.3.0.');

    await p.click('#install-update');
    await p.expectText('#confirm-title', 'Install the update?');
    await p.expectText('#confirm-accept', 'Install and restart');
    await p.page.keyboard.press('Escape');
    assert.equal(await p.visible('#confirm-dialog'), false);
    await p.click('#install-update');
    await p.click('#confirm-cancel');
    await p.expectCount('install_update', 0);

    await p.click('#install-update');
    await p.click('#confirm-accept');
    await p.expectCount('install_update', 1);
    await p.emit('update-state-changed', { ...status, installing: true });
    await p.expectText('#update-message', 'Installing 0.4.0…');
    assert.equal(await p.page.locator('#install-update').isDisabled(), true);
    await p.emit('update-progress', { downloaded: 1572864, total: 3145728 });
    await p.expectText('#update-message', 'Downloading 0.4.0: 1.5 MB of 3.0 MB…');
    await p.close();
  });

  it('names Linux as the platform, and no other system', async () => {
    for (const [platform, shown] of [['linux', 'Linux'], ['windows', ''], [null, '']]) {
      const p = await openPage(env, { app_snapshot: { value: snapshot({ platform }) } });
      await p.expectText('#platform-name', shown, String(platform));
      await p.close();
    }
  });

  it('fills the Overview from the snapshot, inserting every text as text', async () => {
    const writes = Array.from({ length: 12 }, (_, i) => ({
      adapter: 'graphics', operation: i === 0 ? 'remove' : 'replace', fileName: `<i>logo-${i}</i>.svg`,
      path: `/home/ada/Zelvane Graphics/logo-${i}.svg`, waitingSince: '2026-03-02T08:50:00Z', attempts: 1,
      nextAttemptAt: '2026-03-02T09:01:05Z', message: 'busy',
    }));
    const errors = [
      { operation: 'upload', fileName: 'Brand Sans.otf', message: MARKUP_SENTENCE, occurredAt: '2026-03-02T08:40:00Z' },
      { operation: 'archive', fileName: 'Old.svg', message: 'Could not move it.', occurredAt: '2026-03-02T08:30:00Z' },
    ];
    const p = await openPage(env, {
      app_snapshot: { value: snapshot({
        deviceName: '<b>Ada</b>’s desk', entitlements: { maxFonts: 0 }, pendingWrites: writes, recentErrors: errors,
        syncGraphics: false, removedGraphicCount: 2, skippedGraphicCount: 4, savedProjectCount: 1,
      }) },
    });
    await p.expectText('#device-name', '<b>Ada</b>’s desk');
    await p.expectText('#platform-name', 'Linux');
    await p.expectText('#font-limit', 'Font sync is part of Velmor and above');
    await p.expectText('#graphics-summary', 'Graphics sync is off for this computer. Turn it on in Settings.');
    assert.equal(await p.visible('#open-graphics'), false);
    assert.equal(await p.visible('#restore-graphics'), false);
    await p.expectText('#open-removed-graphics', 'Show 2 removed');
    await p.expectText('#projects-summary', '1 saved project, downloaded to this folder');

    const items = await p.page.locator('#pending-write-list li').evaluateAll((list) => list.map((li) => li.innerText));
    assert.equal(items.length, 10);
    assert.equal(items[0], 'Waiting for <i>logo-0</i>.svg to be closed\nIt will be removed as soon as no app is using it.\nWaiting since 3/2/2026, 8:50:00 AM · next try 9:01:05 AM');
    assert.match(items[1], /The new version will be put in place/);
    const problems = await p.page.locator('#font-error-list li').evaluateAll((list) => list.map((li) => li.innerText));
    assert.deepEqual(problems, [
      `Brand Sans.otf\n${MARKUP_SENTENCE}\nUpload failed · 3/2/2026, 8:40:00 AM`,
      'Old.svg\nCould not move it.\narchive failed · 3/2/2026, 8:30:00 AM',
    ]);
    assert.equal(await p.page.locator('#app-view b, #app-view i, #app-view img').count(), 0);
    await p.close();
  });
});
