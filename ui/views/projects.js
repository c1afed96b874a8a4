// The Saved projects view: the projects downloaded to this computer, each with its file count,
// its folder's name when that differs from the title, and what is still to download. The list
// is read from "list_projects" when the view opens and after every change while it shows.
import { errorText, invoke } from '../bridge.js';
import { showToast } from '../dialogs.js';
import { byId } from '../dom.js';
import { page } from '../state.js';
import { openProjectsFolder } from './overview.js';

export const title = ['Project downloads', 'Saved projects'];

const SVG_NS = 'http://www.w3.org/2000/svg';
const PENDING_TOOLTIP = 'These files download on the next sync. Recent sync problems on the Overview page say why.';

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

function folderIcon() {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', 'M3.5 7.5a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z');
  svg.append(path);
  return svg;
}

function showState(text) {
  byId('project-list').replaceChildren(element('div', 'center-state font-empty', text));
}

function subtitle(project) {
  const count = Number(project.fileCount) || 0;
  const files = `${count} ${count === 1 ? 'file' : 'files'}`;
  return project.folder === project.title ? files : `${files} · folder "${project.folder}"`;
}

function statusPill(project) {
  const missing = Number(project.missing) || 0;
  if (missing > 0) {
    const pill = element('span', 'font-status pending', `${missing} to download`);
    pill.title = PENDING_TOOLTIP;
    return pill;
  }
  return element('span', 'font-status synced', 'Downloaded');
}

async function runCommand(command, args) {
  try {
    await invoke(command, args);
    return true;
  } catch (error) {
    showToast(errorText(error), true);
    return false;
  }
}

function projectRow(project) {
  const row = element('div', 'font-row project-row');
  const glyph = element('div', 'font-glyph project-glyph');
  glyph.append(folderIcon());
  const main = element('div', 'font-row-main');
  main.append(element('div', 'font-row-title', project.title), element('div', 'font-row-subtitle', subtitle(project)));
  // Every row has these two buttons: their accessible names say whose they are.
  const viewOnSite = element('button', 'button secondary small', 'View on site');
  viewOnSite.type = 'button';
  viewOnSite.setAttribute('aria-label', `View ${project.title} on site`);
  viewOnSite.addEventListener('click', () => runCommand('open_url', { url: project.url }));
  const openFolder = element('button', 'button secondary small', 'Open folder');
  openFolder.type = 'button';
  openFolder.setAttribute('aria-label', `Open the folder of ${project.title}`);
  openFolder.addEventListener('click', async () => {
    // The project may have left this computer since the list was read.
    if (!(await runCommand('open_projects_folder', { id: project.id }))) load();
  });
  const meta = element('div', 'font-meta');
  meta.append(statusPill(project), viewOnSite, openFolder);
  row.append(glyph, main, meta);
  return row;
}

// Loads overlap freely: each replaces the list when its answer arrives.
export async function load() {
  if (page.snapshot && page.snapshot.syncProjects === false) {
    showState('Saved project downloads are off for this computer. Turn them on in Settings.');
    return;
  }
  let projects;
  try {
    projects = await invoke('list_projects');
  } catch (error) {
    showState(`Could not read your saved projects: ${errorText(error)}`);
    return;
  }
  if (!Array.isArray(projects) || projects.length === 0) {
    showState('No saved projects on this computer yet. Save a project on Zelvane and it downloads here on the next sync.');
    return;
  }
  byId('project-list').replaceChildren(...projects.map(projectRow));
}

export function init() {
  byId('projects-page-open').addEventListener('click', openProjectsFolder);
  byId('projects-page-removed').addEventListener('click', () => runCommand('open_removed_projects'));
}
