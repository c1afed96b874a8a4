// The page's modules import one another in one direction: a circle makes their start order
// depend on which module the page happens to load first.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { describe, it } from 'node:test';
import { uiDir } from './server.mjs';

async function importsOf(file) {
  const text = await fs.readFile(file, 'utf8');
  return [...text.matchAll(/^import\s[^;]*?from\s+'(\.{1,2}\/[^']+)'/gms)]
    .map((match) => path.resolve(path.dirname(file), match[1]));
}

describe('page modules', () => {
  it('import one another without a circle', async () => {
    const state = new Map();  // file -> 'open' while its imports are walked, then 'done'
    const circles = [];
    async function walk(file, trail) {
      if (state.get(file) === 'done') return;
      if (state.get(file) === 'open') {
        circles.push([...trail.slice(trail.indexOf(file)), file].map((f) => path.relative(uiDir, f)).join(' -> '));
        return;
      }
      state.set(file, 'open');
      for (const next of await importsOf(file)) await walk(next, [...trail, file]);
      state.set(file, 'done');
    }
    await walk(path.join(uiDir, 'main.js'), []);
    assert.ok(state.size > 10, 'the walk reached the views');
    assert.deepEqual(circles, []);
  });
});
