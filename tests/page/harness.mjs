// Shared set-up of the page tests: Debian's Chromium headless shell driven by playwright-core (no
// browser is ever downloaded), the page served by server.mjs with the fake bridge, US English, UTC
// and a paused fake clock that only the test moves.
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

// Any fixed instant works; the page only compares times relative to it.
export const START_TIME = Date.parse('2026-03-02T09:00:00Z');

export async function startBrowser() {
  const server = await startServer();
  // The headless shell is Chromium's engine without the browser around it: the full browser opens a
  // window with its own toolbar pages for every context, which more than doubled the processes and
  // the CPU that each test's fresh context costs.
  // launch() gives the browser a new, empty profile folder of its own and removes it on close.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium-headless-shell',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the page with the given bridge answers (see fake-bridge.js) and returns the test's handle.
export async function openPage(env, answers, { viewport = { width: 1120, height: 760 } } = {}) {
  const context = await env.browser.newContext({ locale: 'en-US', timezoneId: 'UTC', viewport });
  // Everything here answers at once, but a loaded 2-core machine can take seconds to start a
  // page; a wait this long means the page is stuck.
  context.setDefaultTimeout(20000);
  context.setDefaultNavigationTimeout(30000);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  // The clock runs from an hour before until it is paused, so pausing never lands in its past.
  await page.clock.install({ time: START_TIME - 3600000 });
  await page.clock.pauseAt(START_TIME);
  await page.addInitScript((table) => { window.__fakeBridgeAnswers = table; }, answers);
  await page.goto(env.server.url);
  return new PageHandle(page, context, problems);
}

class PageHandle {
  constructor(page, context, problems) {
    this.page = page;
    this.context = context;
    this.problems = problems;
  }

  async calls(command) {
    const all = await this.page.evaluate(() => window.__fakeBridge.calls);
    return command ? all.filter((call) => call.command === command) : all;
  }

  async count(command) {
    return (await this.calls(command)).length;
  }

  answer(command, answer) {
    return this.page.evaluate(([c, a]) => window.__fakeBridge.answer(c, a), [command, answer]);
  }

  release(command, answer) {
    return this.page.evaluate(([c, a]) => window.__fakeBridge.release(c, a), [command, answer]);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
  }

  // Moves the fake clock, firing every timer that falls due on the way.
  tick(ms) {
    return this.page.clock.runFor(ms);
  }

  async now() {
    return this.page.evaluate(() => Date.now());
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  // Work the page starts on a click or a timer (a command's answer, the clipboard, the next
  // command) finishes a moment later, later still on a loaded machine: read again for a while
  // before calling a value wrong. Polled from node, so the page's fake clock plays no part.
  async #settle(read, expected, message) {
    const deadline = Date.now() + 10000;
    let actual = await read();
    while (actual !== expected && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      actual = await read();
    }
    assert.equal(actual, expected, message);
  }

  expectText(selector, expected, message) {
    const locator = this.page.locator(selector);
    return this.#settle(() => locator.textContent(), expected, message);
  }

  expectCount(command, expected, message) {
    return this.#settle(() => this.count(command), expected, message);
  }

  visible(selector) {
    return this.page.locator(selector).isVisible();
  }

  async hasClass(selector, name) {
    return this.page.locator(selector).evaluate((element, n) => element.classList.contains(n), name);
  }

  click(selector) {
    return this.page.click(selector);
  }

  // The window hidden or shown as the web view reports it to the page: its visibility state and
  // the "visibilitychange" event.
  setWindowHidden(hidden) {
    return this.page.evaluate((h) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  }

  // Ends the test: the page called only commands the program has, and nothing broke or was
  // refused by the content security policy.
  async close() {
    const unknown = (await this.calls()).filter((call) => call.command && !KNOWN.has(call.command));
    await this.context.close();
    assert.deepEqual(unknown, [], 'the page called a command the program does not have');
    assert.deepEqual(this.problems, [], 'the page logged errors');
  }
}

const KNOWN = new Set([
  'app_snapshot', 'diagnostics_text', 'open_logs_folder', 'start_pairing', 'poll_pairing', 'open_url',
  'sync_now', 'disconnect', 'rename_device', 'resume_sync', 'update_preferences', 'set_launch_at_login',
  'remove_font_from_catalog', 'set_font_favorite', 'set_sync_all_fonts', 'set_font_sync_selection',
  'list_projects', 'open_projects_folder', 'open_removed_projects', 'set_projects_sync',
  'check_for_updates', 'update_status', 'install_update', 'list_graphics', 'graphic_preview',
  'open_graphic', 'reveal_graphic', 'open_graphics_folder', 'open_removed_graphics',
  'restore_skipped_graphics', 'set_graphics_sync',
]);

// An application snapshot with all 34 keys: a connected, idle computer unless overridden.
export function snapshot(overrides = {}) {
  return {
    connected: true,
    deviceName: 'Studio workstation',
    platform: 'linux',
    appVersion: '0.3.0',
    serverUrl: 'https://zelvane.example',
    autoSync: true,
    syncAllFonts: false,
    launchAtLogin: true,
    syncing: false,
    syncPaused: false,
    connectionNotice: null,
    lastSyncAt: '2026-03-02T08:45:00Z',
    lastError: null,
    syncFailures: 0,
    retryAt: null,
    recentErrors: [],
    pendingWrites: [],
    changeFeedAvailable: true,
    remoteFontCount: 42,
    localFontCount: 57,
    managedFontCount: 12,
    managedFonts: [],
    entitlements: { tier: 'Velmor', maxFonts: 500, maxDesktopDevices: 3, maxFontFileBytes: 52428800, storageMB: 500 },
    adapters: [],
    localFonts: [],
    pendingPairing: null,
    syncGraphics: true,
    graphicsFolder: '/home/ada/Zelvane Graphics',
    remoteGraphicCount: 18,
    skippedGraphicCount: 0,
    removedGraphicCount: 0,
    syncProjects: true,
    projectsFolder: '/home/ada/Zelvane Projects',
    savedProjectCount: 3,
    ...overrides,
  };
}

export function disconnected(overrides = {}) {
  return snapshot({ connected: false, lastSyncAt: null, remoteFontCount: 0, managedFontCount: 0, ...overrides });
}

// A sentence carrying markup characters: it must reach the user as these exact characters.
export const MARKUP_SENTENCE = 'Zelvane said <img src=x onerror="document.title=1"> <b>no</b> & "retry" later.';
