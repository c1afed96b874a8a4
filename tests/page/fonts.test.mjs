// The Fonts view: states, labels and order of the fonts, the filters, choosing fonts (one by one
// or all), favourites, removal from the catalog and the fonts Zelvane installed here.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import { counts, font, openFonts, rows, sha } from './fonts-fixture.mjs';
import { MARKUP_SENTENCE, openPage, snapshot, startBrowser } from './harness.mjs';

function managed(name, fields = {}) {
  return {
    fontId: crypto.randomUUID(), sha256: sha(name), fileName: `${name}.ttf`, familyName: name, styleName: 'Bold',
    familyNames: [name], sizeBytes: 4096, installedAt: '2026-03-01T10:00:00Z', missing: false, inCatalog: true, ...fields,
  };
}

const LOCAL = [
  font('Zeta', { inZvn: true, selectedForSync: true, favorite: true }),
  font('alpha', { selectedForSync: true }),
  font('Émile'),
  font('Brand <b>Sans</b>', { fileName: '<i>brand</i>.otf' }),
  font('Set', {
    format: 'ttc', faceCount: 3, sizeBytes: 250000, inZvn: true, selectedForSync: true,
    familyNames: ['Set One', 'Set Two', 'Set Three', 'Set Four'],
  }),
  font('Tiny', { familyName: null, fullName: null, fileName: 'tiny.ttf', styleName: null, sizeBytes: 10 }),
];

describe('fonts', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('lists every font with its state, name and file facts, as text', async () => {
    const p = await openFonts(env, {
      app_snapshot: { value: snapshot({ localFonts: LOCAL, remoteFontCount: 40, entitlements: { maxFonts: 50, tier: 'Velmor' } }) },
    });
    assert.deepEqual(await rows(p), [
      { title: 'Set', subtitle: 'Set One, Set Two, Set Three… (3 faces)', facts: 'TTC · 3 faces · 244 KB', pill: 'synced:In catalog', box: 'ticked disabled', remove: true, selected: true },
      { title: 'Zeta', subtitle: 'Regular · Zeta.otf', facts: 'OTF · 20 KB', pill: 'synced:In catalog', box: 'ticked disabled', remove: true, selected: true },
      { title: 'alpha', subtitle: 'Regular · alpha.otf', facts: 'OTF · 20 KB', pill: 'pending:Selected', box: 'ticked', remove: false, selected: true },
      { title: 'Brand <b>Sans</b>', subtitle: 'Regular · <i>brand</i>.otf', facts: 'OTF · 20 KB', pill: ':Local only', box: 'empty', remove: false, selected: false },
      { title: 'Émile', subtitle: 'Regular · Émile.otf', facts: 'OTF · 20 KB', pill: ':Local only', box: 'empty', remove: false, selected: false },
      { title: 'tiny.ttf', subtitle: 'tiny.ttf', facts: 'OTF · 1 KB', pill: ':Local only', box: 'empty', remove: false, selected: false },
    ]);
    assert.equal(await p.page.locator('#view-fonts b, #view-fonts i').count(), 0);
    assert.deepEqual(await counts(p), { all: '6', catalog: '2', pending: '1', failed: '0', local: '3' });
    await p.expectText('#favorite-count', '1');
    await p.expectText('#font-selection-summary', '40 in Zelvane · 1 waiting to upload · 50 Velmor plan limit');
    await p.expectText('#font-selection-hint', 'Checked fonts upload automatically.');
    assert.equal(await p.page.locator('#font-meter-fill').evaluate((e) => e.style.width), '82%');
    assert.equal(await p.page.locator('.font-row[data-sha] .font-select').first().getAttribute('title'),
      'Already in your online catalog. Use Remove from catalog to take it out.');
    await p.close();
  });

  it('keeps the meter within the plan and empty without one', async () => {
    const cases = [
      { entitlements: { maxFonts: 0, tier: 'Free' }, remote: 3, width: '0%' },
      { entitlements: { maxFonts: 2, tier: 'Velmor' }, remote: 5, width: '100%' },
    ];
    for (const c of cases) {
      const p = await openFonts(env, { app_snapshot: { value: snapshot({ localFonts: LOCAL, remoteFontCount: c.remote, entitlements: c.entitlements, syncAllFonts: true }) } });
      assert.equal(await p.page.locator('#font-meter-fill').evaluate((e) => e.style.width), c.width);
      assert.equal(await p.page.locator('#sync-all-fonts').isChecked(), true);
      await p.expectText('#font-selection-hint', 'Every font here uploads automatically, including new ones. Uncheck a font to leave it out.');
      await p.close();
    }
  });

  it('filters by search, favourites and status, with an empty state for each reason', async () => {
    const p = await openFonts(env, {
      app_snapshot: { value: snapshot({ localFonts: LOCAL, managedFonts: [managed('Mono'), managed('Serif')] }) },
    });
    const titles = () => p.page.locator('#font-list .font-row-title').allTextContents();
    await p.page.fill('#font-search', '  SET TWO ');
    assert.deepEqual(await titles(), ['Set']);
    assert.equal(await p.visible('#managed-fonts-section'), true);
    assert.equal(await p.page.locator('#managed-font-list .font-row').count(), 0);
    await p.page.fill('#font-search', 'emile');
    assert.deepEqual(await titles(), [], 'the search is not accent-blind');
    await p.expectText('#font-list', 'No fonts match these filters.');
    await p.page.fill('#font-search', 'SERIF');
    assert.deepEqual(await p.page.locator('#managed-font-list .font-row-title').allTextContents(), ['Serif']);
    await p.page.fill('#font-search', '');

    await p.click('#favorites-filter');
    assert.equal(await p.page.getAttribute('#favorites-filter', 'aria-pressed'), 'true');
    assert.deepEqual(await titles(), ['Zeta']);
    assert.equal(await p.visible('#managed-fonts-section'), false);
    await p.click('#favorites-filter');

    await p.click('#status-filter [data-filter="local"]');
    assert.deepEqual(await titles(), ['Brand <b>Sans</b>', 'Émile', 'tiny.ttf']);
    assert.deepEqual(await p.page.locator('#status-filter .active').evaluateAll((b) => b.map((e) => e.dataset.filter)), ['local']);
    await p.click('#status-filter [data-filter="failed"]');
    await p.expectText('#font-list', 'No fonts match these filters.');

    // The filters outlive a new snapshot; a computer without fonts says so under any filter.
    await p.answer('app_snapshot', { value: snapshot({ localFonts: [] }) });
    await p.click('#scan-button');
    await p.expectText('#font-list', 'No user-installed fonts were found.');
    assert.equal(await p.visible('#managed-fonts-section'), false);
    await p.close();
  });

  it('names each row control after its font, and keeps the focus on a toggled row', async () => {
    const bold = font('DejaVu Sans Bold', { familyName: 'DejaVu Sans', fullName: 'DejaVu Sans Bold', styleName: 'Bold' });
    const plain = font('DejaVu Sans', { fullName: null, styleName: 'Book' });
    const list = [bold, plain, font('Zeta', { inZvn: true, selectedForSync: true })];
    const p = await openFonts(env, {
      app_snapshot: [{ value: snapshot({ localFonts: list }) },
        { value: snapshot({ localFonts: [{ ...bold, selectedForSync: true }, plain, list[2]] }) }],
      set_font_sync_selection: { value: { selectedCount: 1, maxFonts: 500 } },
    });
    const row = p.page.locator(`.font-row[data-sha="${sha('DejaVu Sans Bold')}"]`);
    assert.equal(await row.locator('.favorite-button').getAttribute('aria-label'), 'Add DejaVu Sans Bold to favourites');
    assert.equal(await p.page.locator(`.font-row[data-sha="${sha('DejaVu Sans')}"] .font-select`).getAttribute('aria-label'),
      'Add DejaVu Sans Book to Zelvane');
    assert.equal(await p.page.getByRole('button', { name: 'Remove Zeta Regular from catalog' }).count(), 1);

    await row.evaluate((node) => { node.dataset.mark = 'old'; });
    await p.page.getByRole('checkbox', { name: 'Add DejaVu Sans Bold to Zelvane' }).click();
    await p.expectText('#toast', 'DejaVu Sans will be added in a few seconds.');
    await p.page.waitForFunction((s) => document.querySelector(`.font-row[data-sha="${s}"] .font-status`).textContent === 'Selected',
      sha('DejaVu Sans Bold'));
    // The list was rebuilt, and the new row's box has the focus.
    assert.equal(await row.getAttribute('data-mark'), null);
    assert.equal(await p.page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Add DejaVu Sans Bold to Zelvane');
    await p.close();
  });

  it('keeps long names readable in the smallest window', async () => {
    const long = font('Extra Condensed Display Grotesque', { selectedForSync: true, inZvn: true });
    const p = await openPage(env, { app_snapshot: { value: snapshot({ localFonts: [long, font('Émile')] }) } },
      { viewport: { width: 760, height: 620 } });
    await p.click('.nav-item[data-view="fonts"]');
    await p.page.locator('.font-row').first().waitFor();
    const layout = await p.page.locator('#font-list .font-row').evaluateAll((list) => list.map((row) => {
      const title = row.querySelector('.font-row-title');
      return { cut: title.scrollWidth > title.clientWidth, title: title.getBoundingClientRect(),
        meta: row.querySelector('.font-meta').getBoundingClientRect(), row: row.getBoundingClientRect() };
    }));
    for (const row of layout) {
      assert.equal(row.cut, false, 'the name is cut');
      assert.ok(row.meta.top >= row.title.bottom, 'the file facts and the button sit below the name');
      assert.ok(row.meta.right <= row.row.right, 'the row holds its button');
    }
    await p.close();
  });

  it('chooses a font and shows a plan-limit refusal unchanged', async () => {
    const refusal = 'Your Velmor plan can keep up to 50 fonts in Zelvane. Uncheck another pending font or remove one from your online catalog first.';
    const p = await openFonts(env, {
      app_snapshot: { value: snapshot({ localFonts: LOCAL }) },
      set_font_sync_selection: [{ value: { selectedCount: 2, maxFonts: 50 } }, { value: { selectedCount: 1, maxFonts: 50 } }, { error: refusal }],
    });
    const box = (name) => p.page.locator(`.font-row[data-sha="${sha(name)}"] .font-select`);
    await box('Émile').click();
    await p.expectText('#toast', 'Émile will be added in a few seconds.');
    await box('alpha').click();
    await p.expectText('#toast', 'alpha will stay local.');

    const reads = await p.count('app_snapshot');
    await box('Brand <b>Sans</b>').click();
    await p.expectText('#toast', refusal);
    assert.equal(await p.hasClass('#toast', 'error'), true);
    assert.equal(await box('Brand <b>Sans</b>').isChecked(), false);
    assert.equal(await box('Brand <b>Sans</b>').isEnabled(), true);
    await p.expectCount('app_snapshot', reads + 1);
    assert.deepEqual((await p.calls('set_font_sync_selection')).map((c) => c.args), [
      { sha256: sha('Émile'), selected: true }, { sha256: sha('alpha'), selected: false },
      { sha256: sha('Brand <b>Sans</b>'), selected: true },
    ]);
    await p.close();
  });

  it('marks favourites from the snapshot the row was built from', async () => {
    const p = await openFonts(env, {
      app_snapshot: { value: snapshot({ localFonts: LOCAL }) },
      set_font_favorite: [{ value: { favorite: false, favoriteCount: 0 } }, { error: 'That local font is no longer available. Scan again and retry.' }],
    });
    const star = (name) => p.page.locator(`.font-row[data-sha="${sha(name)}"] .favorite-button`);
    assert.equal(await star('Zeta').getAttribute('aria-label'), 'Remove Zeta Regular from favourites');
    assert.equal(await star('alpha').getAttribute('aria-pressed'), 'false');
    await star('Zeta').click();
    const reads = await p.count('app_snapshot');
    await star('alpha').click();
    await p.expectText('#toast', 'That local font is no longer available. Scan again and retry.');
    await p.expectCount('app_snapshot', reads, 'a failed favourite reads nothing again');
    assert.deepEqual((await p.calls('set_font_favorite')).map((c) => c.args),
      [{ sha256: sha('Zeta'), favorite: false }, { sha256: sha('alpha'), favorite: true }]);
    await p.close();
  });

  it('asks before syncing all fonts, never before stopping', async () => {
    const p = await openFonts(env, {
      app_snapshot: { value: snapshot({ localFonts: LOCAL }) },
      set_sync_all_fonts: [{ value: { syncAllFonts: true } }, { value: { syncAllFonts: false } }, { error: MARKUP_SENTENCE }],
    });
    await p.click('#sync-all-fonts');
    await p.expectText('#confirm-title', 'Sync all fonts?');
    assert.equal(await p.page.locator('#confirm-message').innerText(),
      'Every user-installed font on this computer will be added to Zelvane, including fonts you add later.\n\nOnly do this for fonts whose licenses allow copying them to your other computers. Your plan\'s font and storage limits still apply, and you can uncheck any font to leave it out.');
    await p.expectText('#confirm-accept', 'Sync all fonts');
    await p.click('#confirm-cancel');
    assert.equal(await p.page.locator('#sync-all-fonts').isChecked(), false);
    await p.expectCount('set_sync_all_fonts', 0);

    await p.click('#sync-all-fonts');
    await p.click('#confirm-accept');
    await p.expectText('#toast', 'All fonts will be added to Zelvane.');
    await p.answer('app_snapshot', { value: snapshot({ localFonts: LOCAL, syncAllFonts: true }) });
    await p.click('#scan-button');
    await p.click('#sync-all-fonts');
    assert.equal(await p.visible('#confirm-dialog'), false);
    await p.expectText('#toast', 'Only checked fonts will be added from now on.');
    await p.click('#sync-all-fonts');
    await p.expectText('#toast', MARKUP_SENTENCE);
    assert.equal(await p.page.locator('#sync-all-fonts').isChecked(), true, 'the stored state is shown again');
    assert.deepEqual((await p.calls('set_sync_all_fonts')).map((c) => c.args), [{ enabled: true }, { enabled: false }, { enabled: false }]);
    await p.close();
  });

  it('removes a font from the catalog after asking, worded for where it lives', async () => {
    const p = await openFonts(env, {
      app_snapshot: { value: snapshot({ localFonts: LOCAL, managedFonts: [managed('Mono', { familyName: null, fileName: 'mono.ttf' })] }) },
      remove_font_from_catalog: [{ value: { pendingCleanup: true, message: 'queued' } }, { value: { pendingCleanup: false, message: null } }],
    });
    await p.click(`.font-row[data-sha="${sha('Zeta')}"] .remove-button`);
    await p.expectText('#confirm-title', 'Remove "Zeta" from your online catalog?');
    await p.expectText('#confirm-message', 'Your other computers will drop their copies on their next sync. The file on this computer stays.');
    await p.expectText('#confirm-accept', 'Remove');
    await p.page.keyboard.press('Escape');
    await p.expectCount('remove_font_from_catalog', 0);

    await p.click(`.font-row[data-sha="${sha('Zeta')}"] .remove-button`);
    await p.click('#confirm-accept');
    await p.expectText('#toast', 'Zeta was removed from your catalog. Its storage cleanup is still pending and will finish automatically.');
    await p.tick(8999);
    assert.equal(await p.visible('#toast'), true);
    await p.tick(1);
    assert.equal(await p.visible('#toast'), false);

    await p.click('#managed-font-list .remove-button');
    await p.expectText('#confirm-title', 'Remove "mono.ttf" from your online catalog?');
    await p.expectText('#confirm-message', 'It will also be deleted from this computer and from your other computers on their next sync.');
    await p.click('#confirm-accept');
    await p.expectText('#toast', 'mono.ttf was removed from your catalog.');
    assert.deepEqual((await p.calls('remove_font_from_catalog')).map((c) => c.args), [{ sha256: sha('Zeta') }, { sha256: sha('Mono') }]);
    await p.close();
  });

  it('shows what became of each font installed here', async () => {
    const p = await openFonts(env, {
      app_snapshot: { value: snapshot({ managedFonts: [
        managed('Gone', { missing: true, familyName: null, styleName: null, familyNames: [], fileName: 'gone.ttf' }),
        managed('Kept', { familyNames: ['Kept', 'Kept Display'] }),
        managed('Leaving', { inCatalog: false }),
      ] }) },
    });
    const managedRows = await p.page.locator('#managed-font-list .font-row').evaluateAll((list) => list.map((row) => [
      row.querySelector('.font-row-title').textContent, row.querySelector('.font-row-subtitle').textContent,
      row.querySelector('.font-file-meta').textContent, row.querySelector('.font-status').className,
      row.querySelector('.font-status').textContent, row.querySelector('.font-status').title,
      !row.querySelector('.remove-button').hidden,
    ]));
    assert.deepEqual(managedRows, [
      ['gone.ttf', 'gone.ttf', '4 KB', 'font-status pending', 'Missing', 'The file is gone from this computer. The next sync installs it again.', true],
      ['Kept', 'Kept, Kept Display (2 faces)', '4 KB', 'font-status synced', 'In catalog', '', true],
      ['Leaving', 'Bold · Leaving.ttf', '4 KB', 'font-status pending', 'Removing', 'No longer in your catalog. The next sync deletes it from this computer.', false],
    ]);
    await p.close();
  });
});
