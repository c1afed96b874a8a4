// The Overview's counters and its graphics and saved projects cards: what each shows for every
// state of the snapshot, with the plurals, and what their buttons call and say.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { MARKUP_SENTENCE, openPage, snapshot, startBrowser } from './harness.mjs';

// What the two folder cards show: a button's text, or null while it is hidden.
function cards(p) {
  return p.page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const shown = (id) => (document.getElementById(id).hidden ? null : text(id));
    return {
      graphics: [text('graphics-summary'), text('graphics-folder'), shown('open-graphics'),
        shown('restore-graphics'), shown('open-removed-graphics')],
      projects: [text('projects-summary'), text('projects-folder'), shown('open-projects')],
    };
  });
}

// Renders the next snapshot as the page does after a change, and waits until it shows.
async function showSnapshot(p, fields, summary) {
  await p.answer('app_snapshot', { value: snapshot(fields) });
  await p.emit('state-changed');
  await p.tick(200);
  await p.expectText('#graphics-summary', summary);
}

describe('overview', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('counts the fonts of the library, of this computer and of the plan', async () => {
    const p = await openPage(env, { app_snapshot: { value: snapshot() } });
    await p.expectText('#remote-font-count', '42');
    await p.expectText('#font-limit', 'of 500 fonts');
    await p.expectText('#installed-font-count', '12');
    await p.expectText('#local-font-count', '57');
    await p.expectText('#sync-state-label', 'Ready to sync');
    await p.expectText('#last-sync', 'Last synced 3/2/2026, 8:45:00 AM');
    await p.close();
  });

  it('words the graphics and saved projects cards for each state, with their plurals', async () => {
    const GRAPHICS = '/home/ada/Zelvane Graphics';
    const PROJECTS = '/home/ada/Zelvane Projects';
    const cases = [
      {
        name: 'many graphics, three projects', fields: {},
        graphics: ['18 SVGs in your Graphics Library, kept in sync with this folder', GRAPHICS, 'Open folder', null, null],
        projects: ['3 saved projects, downloaded to this folder', PROJECTS, 'Open folder'],
      },
      {
        name: 'one graphic, one project', fields: { remoteGraphicCount: 1, savedProjectCount: 1 },
        graphics: ['1 SVG in your Graphics Library, kept in sync with this folder', GRAPHICS, 'Open folder', null, null],
        projects: ['1 saved project, downloaded to this folder', PROJECTS, 'Open folder'],
      },
      {
        name: 'skipped and removed graphics, no projects',
        fields: { remoteGraphicCount: 1, skippedGraphicCount: 4, removedGraphicCount: 2, savedProjectCount: 0 },
        graphics: ['1 SVG in your Graphics Library · 4 deleted here and kept off this computer', GRAPHICS, 'Open folder',
          'Download 4 skipped', 'Show 2 removed'],
        projects: ['Save a project on Zelvane and its files download here.', PROJECTS, 'Open folder'],
      },
      {
        name: 'both switched off',
        fields: { syncGraphics: false, skippedGraphicCount: 4, removedGraphicCount: 1, syncProjects: false },
        graphics: ['Graphics sync is off for this computer. Turn it on in Settings.', GRAPHICS, null, null, 'Show 1 removed'],
        projects: ['Saved project downloads are off for this computer. Turn them on in Settings.', PROJECTS, null],
      },
      {
        // A snapshot without the graphics and projects keys counts them as on and empty.
        name: 'keys missing',
        fields: {
          syncGraphics: undefined, graphicsFolder: undefined, remoteGraphicCount: undefined, skippedGraphicCount: undefined,
          removedGraphicCount: undefined, syncProjects: undefined, projectsFolder: undefined, savedProjectCount: undefined,
        },
        graphics: ['0 SVGs in your Graphics Library, kept in sync with this folder', '', 'Open folder', null, null],
        projects: ['Save a project on Zelvane and its files download here.', '', 'Open folder'],
      },
    ];
    const p = await openPage(env, { app_snapshot: { value: snapshot() } });
    for (const c of cases) {
      await showSnapshot(p, c.fields, c.graphics[0]);
      assert.deepEqual(await cards(p), { graphics: c.graphics, projects: c.projects }, c.name);
    }
    await p.close();
  });

  it('opens the graphics folders and downloads skipped graphics again, reading the snapshot after', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: snapshot({ skippedGraphicCount: 3, removedGraphicCount: 2 }) },
      open_graphics_folder: [{ value: null }, { error: MARKUP_SENTENCE }],
      open_removed_graphics: [{ value: null }, { error: 'Could not open the Removed graphics folder: no file manager' }],
      restore_skipped_graphics: [{ value: 1 }, { value: 3 }, { error: 'Connect this computer to Zelvane first.' }],
    });
    await p.click('#open-graphics');
    await p.expectCount('open_graphics_folder', 1);
    await p.click('#open-graphics');
    await p.expectText('#toast', MARKUP_SENTENCE);
    assert.equal(await p.hasClass('#toast', 'error'), true);
    await p.click('#open-removed-graphics');
    await p.expectCount('open_removed_graphics', 1);
    await p.click('#open-removed-graphics');
    await p.expectText('#toast', 'Could not open the Removed graphics folder: no file manager');
    assert.deepEqual((await p.calls()).filter((c) => c.command.startsWith('open_')).map((c) => c.args),
      [null, null, null, null], 'the folder commands take no arguments');

    const toasts = [
      ['Downloading 1 graphic again.', false],
      ['Downloading 3 graphics again.', false],
      ['Connect this computer to Zelvane first.', true],
    ];
    for (const [text, isError] of toasts) {
      const reads = await p.count('app_snapshot');
      await p.tick(5000);
      await p.click('#restore-graphics');
      await p.expectText('#toast', text);
      assert.equal(await p.hasClass('#toast', 'error'), isError, text);
      await p.expectCount('app_snapshot', reads + 1, `${text} reads the snapshot again`);
    }
    await p.close();
  });
});
