// The Settings view: the values it shows, its switches, the rename, diagnostics, logs,
// disconnecting and the updates row.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { MARKUP_SENTENCE, openPage, snapshot, startBrowser } from './harness.mjs';

const FEED_TEXT = 'Sync within seconds when fonts or graphics change on this computer or another one, with an hourly full check as a safety net.';
const POLLING_TEXT = 'Sync changes from this computer within seconds. This server checks for changes from your other computers every 15 minutes.';

const CANNOT_REPLACE = 'Version 0.4.0 is available, but this copy of Zelvane Desktop cannot replace itself: '
  + '/opt/zelvane cannot be changed: Read-only file system (os error 30). Install the new version the same way as this one was installed.';

function updateStatus(fields = {}) {
  return {
    enabled: true, currentVersion: '0.3.0', checking: false, installing: false,
    available: null, lastCheckedAt: null, error: null, notice: null, ...fields,
  };
}

async function openSettings(env, answers) {
  const p = await openPage(env, answers);
  await p.click('.nav-item[data-view="settings"]');
  return p;
}

function checked(p, selector) {
  return p.page.locator(selector).isChecked();
}

// The check box is drawn invisible over its track, and takes the click.
function flip(p, id) {
  return p.click(`#${id}`);
}

describe('settings', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('shows the stored values, and leaves the name alone while the user types', async () => {
    const cases = [
      { name: 'change feed', fields: { changeFeedAvailable: true, launchAtLogin: true }, text: FEED_TEXT, login: true },
      { name: 'no change feed', fields: { changeFeedAvailable: false, launchAtLogin: false }, text: POLLING_TEXT, login: false },
      { name: 'feed unknown, login never chosen', fields: { changeFeedAvailable: undefined, launchAtLogin: null }, text: FEED_TEXT, login: false },
    ];
    for (const c of cases) {
      const p = await openSettings(env, { app_snapshot: { value: snapshot({ ...c.fields, autoSync: false, syncGraphics: false }) } });
      await p.expectText('#auto-sync-description', c.text, c.name);
      assert.equal(await checked(p, '#launch-at-login'), c.login, c.name);
      assert.equal(await checked(p, '#auto-sync'), false, c.name);
      assert.equal(await checked(p, '#sync-graphics'), false, c.name);
      assert.equal(await checked(p, '#sync-projects'), true, c.name);
      await p.expectText('#server-url', 'https://zelvane.example');
      await p.expectText('#advanced-version', '0.3.0');
      assert.equal(await p.page.inputValue('#device-name-input'), 'Studio workstation');
      await p.close();
    }

    const p = await openSettings(env, { app_snapshot: { value: snapshot() } });
    await p.page.fill('#device-name-input', 'Half typed');
    await p.answer('app_snapshot', { value: snapshot({ deviceName: 'Renamed elsewhere' }) });
    await p.emit('state-changed');
    await p.tick(200);
    assert.equal(await p.page.inputValue('#device-name-input'), 'Half typed');
    await p.click('#manage-fonts');
    await p.expectText('#view-title', 'Fonts');
    assert.equal(await p.visible('#view-fonts'), true);
    await p.close();
  });

  it('sends each switch and shows a refusal, which the next snapshot undoes', async () => {
    const cases = [
      { id: 'sync-graphics', command: 'set_graphics_sync', args: { enabled: false } },
      { id: 'sync-projects', command: 'set_projects_sync', args: { enabled: false } },
      { id: 'auto-sync', command: 'update_preferences', args: { autoSync: false } },
      { id: 'launch-at-login', command: 'set_launch_at_login', args: { enabled: false } },
    ];
    const p = await openSettings(env, { app_snapshot: { value: snapshot() } });
    for (const c of cases) {
      await p.answer(c.command, { value: null });
      let reads = await p.count('app_snapshot');
      await flip(p, c.id);
      assert.deepEqual((await p.calls(c.command)).map((call) => call.args), [c.args], c.id);
      await p.expectCount('app_snapshot', reads + 1, `${c.id} reads the snapshot again`);

      await p.answer(c.command, { error: MARKUP_SENTENCE });
      reads = await p.count('app_snapshot');
      await p.tick(5000);
      await flip(p, c.id);
      await p.expectText('#toast', MARKUP_SENTENCE, c.id);
      assert.equal(await p.hasClass('#toast', 'error'), true, c.id);
      await p.expectCount('app_snapshot', reads + 1, `${c.id} reads the snapshot after a failure`);
      // The fake service still stores "on", so the switch shows on again.
      assert.equal(await checked(p, `#${c.id}`), true, c.id);
    }
    await p.close();
  });

  it('renames the computer to the name the program answers', async () => {
    const p = await openSettings(env, {
      app_snapshot: { value: snapshot() },
      rename_device: [{ value: 'Ada <desk>' }, { error: 'The computer name must not be empty.' }],
    });
    await p.page.fill('#device-name-input', '  Ada <desk>  ');
    await p.page.press('#device-name-input', 'Enter');
    assert.deepEqual((await p.calls('rename_device')).map((call) => call.args), [{ name: '  Ada <desk>  ' }]);
    await p.expectText('#toast', 'This computer is now called Ada <desk>.');
    assert.equal(await p.page.inputValue('#device-name-input'), 'Ada <desk>');

    await p.page.fill('#device-name-input', '   ');
    await p.click('#rename-device');
    await p.expectText('#toast', 'The computer name must not be empty.');
    assert.equal(await p.hasClass('#toast', 'error'), true);
    assert.equal(await p.page.locator('#rename-device').isEnabled(), true);
    await p.close();
  });

  it('copies the diagnostics to the clipboard and opens the logs folder', async () => {
    const report = 'Zelvane Desktop 0.3.0\nlog folder: ~/.local/share/com.zelvane.desktop/logs';
    const p = await openSettings(env, {
      app_snapshot: { value: snapshot() },
      diagnostics_text: [{ value: report }, { error: 'Could not read config.json: denied' }],
      open_logs_folder: [{ value: null }, { error: 'The log folder is not available.' }],
    });
    await p.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await p.click('#copy-diagnostics');
    await p.expectText('#toast', 'Diagnostics copied to the clipboard.');
    assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), report);
    await p.click('#copy-diagnostics');
    await p.expectText('#toast', 'Could not copy diagnostics: Could not read config.json: denied');
    assert.equal(await p.hasClass('#toast', 'error'), true);
    assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), report, 'a failure leaves the clipboard alone');

    await p.click('#open-logs');
    await p.expectCount('open_logs_folder', 1);
    await p.click('#open-logs');
    await p.expectText('#toast', 'Could not open the logs folder: The log folder is not available.');
    await p.close();
  });

  it('asks before disconnecting and shows the warning long enough to act on it', async () => {
    const warning = 'Zelvane could not be told. Remove this computer under Connected computers on the website.';
    const p = await openSettings(env, {
      app_snapshot: { value: snapshot() },
      disconnect: [{ value: { warning } }, { value: { warning: null } }],
    });
    await p.click('#disconnect-button');
    await p.expectText('#confirm-title', 'Disconnect this computer?');
    await p.expectText('#confirm-message', 'This computer stops syncing with Zelvane. Fonts already installed here stay available.');
    assert.equal(await p.hasClass('#confirm-accept', 'danger'), true);
    await p.click('#confirm-cancel');
    await p.expectCount('disconnect', 0);

    await p.answer('app_snapshot', { value: snapshot({ connected: false, connectionNotice: null }) });
    await p.click('#disconnect-button');
    await p.click('#confirm-accept');
    // The view changes once the disconnect's answer arrives, a moment after the click.
    await p.page.locator('#pairing-view').waitFor({ state: 'visible' });
    await p.expectText('#toast', warning);
    assert.equal(await p.hasClass('#toast', 'error'), true);
    await p.tick(11999);
    assert.equal(await p.visible('#toast'), true);
    await p.tick(1);
    assert.equal(await p.visible('#toast'), false);
    await p.close();

    const q = await openSettings(env, { app_snapshot: { value: snapshot() }, disconnect: { value: { warning: null } } });
    await q.click('#disconnect-button');
    await q.click('#confirm-accept');
    await q.expectText('#toast', 'This computer was disconnected.');
    await q.close();
  });

  it('describes the update state and checks on request', async () => {
    const p = await openSettings(env, { app_snapshot: { value: snapshot() }, update_status: { hold: true } });
    await p.expectText('#update-description', 'Checking whether this build can update itself…');
    assert.equal(await p.visible('#check-updates'), false);
    await p.release('update_status', { value: updateStatus({ enabled: false }) });
    await p.expectText('#update-description', 'This build does not include updates. Install new versions from Zelvane website.');
    assert.equal(await p.visible('#check-updates'), false);

    const rows = [
      [updateStatus(), 'Version 0.3.0. Checks run at launch and every few hours.', 'Check for updates'],
      [updateStatus({ checking: true }), 'Version 0.3.0. Checks run at launch and every few hours.', 'Checking…'],
      [updateStatus({ error: 'Could not reach Zelvane.', lastCheckedAt: '2026-03-02T08:00:00Z' }),
        'The last update check failed: Could not reach Zelvane.', 'Check for updates'],
      [updateStatus({ error: 'Could not reach Zelvane.', available: { version: '0.4.0' } }), 'Version 0.4.0 is available.', 'Check for updates'],
      [updateStatus({ lastCheckedAt: '2026-03-02T08:00:00Z' }), 'You are up to date (0.3.0). Last checked 3/2/2026, 8:00:00 AM.', 'Check for updates'],
      [updateStatus({ notice: CANNOT_REPLACE, lastCheckedAt: '2026-03-02T08:00:00Z' }), CANNOT_REPLACE, 'Check for updates'],
    ];
    for (const [status, description, button] of rows) {
      await p.emit('update-state-changed', status);
      await p.expectText('#update-description', description);
      await p.expectText('#check-updates', button);
      assert.equal(await p.page.locator('#check-updates').isDisabled(), status.checking);
    }

    await p.answer('check_for_updates', { value: updateStatus({ lastCheckedAt: '2026-03-02T09:00:00Z' }) });
    await p.click('#check-updates');
    await p.expectText('#toast', 'You are up to date.');
    await p.expectText('#update-description', 'You are up to date (0.3.0). Last checked 3/2/2026, 9:00:00 AM.');
    await p.answer('check_for_updates', { value: updateStatus({ error: 'Could not reach Zelvane.', lastCheckedAt: '2026-03-02T09:00:00Z' }) });
    await p.click('#check-updates');
    await p.expectText('#toast', 'Update check failed: Could not reach Zelvane.');
    assert.equal(await p.hasClass('#toast', 'error'), true);
    await p.answer('check_for_updates', { value: updateStatus({ available: { version: '0.4.0' } }) });
    await p.tick(5000);
    await p.click('#check-updates');
    assert.equal(await p.visible('#toast'), false, 'an offer shows in the notice, not in a toast');
    assert.equal(await p.visible('#update-notice'), true);
    await p.close();
  });

  it('says nothing of a check that another one was already running, and what a copy that cannot replace itself can do', async () => {
    const p = await openSettings(env, { app_snapshot: { value: snapshot() }, update_status: { value: updateStatus() } });
    await p.answer('check_for_updates', { value: updateStatus({ checking: true }) });
    await p.click('#check-updates');
    await p.expectText('#check-updates', 'Checking…');
    await p.emit('update-state-changed', updateStatus({ lastCheckedAt: '2026-03-02T09:00:00Z' }));
    await p.expectText('#update-description', 'You are up to date (0.3.0). Last checked 3/2/2026, 9:00:00 AM.');
    assert.equal(await p.visible('#toast'), false, 'no toast for a declined check');

    await p.answer('check_for_updates', { value: updateStatus({ notice: CANNOT_REPLACE, lastCheckedAt: '2026-03-02T10:00:00Z' }) });
    await p.click('#check-updates');
    await p.expectText('#toast', CANNOT_REPLACE);
    assert.equal(await p.hasClass('#toast', 'error'), false);
    await p.expectText('#update-description', CANNOT_REPLACE);
    assert.equal(await p.visible('#update-notice'), false, 'nothing to install here');
    await p.close();
  });
});
