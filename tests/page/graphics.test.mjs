// The Graphics view: the folder's graphics as tiles grouped by folder, their thumbnails, the
// status filters and search, opening and showing a graphic; and the graphics card of the Overview.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { MARKUP_SENTENCE, openPage, snapshot, startBrowser } from './harness.mjs';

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

// As list_graphics answers: sorted by folder (top level first), then name.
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
      'Snowflake | 2 KB | Waiting to upload',
      'Christmas tree | In your Graphics Library | Not on this computer | Deleted from this computer. Download skipped on the Overview page brings it back.',
      '# Shapes',
      `Copy | 2 KB | Not uploaded | ${MARKUP_SENTENCE}`,
      'Poster | 11.4 MB | Too large | Over the 10 MB limit for one graphic.',
      'Odd | 2 KB | something_new',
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
    assert.deepEqual(await shown(), ['Holiday/Snowflake.svg', 'Holiday/Tree.svg']);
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
    assert.equal(await p.text('#toast'), 'That graphic is no longer in the graphics folder.');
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
    assert.equal(await p.text('#toast'), 'Could not open the graphics folder: no file manager');
    await p.expectCount('list_graphics', 3);
    await p.close();
  });
});
