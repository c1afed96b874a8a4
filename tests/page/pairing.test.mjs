// The pairing screen: starting a connection, the pace of the polls, and how each poll result and
// each failure reaches the user.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { MARKUP_SENTENCE, disconnected, openPage, snapshot, startBrowser } from './harness.mjs';

const PAIRING = {
  pairingId: '8d7c1f1e-2f4b-4a55-9a0e-3b9b5f0c2d11',
  code: 'KQ7M-4XPD',
  verificationUrl: 'https://zelvane.example/connect?code=KQ7M-4XPD',
  expiresAt: '2026-03-02T09:10:00Z',
};
const WAITING = { value: { status: 'waiting', message: null, retryAfterMs: null } };
const FINALIZING = { value: { status: 'finalizing', message: null, retryAfterMs: null } };
const APPROVED = { value: { status: 'approved', message: null, retryAfterMs: null } };
const retry = (retryAfterMs) => ({ value: { status: 'retry', message: 'Zelvane could not be reached.', retryAfterMs } });

describe('pairing screen', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('shows the code, opens the browser and paces the polls until approval', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: disconnected() },
      start_pairing: { value: PAIRING },
      open_url: { value: null },
      poll_pairing: [WAITING, FINALIZING, retry(8000), retry(null), APPROVED],
    });
    assert.equal(await p.visible('#pairing-view'), true);
    assert.equal(await p.visible('#app-view'), false);
    assert.equal(await p.visible('#sync-button'), false);
    await p.expectText('#connection-label', 'Not connected');

    await p.click('#start-pairing');
    await p.expectText('#pairing-code', 'KQ7M-4XPD');
    assert.equal(await p.visible('#pairing-idle'), false);
    assert.deepEqual((await p.calls('open_url')).map((call) => call.args), [{ url: PAIRING.verificationUrl }]);
    const opened = (await p.calls('open_url'))[0].at;

    await p.tick(1600 + 1600 + 500); // waiting, finalizing, then the first retry
    assert.equal(await p.visible('#pairing-retry'), true);
    await p.expectText('#pairing-retry', 'Having trouble reaching Zelvane. Retrying automatically…');

    await p.answer('app_snapshot', { value: snapshot() });
    await p.tick(8000 + 4000); // the retry's own delay, then the default 4,000 ms of a retry without one
    const polls = (await p.calls('poll_pairing')).map((call) => call.at - opened);
    assert.deepEqual(polls, [1600, 3200, 3700, 11700, 15700]);

    assert.equal(await p.visible('#app-view'), true);
    assert.equal(await p.visible('#pairing-view'), false);
    await p.expectText('#toast', 'This computer is connected to Zelvane.');
    await p.expectText('#connection-label', 'Connected to Zelvane');
    await p.tick(20000);
    await p.expectCount('poll_pairing', 5, 'no poll after approval');
    await p.close();
  });

  it('polls 350 ms after a render finds a pending code, and renders never move a waiting poll', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: disconnected({ pendingPairing: PAIRING }) },
      poll_pairing: WAITING,
    });
    const loaded = await p.now();
    await p.expectText('#pairing-code', 'KQ7M-4XPD');
    // Bursts of "state-changed" make the page render again while each poll timer waits.
    for (const at of [0, 100, 700, 800, 1200]) {
      await p.tick(at - ((await p.now()) - loaded));
      await p.emit('state-changed');
    }
    await p.tick(2000 - ((await p.now()) - loaded));
    assert.ok(await p.count('app_snapshot') >= 3);
    const polls = (await p.calls('poll_pairing')).map((call) => call.at - loaded);
    assert.deepEqual(polls, [350, 1950]);
    await p.close();
  });

  it('polls at once on "pairing-returned" and drops the pending timer', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: disconnected() },
      start_pairing: { value: PAIRING },
      open_url: { value: null },
      poll_pairing: WAITING,
    });
    await p.click('#start-pairing');
    await p.tick(500);
    await p.emit('pairing-returned', PAIRING.pairingId);
    await p.expectCount('poll_pairing', 1);
    await p.tick(1599);
    await p.expectCount('poll_pairing', 1, 'the timer of the first code is gone');
    await p.tick(1);
    await p.expectCount('poll_pairing', 2);
    await p.close();
  });

  it('shows a failed poll as text in the error box and polls no more', async () => {
    // The native side drops the pairing after most failures; one that keeps it still ends polling.
    for (const pendingStays of [false, true]) {
      const name = pendingStays ? 'pairing kept' : 'pairing dropped';
      const p = await openPage(env, {
        app_snapshot: [{ value: disconnected({ pendingPairing: PAIRING }) },
          { value: disconnected({ pendingPairing: pendingStays ? PAIRING : null }) }],
        poll_pairing: { value: { status: 'failed', message: MARKUP_SENTENCE, retryAfterMs: null } },
      });
      await p.tick(350);
      await p.expectCount('app_snapshot', 2, name);
      assert.equal(await p.visible('#pairing-error'), true, name);
      await p.expectText('#pairing-error-message', MARKUP_SENTENCE, name);
      assert.equal(await p.page.locator('#pairing-error img, #pairing-error b').count(), 0, name);
      assert.equal(await p.visible('#pairing-active'), pendingStays, name);
      assert.equal(await p.visible('#start-pairing'), !pendingStays, name);
      if (!pendingStays) assert.equal(await p.page.locator('#start-pairing').isEnabled(), true, name);
      await p.tick(20000);
      await p.expectCount('poll_pairing', 1, name);
      await p.close();
    }
  });

  it('words a failed poll without a message', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: disconnected({ pendingPairing: PAIRING }) },
      poll_pairing: { value: { status: 'failed', message: null, retryAfterMs: null } },
    });
    await p.tick(350);
    await p.expectText('#pairing-error-message',
      'The connection request could not be completed. Start over with a new code.');
    await p.close();
  });

  it('reports an approval that left the computer unconnected', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: disconnected({ pendingPairing: PAIRING }) },
      poll_pairing: APPROVED,
    });
    await p.tick(350);
    await p.expectText('#pairing-error-message',
      'Error: The computer credential was not saved. Start over with a new code.');
    await p.tick(20000);
    await p.expectCount('poll_pairing', 1);
    await p.close();
  });

  it('shows command errors unchanged and polls nothing after them', async () => {
    const cases = [
      { name: 'start_pairing fails', answers: { start_pairing: { error: MARKUP_SENTENCE } }, codeShown: false },
    ];
    for (const c of cases) {
      const p = await openPage(env, { app_snapshot: { value: disconnected() }, ...c.answers });
      await p.click('#start-pairing');
      await p.expectText('#pairing-error-message', c.error ?? MARKUP_SENTENCE, c.name);
      assert.equal(await p.page.locator('#start-pairing').isEnabled(), true, c.name);
      assert.equal(await p.visible('#pairing-active'), c.codeShown, c.name);
      await p.tick(20000);
      await p.expectCount('poll_pairing', 0, c.name);
      await p.close();
    }
  });

  it('shows the address to copy when no browser opens, and keeps polling', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: disconnected() },
      start_pairing: { value: PAIRING },
      open_url: { error: 'No application opens https links on this desktop.' },
      poll_pairing: [WAITING, WAITING, APPROVED],
    });
    await p.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await p.click('#start-pairing');
    await p.expectText('#pairing-address-reason', 'Your browser could not be opened: No application opens https links on this desktop.');
    assert.equal(await p.visible('#pairing-address'), true);
    assert.equal(await p.page.inputValue('#pairing-address-url'), PAIRING.verificationUrl);
    assert.equal(await p.visible('#pairing-error'), false);
    await p.expectText('#pairing-code', 'KQ7M-4XPD');

    await p.click('#copy-pairing-address');
    await p.expectText('#toast', 'Address copied to the clipboard.');
    assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), PAIRING.verificationUrl);

    const opened = (await p.calls('open_url'))[0].at;
    await p.tick(1600 * 2);
    await p.answer('app_snapshot', { value: snapshot() });
    await p.tick(1600);
    assert.deepEqual((await p.calls('poll_pairing')).map((call) => call.at - opened), [1600, 3200, 4800]);
    await p.expectText('#toast', 'This computer is connected to Zelvane.');
    assert.equal(await p.visible('#pairing-address'), false);
    await p.close();
  });

  it('shows a poll command error and stops polling', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: disconnected({ pendingPairing: PAIRING }) },
      poll_pairing: { error: 'Could not read config.json: Permission denied (os error 13)' },
    });
    await p.tick(350);
    await p.expectText('#pairing-error-message', 'Could not read config.json: Permission denied (os error 13)');
    await p.tick(20000);
    await p.expectCount('poll_pairing', 1);
    await p.close();
  });

  it('shows the reconnection notice until a new code shows', async () => {
    const notice = 'This computer was disconnected from Zelvane. Reconnect it to resume syncing.';
    const p = await openPage(env, {
      app_snapshot: { value: disconnected({ connectionNotice: notice }) },
      start_pairing: { value: PAIRING },
      open_url: { hold: true },
    });
    await p.expectText('#connection-notice-message', notice);
    assert.equal(await p.visible('#connection-notice'), true);
    await p.click('#start-pairing');
    assert.equal(await p.visible('#connection-notice'), false);
    assert.equal(await p.page.locator('#start-pairing').isDisabled(), true);
    await p.close();
  });
});
