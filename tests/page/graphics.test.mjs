// The Graphics view: the folder's graphics as tiles grouped by folder, their thumbnails, the
// status filters and search, opening and showing a graphic; and the graphics card of the Overview.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { MARKUP_SENTENCE, openPage, snapshot, startBrowser } from './harness.mjs';
import { paintedPixels } from './pixels.mjs';

function item(path, status, overrides = {}) {
  const slash = path.lastIndexOf('/');
  const file = path.slice(slash + 1);
  return {
    path,
    name: file.replace(/\.svg$/i, ''),
    folder: slash < 0 ? null : path.slice(0, slash),
    sizeBytes: status === 'not_here' ? null : 2048,
    status,
    reason: null,
    ...overrides,
  };
}

// Grouped by folder as list_graphics answers; the view orders each folder by name itself.
const LIST = [
  item('Logo.svg', 'synced', { sizeBytes: 1048576 }),
  item('Star.svg', 'changed', { sizeBytes: 1048575 }),
  item('Holiday/Snowflake.svg', 'waiting'),
  item('Holiday/Tree.svg', 'not_here', { name: 'Christmas tree' }),
  item('Shapes/Copy.svg', 'held', { reason: MARKUP_SENTENCE }),
  item('Shapes/Poster.svg', 'too_large', { sizeBytes: 12000000, reason: 'Over the 10 MB limit for one graphic.' }),
  item('Shapes/Odd.svg', 'something_new'),
];

// A picture with a script inside: drawn as an image, the script must never run.
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><script>document.title="ran"</script>'
  + '<rect width="40" height="20" fill="#f16a18"/></svg>';

async function openGraphics(env, answers, options) {
  const p = await openPage(env, { app_snapshot: { value: snapshot() }, list_graphics: { value: LIST }, ...answers }, options);
  await p.click('.nav-item[data-view="graphics"]');
  await p.page.locator('#graphic-grid .graphic-tile').first().waitFor();
  return p;
}

function tileTexts(p) {
  return p.page.locator('#graphic-grid > *').evaluateAll((nodes) => nodes.map((node) => (node.tagName === 'H3'
    ? `# ${node.textContent}`
    : [...node.querySelectorAll('.graphic-body > *')].map((part) => part.textContent).join(' | '))));
}

describe('graphics view', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('shows the list grouped by folder with statuses, sizes, notes and counts', async () => {
    const p = await openGraphics(env, { graphic_preview: { value: null } });
    await p.expectCount('list_graphics', 1);
    assert.equal(await p.text('#graphics-page-summary'), '6 SVGs in /home/ada/Zelvane Graphics');
    assert.deepEqual(await tileTexts(p), [
      '# Top level',
      'Logo | 1.0 MB | Synced',
      'Star | 1024 KB | Edited here',
      '# Holiday',
      'Christmas tree | In your Graphics Library | Not on this computer | Deleted from this computer. Download skipped on the Overview page brings it back.',
      'Snowflake | 2 KB | Waiting to upload',
      '# Shapes',
      `Copy | 2 KB | Not uploaded | ${MARKUP_SENTENCE}`,
      'Odd | 2 KB | something_new',
      'Poster | 11.4 MB | Too large | Over the 10 MB limit for one graphic.',
    ]);
    // Texts from the service and the files are text, never markup.
    assert.equal(await p.page.locator('#graphic-grid img[src="x"], #graphic-grid b').count(), 0);
    assert.deepEqual(await p.page.locator('#graphic-filter button').evaluateAll((buttons) => buttons.map((b) => b.textContent)),
      ['All7', 'Synced1', 'Waiting to upload2', 'Needs a look2', 'Not on this computer1']);
    assert.equal(await p.page.locator('.graphic-tile .font-status.failed').count(), 2);
    assert.equal(await p.page.locator('.graphic-tile .font-status:not(.synced):not(.pending):not(.failed)').count(), 2);

    const absent = p.page.locator('.graphic-tile.absent');
    assert.equal(await absent.count(), 1);
    assert.equal(await absent.getAttribute('data-path'), 'Holiday/Tree.svg');
    assert.equal(await absent.locator('button').count(), 0);
    assert.equal(await absent.locator('.graphic-thumb').textContent(), 'SVG');
    assert.equal(await absent.locator('.graphic-actions').isVisible(), false);
    assert.equal(await p.page.locator('.graphic-tile:not(.absent) .graphic-actions button').count(), 12);
    assert.equal(await p.page.locator('.graphic-body strong').first().getAttribute('title'), 'Logo.svg');
    await p.close();
  });

  it('draws thumbnails as data-URL images, once per path and size, never for absent graphics', async () => {
    const p = await openGraphics(env, {
      graphic_preview: [{ value: SVG }, { value: null }, { error: 'Permission denied (os error 13)' }, { value: SVG }],
    }, { viewport: { width: 1120, height: 1600 } });
    const logo = p.page.locator('.graphic-tile[data-path="Logo.svg"] .graphic-thumb img');
    await logo.waitFor();
    assert.equal(await logo.getAttribute('src'), `data:image/svg+xml;charset=utf-8,${encodeURIComponent(SVG)}`);
    assert.equal(await logo.getAttribute('alt'), '');
    // Painted: the browser decoded the picture.
    await p.page.waitForFunction(() => document.querySelector('.graphic-tile[data-path="Logo.svg"] img').naturalWidth === 40);
    assert.notEqual(await p.page.title(), 'ran');
    await p.page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.command === 'graphic_preview').length >= 3);
    const asked = (await p.calls('graphic_preview')).map((call) => call.args.path);
    assert.equal(asked.includes('Holiday/Tree.svg'), false);
    assert.equal(new Set(asked).size, asked.length);
    assert.deepEqual((await p.calls('graphic_preview'))[0].args, { path: 'Logo.svg' });
    // A null answer and a failure leave the placeholder.
    assert.equal(await p.text('.graphic-tile[data-path="Star.svg"] .graphic-thumb'), 'SVG');
    assert.equal(await p.text('.graphic-tile[data-path="Holiday/Snowflake.svg"] .graphic-thumb'), 'SVG');

    // Searching renders again from the list: thumbnails come from the cache.
    const before = await p.count('graphic_preview');
    await p.page.fill('#graphic-search', 'logo');
    await logo.waitFor();
    await p.expectCount('graphic_preview', before);
    await p.expectCount('list_graphics', 1);
    await p.close();
  });

  it('filters by status group and searches names, folders and paths', async () => {
    const p = await openGraphics(env, { graphic_preview: { value: null } });
    const shown = () => p.page.locator('.graphic-tile').evaluateAll((tiles) => tiles.map((t) => t.dataset.path));
    await p.click('#graphic-filter [data-filter="attention"]');
    assert.deepEqual(await shown(), ['Shapes/Copy.svg', 'Shapes/Poster.svg']);
    assert.equal(await p.hasClass('#graphic-filter [data-filter="attention"]', 'active'), true);
    assert.equal(await p.hasClass('#graphic-filter [data-filter="all"]', 'active'), false);
    await p.click('#graphic-filter [data-filter="pending"]');
    assert.deepEqual(await shown(), ['Star.svg', 'Holiday/Snowflake.svg']);
    await p.click('#graphic-filter [data-filter="all"]');
    await p.page.fill('#graphic-search', '  HOLI ');
    assert.deepEqual(await shown(), ['Holiday/Tree.svg', 'Holiday/Snowflake.svg']);
    await p.page.fill('#graphic-search', 'christmas');
    assert.deepEqual(await shown(), ['Holiday/Tree.svg']);
    await p.click('#graphic-filter [data-filter="synced"]');
    assert.equal(await p.text('#graphic-grid'), 'No graphics match these filters.');
    await p.expectCount('list_graphics', 1);
    await p.close();
  });

  it('opens and shows a graphic by its path, and reloads the list after a failure', async () => {
    const p = await openGraphics(env, {
      graphic_preview: { value: null },
      open_graphic: [{ value: null }, { error: 'That graphic is no longer in the graphics folder.' }],
      reveal_graphic: { value: null },
    });
    const snowflake = p.page.locator('.graphic-tile[data-path="Holiday/Snowflake.svg"]');
    await snowflake.getByRole('button', { name: 'Open' }).click();
    await snowflake.getByRole('button', { name: 'Show in folder' }).click();
    assert.deepEqual((await p.calls('open_graphic')).map((c) => c.args), [{ path: 'Holiday/Snowflake.svg' }]);
    assert.deepEqual((await p.calls('reveal_graphic')).map((c) => c.args), [{ path: 'Holiday/Snowflake.svg' }]);
    assert.equal(await p.visible('#toast'), false);
    await p.expectCount('list_graphics', 1);

    await p.answer('list_graphics', { value: LIST.filter((entry) => entry.path !== 'Holiday/Snowflake.svg') });
    await snowflake.getByRole('button', { name: 'Open' }).click();
    await p.expectText('#toast', 'That graphic is no longer in the graphics folder.');
    assert.equal(await p.hasClass('#toast', 'error'), true);
    await p.page.locator('.graphic-tile[data-path="Holiday/Snowflake.svg"]').waitFor({ state: 'detached' });
    await p.expectCount('list_graphics', 2);
    await p.close();
  });

  it('reads the list again on Scan again and after state-changed, one load at a time', async () => {
    const p = await openGraphics(env, { graphic_preview: { value: null } });
    await p.answer('list_graphics', { hold: true });
    await p.click('#graphics-rescan');
    await p.click('#graphics-rescan');
    await p.emit('state-changed');
    await p.tick(200);
    await p.expectCount('list_graphics', 2);
    await p.release('list_graphics', { value: [] });
    assert.equal(await p.text('#graphic-grid'),
      'No SVGs in the graphics folder yet. Add one here or to your Graphics Library on the website.');
    assert.equal(await p.text('#graphics-page-summary'), '0 SVGs in /home/ada/Zelvane Graphics');
    await p.answer('list_graphics', { value: [LIST[0]] });
    await p.emit('state-changed');
    await p.tick(200);
    await p.page.locator('.graphic-tile').waitFor();
    assert.equal(await p.text('#graphics-page-summary'), '1 SVG in /home/ada/Zelvane Graphics');
    // Another view shown: a change reads the snapshot only.
    await p.click('.nav-item[data-view="overview"]');
    await p.emit('state-changed');
    await p.tick(200);
    await p.expectCount('list_graphics', 3);
    await p.close();
  });

  it('orders names naturally, and lets an empty state span the grid', async () => {
    // The program's order compares bytes: "Arrow 10" before "Arrow 2".
    const list = ['Arrow 1.svg', 'Arrow 10.svg', 'arrow 2.svg', 'Signs/Exit 12.svg', 'Signs/Exit 3.svg']
      .map((path) => item(path, 'synced'));
    const p = await openGraphics(env, { list_graphics: { value: list }, graphic_preview: { value: null } });
    assert.deepEqual(await tileTexts(p), ['# Top level', 'Arrow 1 | 2 KB | Synced', 'arrow 2 | 2 KB | Synced',
      'Arrow 10 | 2 KB | Synced', '# Signs', 'Exit 3 | 2 KB | Synced', 'Exit 12 | 2 KB | Synced']);
    await p.page.fill('#graphic-search', 'nothing like it');
    const width = (selector) => p.page.locator(selector).evaluate((node) => node.getBoundingClientRect().width);
    const grid = await width('#graphic-grid');
    assert.ok(grid > 600, `the grid is ${grid} px wide`);
    assert.equal(await width('#graphic-grid .font-empty'), grid, 'the empty state spans the grid');
    await p.close();
  });

  it('shows that the list is being read, and leaves the grid alone when a new read finds it unchanged', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot() }, list_graphics: { hold: true }, graphic_preview: { value: null } });
    await p.click('.nav-item[data-view="graphics"]');
    await p.expectText('#graphic-grid', 'Reading the graphics folder…');
    assert.equal(await p.page.getAttribute('#graphic-grid', 'aria-busy'), 'true');
    await p.release('list_graphics', { value: LIST });
    await p.page.locator('.graphic-tile').first().waitFor();
    assert.equal(await p.page.getAttribute('#graphic-grid', 'aria-busy'), 'false');
    assert.equal(await p.visible('#graphics-loading'), false);

    // A tile built once stays the same node while reads find the same list.
    await p.page.locator('.graphic-tile[data-path="Logo.svg"]').evaluate((tile) => { tile.dataset.mark = 'first'; });
    await p.answer('list_graphics', { hold: true });
    await p.emit('state-changed');
    await p.tick(200);
    await p.expectCount('list_graphics', 2);
    // Read again with a list on screen: the list stays and a line says it is being read.
    assert.equal(await p.visible('#graphics-loading'), true);
    assert.equal(await p.page.locator('.graphic-tile').count(), LIST.length);
    await p.release('list_graphics', { value: LIST });
    await p.page.locator('#graphics-loading').waitFor({ state: 'hidden' });
    assert.equal(await p.page.getAttribute('.graphic-tile[data-path="Logo.svg"]', 'data-mark'), 'first');

    await p.answer('list_graphics', { value: LIST.slice(1) });
    await p.click('#graphics-rescan');
    await p.page.locator('.graphic-tile[data-path="Logo.svg"]').waitFor({ state: 'detached' });
    await p.close();
  });

  // 5,000 graphics in 50 folders, each folder's names in order.
  const MANY = Array.from({ length: 5000 }, (_, i) => item(
    `Set ${String(Math.floor(i / 100)).padStart(2, '0')}/Shape ${String(i).padStart(4, '0')}.svg`, 'synced'));
  const LAST = 'Set 49/Shape 4999.svg';

  // Counts the tiles the page builds from now on.
  function countBuiltTiles(p) {
    return p.page.evaluate(() => {
      window.__builtTiles = 0;
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) if (node.classList?.contains('graphic-tile')) window.__builtTiles += 1;
        }
      }).observe(document.getElementById('graphic-grid'), { childList: true });
    });
  }
  const builtTiles = (p) => p.page.evaluate(() => window.__builtTiles);
  const tileCount = (p) => p.page.locator('.graphic-tile').count();
  const pillColour = (p, path) => p.page.locator(`.graphic-tile[data-path="${path}"] .font-status`)
    .evaluate((pill) => getComputedStyle(pill).backgroundColor);

  it('keeps only the rows near the view in the document and reaches the end in one jump', async () => {
    const p = await openGraphics(env, { list_graphics: { value: MANY }, graphic_preview: { value: null } });
    const first = await tileCount(p);
    assert.ok(first > 0 && first < 120, `${first} tiles at first`);
    assert.equal(await p.text('#graphic-filter [data-filter="all"] span'), '5000');
    // The grid is as tall as all its rows: the scrollbar shows the whole list.
    const height = await p.page.locator('#graphic-grid').evaluate((grid) => grid.getBoundingClientRect().height);
    assert.ok(height > 5000 / 5 * 262, `the grid is ${height} px high`);

    // The End key from a focused tile: the last graphic is drawn, without building the tiles between.
    await countBuiltTiles(p);
    await p.page.locator('.graphic-tile button').first().focus();
    await p.page.keyboard.press('End');
    const last = p.page.locator(`.graphic-tile[data-path="${LAST}"]`);
    await last.waitFor();
    // (The key scrolls smoothly: a few frames on the way draw their rows too.)
    assert.ok(await builtTiles(p) < 600, `${await builtTiles(p)} tiles built on the way`);
    assert.ok(await tileCount(p) < 150, `${await tileCount(p)} tiles in the document`);
    // The focused tile left the document: the focus stays in the grid, not on the page's body.
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'graphic-grid');
    assert.equal(await p.page.evaluate(() => window.innerHeight + window.scrollY >= document.body.scrollHeight - 1), true);
    // Painted: the last tile's green pill is on the screen.
    const pill = `.graphic-tile[data-path="${LAST}"] .font-status`;
    assert.ok(await paintedPixels(p.page, pill, await pillColour(p, LAST), 4) > 50, 'the last pill is painted');
    assert.equal(await p.text(`${pill}`), 'Synced');

    // A search from the end finds the last graphics, and clearing it draws the rows in view.
    await p.page.fill('#graphic-search', 'Shape 4998');
    assert.deepEqual(await p.page.locator('.graphic-tile').evaluateAll((tiles) => tiles.map((t) => t.dataset.path)),
      ['Set 49/Shape 4998.svg']);
    await p.page.fill('#graphic-search', '');
    await p.page.locator('.graphic-tile').first().waitFor();
    assert.ok(await tileCount(p) < 150);

    // The scrollbar dragged to the end: the same single jump.
    await p.page.evaluate(() => window.scrollTo(0, 0));
    await p.page.locator('.graphic-tile[data-path="Set 00/Shape 0000.svg"]').waitFor();
    await p.page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await last.waitFor();
    assert.ok(await tileCount(p) < 150);

    // Leaving takes the rows out of the document; coming back draws the top again.
    await p.click('.nav-item[data-view="overview"]');
    assert.equal(await tileCount(p), 0);
    await p.click('.nav-item[data-view="graphics"]');
    await p.page.locator('.graphic-tile[data-path="Set 00/Shape 0000.svg"]').waitFor();
    await p.expectCount('list_graphics', 2);
    await p.close();
  });

  it('draws a changed status in place, keeping the scroll position and the focus', async () => {
    const p = await openGraphics(env, { list_graphics: { value: MANY }, graphic_preview: { value: null } });
    await p.page.evaluate(() => window.scrollTo(0, 60000));
    // The rows there are drawn with the next frame (read from node: the page's clock is paused).
    const inView = () => p.page.evaluate(() => [...document.querySelectorAll('.graphic-tile')]
      .find((t) => t.getBoundingClientRect().top > 100 && t.getBoundingClientRect().bottom <= innerHeight)?.dataset.path);
    let target = await inView();
    for (let tries = 0; !target && tries < 200; tries += 1) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      target = await inView();
    }
    assert.ok(target, 'a tile is in view');
    const tile = p.page.locator(`.graphic-tile[data-path="${target}"]`);
    const other = p.page.locator('.graphic-tile').first();
    await other.evaluate((node) => { node.dataset.mark = 'kept'; });
    await tile.getByRole('button', { name: 'Show in folder' }).focus();
    const pill = `.graphic-tile[data-path="${target}"] .font-status`;
    const green = await pillColour(p, target);
    assert.ok(await paintedPixels(p.page, pill, green, 4) > 50);

    await p.answer('list_graphics', { value: MANY.map((entry) => (entry.path === target ? { ...entry, status: 'changed' } : entry)) });
    await p.emit('state-changed');
    await p.tick(200);
    await p.expectText(pill, 'Edited here');
    assert.equal(await p.page.evaluate(() => window.scrollY), 60000);
    assert.equal(await p.page.evaluate(() => document.activeElement.textContent), 'Show in folder');
    assert.equal(await p.page.evaluate(() => document.activeElement.closest('.graphic-tile').dataset.path), target);
    assert.equal(await other.getAttribute('data-mark'), 'kept', 'the unchanged tiles stay');
    // Painted: the pill turned from green to orange where it was.
    const orange = await pillColour(p, target);
    assert.notEqual(orange, green);
    assert.ok(await paintedPixels(p.page, pill, orange, 4) > 50, 'the new pill is painted');
    assert.equal(await paintedPixels(p.page, pill, green, 4), 0);
    await p.close();
  });

  it('lists the graphics deleted here under Not on this computer and brings one back', async () => {
    const skipped = (path, id) => item(path, 'not_here', { id });
    const moon = skipped('Night/Moon.svg', '3f2c7a3e-8d1b-4c55-9d61-0a3c5f1e2b44');
    const sun = skipped('Sun.svg', '9b1d6c2e-4f3a-4e8b-8c7d-2e5f6a7b8c9d');
    const p = await openGraphics(env, {
      list_graphics: [{ value: [LIST[0], moon, sun] }, { value: [LIST[0], sun] }],
      restore_skipped_graphics: { value: 1 },
      graphic_preview: { value: null },
    });
    await p.click('#graphic-filter [data-filter="not_here"]');
    assert.equal(await p.text('#graphic-filter [data-filter="not_here"] span'), '2');
    assert.deepEqual(await tileTexts(p), [
      '# Top level', 'Sun | In your Graphics Library | Not on this computer | Deleted from this computer. Download again brings it back.',
      '# Night', 'Moon | In your Graphics Library | Not on this computer | Deleted from this computer. Download again brings it back.',
    ]);
    await p.page.getByRole('button', { name: 'Download Moon again' }).click();
    await p.expectText('#toast', 'Downloading Moon again.');
    assert.deepEqual((await p.calls('restore_skipped_graphics')).map((call) => call.args), [{ id: moon.id }]);
    await p.page.locator('.graphic-tile[data-path="Night/Moon.svg"]').waitFor({ state: 'detached' });
    assert.equal(await p.text('#graphic-filter [data-filter="not_here"] span'), '1');
    assert.equal(await p.page.locator('.graphic-tile.absent .graphic-thumb').textContent(), 'SVG');
    assert.deepEqual((await p.calls('graphic_preview')).map((call) => call.args.path).filter((path) => path !== 'Logo.svg'), []);
    await p.close();
  });

  it('shows why the list could not be read, and the switched-off summary', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: snapshot({ syncGraphics: false, graphicsFolder: '' }) },
      list_graphics: [{ error: MARKUP_SENTENCE }, { value: [LIST[0]] }],
      graphic_preview: { value: null },
      open_graphics_folder: { error: 'Could not open the graphics folder: no file manager' },
    });
    await p.click('.nav-item[data-view="graphics"]');
    await p.page.locator('#graphic-grid .font-empty').waitFor();
    assert.equal(await p.text('#graphic-grid'), `Could not read the graphics folder: ${MARKUP_SENTENCE}`);
    await p.click('#graphics-rescan');
    await p.page.locator('.graphic-tile').waitFor();
    assert.equal(await p.text('#graphics-page-summary'), 'Graphics sync is off for this computer. Turn it on in Settings.');
    assert.equal(await p.visible('#graphics-page-open'), false);

    await p.answer('app_snapshot', { value: snapshot({ graphicsFolder: '' }) });
    await p.emit('state-changed');
    await p.tick(200);
    await p.page.waitForFunction(() => !document.getElementById('graphics-page-open').hidden);
    assert.equal(await p.text('#graphics-page-summary'), '1 SVG in your graphics folder');
    await p.click('#graphics-page-open');
    await p.expectText('#toast', 'Could not open the graphics folder: no file manager');
    await p.expectCount('list_graphics', 3);
    await p.close();
  });
});
