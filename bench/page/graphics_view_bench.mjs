// The Graphics view with many graphics against few, side by side in one run, in the page tests'
// browser (Debian's Chromium headless shell), server and fake bridge (tests/page). Run by hand:
//
//   node bench/page/graphics_view_bench.mjs [rounds]
//
// For each size (300 and 5,000 graphics) and each action, the time from the action until the
// page's work and the layout it causes are done ("work"), and until the next frame has been
// painted as well ("painted"); medians over the rounds. The sizes alternate within every round,
// so both meet the same machine. Actions: switching into the view when the list read there
// differs from the one shown before (it is drawn anew) and when it is the same, leaving the view
// for the Overview, and clearing a search that showed one graphic.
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
// task later the list is in), a forced layout, and then a painted frame.
async function timed(page, action) {
  return page.evaluate(async (kind) => {
    const task = () => new Promise((resolve) => setTimeout(resolve, 0));
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const start = performance.now();
    if (kind === 'enter' || kind === 'enterChanged') document.querySelector('.nav-item[data-view="graphics"]').click();
    if (kind === 'leave') document.querySelector('.nav-item[data-view="overview"]').click();
    if (kind === 'clear') {
      const search = document.getElementById('graphic-search');
      search.value = '';
      search.dispatchEvent(new Event('input', { bubbles: true }));
    }
    await task();
    await task();
    void document.body.getBoundingClientRect().height;
    const work = performance.now() - start;
    await frame();
    return { work, painted: performance.now() - start };
  }, action);
}

async function search(page, text) {
  await page.fill('#graphic-search', text);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const env = await startBrowser();
const pages = new Map();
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
  }
  const results = new Map(SIZES.map((size) => [size, { enterChanged: [], enter: [], leave: [], clear: [] }]));
  for (let round = 0; round < ROUNDS + 1; round += 1) {
    for (const size of SIZES) {
      const page = pages.get(size);
      // Another list than the one shown: the next switch reads and draws it.
      await page.evaluate((r) => {
        const list = window.__fakeBridgeAnswers.list_graphics.value.map((item, i) => (i === 0 ? { ...item, name: `First ${r}` } : item));
        window.__fakeBridge.answer('list_graphics', { value: list });
      }, round);
      const enterChanged = await timed(page, 'enterChanged');
      await page.waitForTimeout(300);
      await timed(page, 'leave');
      await page.waitForTimeout(100);
      const enter = await timed(page, 'enter');
      await page.waitForTimeout(300);  // thumbnails in view load
      await search(page, `Shape ${size - 1}`);
      await page.waitForTimeout(100);
      const clear = await timed(page, 'clear');
      await page.waitForTimeout(300);
      const leave = await timed(page, 'leave');
      await page.waitForTimeout(100);
      if (round === 0) continue;  // the first round warms the page up
      const r = results.get(size);
      r.enterChanged.push(enterChanged);
      r.enter.push(enter);
      r.clear.push(clear);
      r.leave.push(leave);
    }
  }
  const [few, many] = SIZES;
  console.log(`rounds: ${ROUNDS}; medians in ms`);
  console.log('action                measure   ' + SIZES.map((s) => `${s} graphics`.padStart(14)).join('') + '     ratio');
  for (const action of ['enterChanged', 'enter', 'leave', 'clear']) {
    for (const measure of ['work', 'painted']) {
      const a = median(results.get(few)[action].map((r) => r[measure]));
      const b = median(results.get(many)[action].map((r) => r[measure]));
      const name = { enterChanged: 'switch in, new list', enter: 'switch in, same list', leave: 'leave view', clear: 'clear search' }[action];
      console.log(`${name.padEnd(22)}${measure.padEnd(10)}${a.toFixed(1).padStart(14)}${b.toFixed(1).padStart(14)}${(b / a).toFixed(2).padStart(10)}x`);
    }
  }
} finally {
  await env.close();
}
