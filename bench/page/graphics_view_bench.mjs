// The Graphics view with many graphics against few, side by side in one run, in the page tests'
// browser (Debian's Chromium headless shell), server and fake bridge (tests/page). Run by hand:
//
//   node bench/page/graphics_view_bench.mjs [rounds]
//
// For each size (300 and 5,000 graphics) and each action, the time from the action until the
// page's work and the layout it causes are done ("work"), and until the next frame has been
// painted as well ("painted"); medians over the rounds. The sizes alternate within every round,
// so both meet the same machine. A round is a visit as a user makes it: switching into the view
// when the list read there differs from the one shown before (it is drawn anew), scrolling to the
// end (the scrollbar dragged down: one jump), searching there for the last graphic, clearing the
// search, scrolling to the end again and leaving for the Overview; then the same switch with the
// list unchanged, and leaving from the top. After each round, with garbage collected, the page's
// script heap and its documents' nodes: they must not grow from visit to visit.
import { startBrowser } from '../../tests/page/harness.mjs';
import { snapshot } from '../../tests/page/harness.mjs';

const SIZES = [300, 5000];
const ROUNDS = Number(process.argv[2]) || 9;
const STATUSES = ['synced', 'synced', 'synced', 'changed', 'waiting', 'not_here'];
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><circle cx="20" cy="20" r="15" fill="#f16a18"/></svg>';

function graphics(count) {
  return Array.from({ length: count }, (_, i) => {
    const status = STATUSES[i % STATUSES.length];
    const folder = `Collection ${String(Math.floor(i / 100)).padStart(2, '0')}`;
    return {
      path: `${folder}/Shape ${i}.svg`, name: `Shape ${i}`, folder, status, reason: null,
      sizeBytes: status === 'not_here' ? null : 2048 + i,
    };
  }).sort((a, b) => (a.folder === b.folder ? (a.name < b.name ? -1 : 1) : (a.folder < b.folder ? -1 : 1)));
}

// Runs in the page: the action, then the page's own work (the fake bridge answers at once, so a
// task later the list is in; a scroll is handled in the next frame, before its animation
// callbacks), a forced layout, and then a painted frame.
async function timed(page, action, text = '') {
  return page.evaluate(async ([kind, query]) => {
    const task = () => new Promise((resolve) => setTimeout(resolve, 0));
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const start = performance.now();
    if (kind === 'enter' || kind === 'enterChanged') document.querySelector('.nav-item[data-view="graphics"]').click();
    if (kind === 'leave') document.querySelector('.nav-item[data-view="overview"]').click();
    if (kind === 'clear' || kind === 'search') {
      const search = document.getElementById('graphic-search');
      search.value = query;
      search.dispatchEvent(new Event('input', { bubbles: true }));
    }
    if (kind === 'end') {
      window.scrollTo(0, document.documentElement.scrollHeight);
      await nextFrame();
    } else {
      await task();
      await task();
    }
    void document.body.getBoundingClientRect().height;
    const work = performance.now() - start;
    await frame();
    return { work, painted: performance.now() - start };
  }, [action, text]);
}

// The script heap and the document's nodes after a full garbage collection.
async function heap(session) {
  await session.send('HeapProfiler.collectGarbage');
  const { metrics } = await session.send('Performance.getMetrics');
  const value = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  return { heapMiB: value('JSHeapUsedSize') / 1048576, nodes: value('Nodes') };
}

async function search(page, text) {
  await page.fill('#graphic-search', text);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const ACTIONS = {
  enterChanged: 'switch in, new list',
  end: 'scroll to the end',
  search: 'search at the end',
  clear: 'clear search',
  leaveEnd: 'leave from the end',
  enter: 'switch in, same list',
  leave: 'leave from the top',
};

const env = await startBrowser();
const pages = new Map();
const sessions = new Map();
try {
  for (const size of SIZES) {
    const context = await env.browser.newContext({ locale: 'en-US', timezoneId: 'UTC', viewport: { width: 1120, height: 760 } });
    const page = await context.newPage();
    const answers = {
      app_snapshot: { value: snapshot() }, list_graphics: { value: graphics(size) }, graphic_preview: { value: SVG },
      update_status: { value: { enabled: false, currentVersion: '0.3.0', checking: false, installing: false } },
    };
    await page.addInitScript((table) => { window.__fakeBridgeAnswers = table; }, answers);
    await page.goto(env.server.url);
    await page.locator('#app-view:not([hidden])').waitFor();
    pages.set(size, page);
    const session = await context.newCDPSession(page);
    await session.send('Performance.enable');
    sessions.set(size, session);
  }
  const results = new Map(SIZES.map((size) => [size, Object.fromEntries(Object.keys(ACTIONS).map((a) => [a, []]))]));
  const heaps = new Map(SIZES.map((size) => [size, []]));
  for (let round = 0; round < ROUNDS + 1; round += 1) {
    for (const size of SIZES) {
      const page = pages.get(size);
      // Another list than the one shown: the next switch reads and draws it.
      await page.evaluate((r) => {
        const list = window.__fakeBridgeAnswers.list_graphics.value.map((item, i) => (i === 0 ? { ...item, name: `First ${r}` } : item));
        window.__fakeBridge.answer('list_graphics', { value: list });
      }, round);
      const took = {};
      took.enterChanged = await timed(page, 'enterChanged');
      await page.waitForTimeout(300);  // thumbnails in view load
      took.end = await timed(page, 'end');
      await page.waitForTimeout(300);
      took.search = await timed(page, 'search', `Shape ${size - 1}`);
      await page.waitForTimeout(100);
      took.clear = await timed(page, 'clear');
      await page.waitForTimeout(300);
      await timed(page, 'end');
      await page.waitForTimeout(300);
      took.leaveEnd = await timed(page, 'leave');
      await page.waitForTimeout(100);
      took.enter = await timed(page, 'enter');
      await page.waitForTimeout(300);
      took.leave = await timed(page, 'leave');
      await page.waitForTimeout(100);
      heaps.get(size).push(await heap(sessions.get(size)));
      if (round === 0) continue;  // the first round warms the page up
      for (const action of Object.keys(ACTIONS)) results.get(size)[action].push(took[action]);
    }
  }
  const [few, many] = SIZES;
  console.log(`rounds: ${ROUNDS}; medians in ms`);
  console.log('action                measure   ' + SIZES.map((s) => `${s} graphics`.padStart(14)).join('') + '     ratio');
  for (const [action, name] of Object.entries(ACTIONS)) {
    for (const measure of ['work', 'painted']) {
      const a = median(results.get(few)[action].map((r) => r[measure]));
      const b = median(results.get(many)[action].map((r) => r[measure]));
      console.log(`${name.padEnd(22)}${measure.padEnd(10)}${a.toFixed(1).padStart(14)}${b.toFixed(1).padStart(14)}${(b / a).toFixed(2).padStart(10)}x`);
    }
  }
  console.log('after each visit (garbage collected): script heap MiB / document nodes');
  for (const size of SIZES) {
    console.log(`${String(size).padStart(5)} graphics: ${heaps.get(size).map((h) => `${h.heapMiB.toFixed(1)}/${h.nodes}`).join('  ')}`);
  }
} finally {
  await env.close();
}
