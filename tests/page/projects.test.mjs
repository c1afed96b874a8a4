// The Saved projects view: its list from "list_projects", its rows and buttons, and the
// Overview's projects card.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { MARKUP_SENTENCE, openPage, snapshot, startBrowser } from './harness.mjs';

const ONE = {
  id: '67e55044-10b1-426f-9247-bb680e5fe0c8',
  title: 'Garden sign',
  folder: 'Garden sign',
  url: 'https://zelvane.example/projects/garden-sign',
  fileCount: 1,
  missing: 0,
};
const RENAMED = {
  id: '67e55044-10b1-426f-9247-bb680e5fe0c9',
  title: MARKUP_SENTENCE,
  folder: 'Coasters',
  url: 'https://zelvane.example/projects/coasters',
  fileCount: 3,
  missing: 2,
};
const INVITATION = 'No saved projects on this computer yet. Save a project on Zelvane and it downloads here on the next sync.';

async function openProjects(env, answers) {
  const p = await openPage(env, { app_snapshot: { value: snapshot() }, ...answers });
  await p.click('.nav-item[data-view="projects"]');
  return p;
}

// The rows are drawn once "list_projects" has answered, a moment after the view opens.
async function rows(p, count) {
  await p.page.waitForFunction((n) => document.querySelectorAll('#project-list .project-row').length === n, count);
  return p.page.locator('#project-list .project-row').evaluateAll((items) => items.map((row) => ({
    title: row.querySelector('.font-row-title').textContent,
    subtitle: row.querySelector('.font-row-subtitle').textContent,
    pill: row.querySelector('.font-status').textContent,
    pillClass: row.querySelector('.font-status').className,
    tooltip: row.querySelector('.font-status').title,
    buttons: [...row.querySelectorAll('button')].map((b) => b.textContent),
  })));
}

describe('saved projects view', () => {
  let env;
  before(async () => { env = await startBrowser(); });
  after(() => env.close());

  it('lists each project with its files, its folder when renamed and what is left to download', async () => {
    const p = await openProjects(env, { list_projects: { value: [ONE, RENAMED] } });
    await p.expectText('#view-projects h2', 'Projects you saved on Zelvane');
    assert.deepEqual(await rows(p, 2), [
      { title: 'Garden sign', subtitle: '1 file', pill: 'Downloaded', pillClass: 'font-status synced', tooltip: '',
        buttons: ['View on site', 'Open folder'] },
      { title: MARKUP_SENTENCE, subtitle: '3 files · folder "Coasters"', pill: '2 to download',
        pillClass: 'font-status pending',
        tooltip: 'These files download on the next sync. Recent sync problems on the Overview page say why.',
        buttons: ['View on site', 'Open folder'] },
    ]);
    assert.equal(await p.page.locator('#project-list img').count(), 0);  // the title stayed text
    assert.equal(await p.visible('#project-list .project-row:nth-child(2) .font-status'), true);
    await p.close();
  });

  it('opens a project on the site and its folder, and reads the list again when the folder is refused', async () => {
    const p = await openProjects(env, {
      list_projects: [{ value: [ONE, RENAMED] }, { value: [ONE] }],
      open_url: { value: null },
      open_projects_folder: [{ value: null }, { error: 'That project is not on this computer.' }],
    });
    await p.click('#project-list .project-row:nth-child(2) >> text=View on site');
    assert.deepEqual((await p.calls('open_url')).map((c) => c.args), [{ url: RENAMED.url }]);
    await p.click('#project-list .project-row:nth-child(1) >> text=Open folder');
    assert.equal(await p.visible('#toast'), false);
    await p.expectCount('list_projects', 1);
    await p.click('#project-list .project-row:nth-child(2) >> text=Open folder');
    assert.deepEqual((await p.calls('open_projects_folder')).map((c) => c.args), [{ id: ONE.id }, { id: RENAMED.id }]);
    await p.expectText('#toast', 'That project is not on this computer.');
    assert.equal(await p.hasClass('#toast', 'error'), true);
    await p.page.waitForFunction(() => document.querySelectorAll('#project-list .project-row').length === 1);
    await p.expectCount('list_projects', 2);
    await p.close();
  });

  it('shows why there is no list, and its heading buttons work even with downloads off', async () => {
    const empty = await openProjects(env, { list_projects: { value: [] } });
    await empty.expectText('#project-list', INVITATION);
    await empty.close();

    const failed = await openProjects(env, { list_projects: { error: MARKUP_SENTENCE } });
    await failed.expectText('#project-list', `Could not read your saved projects: ${MARKUP_SENTENCE}`);
    await failed.close();

    const off = await openPage(env, {
      app_snapshot: { value: snapshot({ syncProjects: false }) },
      open_projects_folder: { value: null },
      open_removed_projects: [{ value: null }, { error: 'Could not open the Removed projects folder: no file manager' }],
    });
    await off.click('.nav-item[data-view="projects"]');
    assert.equal(await off.text('#project-list'),
      'Saved project downloads are off for this computer. Turn them on in Settings.');
    assert.equal(await off.count('list_projects'), 0);
    await off.click('#projects-page-open');
    await off.click('#projects-page-removed');
    await off.click('#projects-page-removed');
    assert.deepEqual((await off.calls('open_projects_folder')).map((c) => c.args), [{ id: null }]);
    assert.equal(await off.count('open_removed_projects'), 2);
    await off.expectText('#toast', 'Could not open the Removed projects folder: no file manager');
    await off.close();
  });

  it('reads the list again 200 ms after changes while it shows, and not on other views', async () => {
    const p = await openProjects(env, { list_projects: [{ value: [] }, { value: [ONE] }] });
    for (let i = 0; i < 3; i += 1) {
      await p.emit('state-changed');
      await p.tick(100);
    }
    await p.expectCount('list_projects', 1);
    await p.tick(100);
    await p.expectCount('list_projects', 2);
    await rows(p, 1);
    await p.click('.nav-item[data-view="overview"]');
    await p.emit('state-changed');
    await p.tick(200);
    await p.expectCount('list_projects', 2);
    await p.close();
  });

  it('opens the projects folder from the Overview card', async () => {
    const p = await openPage(env, {
      app_snapshot: { value: snapshot({ savedProjectCount: 1 }) },
      open_projects_folder: { error: 'Could not open the folder: no file manager' },
    });
    await p.expectText('#projects-summary', '1 saved project, downloaded to this folder');
    await p.click('#open-projects');
    assert.deepEqual((await p.calls('open_projects_folder')).map((c) => c.args), [{ id: null }]);
    await p.expectText('#toast', 'Could not open the folder: no file manager');
    await p.close();
  });
});
