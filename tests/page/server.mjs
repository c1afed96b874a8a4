// Serves ui/ on 127.0.0.1 the way the program serves its page: the same content security policy,
// and a bridge script that runs before the page's modules (here the fake bridge instead of the
// program's).
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, '../../ui');
const fakeBridgePath = path.join(here, 'fake-bridge.js');
const FAKE_BRIDGE_URL = '/__test__/fake-bridge.js';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// The program's policy: everything from the page's own origin, images also from data: URLs,
// inline style attributes allowed, no inline script (the page's modules are admitted by origin and
// by their hashes, as the program adds them), and no connections at all: the page reaches the
// program only through the injected bridge.
export async function contentSecurityPolicy() {
  const scripts = (await fs.readdir(uiDir, { recursive: true })).filter((name) => name.endsWith('.js')).sort();
  const hashes = [];
  for (const name of scripts) {
    const bytes = await fs.readFile(path.join(uiDir, name));
    hashes.push(`'sha256-${crypto.createHash('sha256').update(bytes).digest('base64')}'`);
  }
  return [
    "default-src 'self'",
    "img-src 'self' data:",
    "style-src 'self' 'unsafe-inline'",
    `script-src 'self' ${hashes.join(' ')}`,
    "connect-src 'none'",
  ].join('; ');
}

async function body(urlPath) {
  if (urlPath === FAKE_BRIDGE_URL) return fs.readFile(fakeBridgePath);
  const relative = urlPath === '/' ? 'index.html' : decodeURIComponent(urlPath.slice(1));
  const file = path.resolve(uiDir, relative);
  if (!file.startsWith(uiDir + path.sep)) return null;
  let bytes;
  try {
    bytes = await fs.readFile(file);
  } catch {
    return null;
  }
  if (path.basename(file) !== 'index.html') return bytes;
  const html = bytes.toString('utf8');
  const marker = '<script type="module" src="main.js"></script>';
  if (!html.includes(marker)) throw new Error('index.html does not load main.js as expected');
  return Buffer.from(html.replace(marker, `<script src="${FAKE_BRIDGE_URL}"></script>\n  ${marker}`));
}

export async function startServer() {
  const policy = await contentSecurityPolicy();
  const server = http.createServer(async (request, response) => {
    const urlPath = new URL(request.url, 'http://127.0.0.1').pathname;
    // Chromium asks for a favicon on its own; the program's web view does not.
    if (urlPath === '/favicon.ico') {
      response.writeHead(204);
      response.end();
      return;
    }
    try {
      const bytes = await body(urlPath);
      if (!bytes) {
        response.writeHead(404, { 'Content-Type': 'text/plain' });
        response.end('not found');
        return;
      }
      const type = urlPath === '/' ? TYPES['.html'] : TYPES[path.extname(urlPath)] || 'application/octet-stream';
      response.writeHead(200, {
        'Content-Type': type,
        'Content-Security-Policy': policy,
        'Cache-Control': 'no-store',
      });
      response.end(bytes);
    } catch (error) {
      response.writeHead(500, { 'Content-Type': 'text/plain' });
      response.end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}
