// The Graphics grid as rows of a known height: a heading row before each folder, then its tiles a
// row at a time. The grid is as tall as all its rows, but only the rows in view and a margin
// around them are in the document; scrolling swaps rows in and out, so a folder of thousands of
// graphics costs a screenful of tiles wherever the user is, and its end is one jump away.

// Kept in step with `.graphic-tile` and `.graphic-folder` through the custom properties that
// `rowWindow` sets on the grid.
const TILE_MIN_WIDTH = 190;
const GAP = 9;
const TILE_HEIGHT = 290;
const HEADING_HEIGHT = 30;
// Rows this far above and below the visible part are in the document too: a wheel step or a
// key press lands on rows already drawn.
const MARGIN = 600;

// As CSS's auto-fill of columns at least TILE_MIN_WIDTH wide would count them.
export function columnCount(width) {
  return Math.max(1, Math.floor((width + GAP) / (TILE_MIN_WIDTH + GAP)));
}

function rowHeight(row) {
  return row.heading === undefined ? TILE_HEIGHT : HEADING_HEIGHT;
}

// The rows of `items` (in list order) at `cols` tiles a row, each with its top in the grid.
export function layoutRows(items, cols) {
  const rows = [];
  const tops = [];
  let y = 0;
  const add = (row) => {
    if (rows.length > 0) y += GAP;
    tops.push(y);
    rows.push(row);
    y += rowHeight(row);
  };
  let start = 0;
  while (start < items.length) {
    const folder = items[start].folder || '';
    let end = start + 1;
    while (end < items.length && (items[end].folder || '') === folder) end += 1;
    add({ heading: folder || 'Top level' });
    for (let i = start; i < end; i += cols) add({ start: i, end: Math.min(end, i + cols) });
    start = end;
  }
  return { rows, tops, height: y, cols };
}

// The first row whose bottom is below `y`.
function firstRowEndingAfter(layout, y) {
  let low = 0;
  let high = layout.rows.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (layout.tops[mid] + rowHeight(layout.rows[mid]) <= y) low = mid + 1;
    else high = mid;
  }
  return low;
}

// Draws `items` into `grid` a window of rows at a time. `tile(item)` builds a tile; `dropped(node)`
// hears of every node taken out of the document. A focused tile that leaves the document hands
// the focus to the grid, so the keyboard stays in the list.
export function rowWindow(grid, { tile, dropped }) {
  let items = [];
  let layout = null;
  const shown = new Map();  // row index -> its nodes in the document, in order

  function release(nodes) {
    for (const node of nodes) {
      if (node.contains(document.activeElement)) grid.focus({ preventScroll: true });
      node.remove();
      dropped(node);
    }
  }

  function buildRow(row) {
    if (row.heading !== undefined) {
      const heading = document.createElement('h3');
      heading.className = 'graphic-folder';
      heading.textContent = row.heading;
      return [heading];
    }
    return items.slice(row.start, row.end).map(tile);
  }

  function clear() {
    for (const nodes of shown.values()) release(nodes);
    shown.clear();
  }

  // Brings the document's rows in line with the scroll position.
  function draw() {
    if (!layout && items.length === 0) return;
    const width = grid.clientWidth;
    if (width === 0) return;  // the view is not shown
    const cols = columnCount(width);
    if (!layout || layout.cols !== cols) {
      clear();
      layout = layoutRows(items, cols);
      grid.style.gridTemplateColumns = `repeat(${cols}, minmax(0, 1fr))`;
    }
    const top = -grid.getBoundingClientRect().top;
    const first = firstRowEndingAfter(layout, top - MARGIN);
    let last = firstRowEndingAfter(layout, top + window.innerHeight + MARGIN);
    last = Math.min(layout.rows.length, last + 1);

    for (const [index, nodes] of shown) {
      if (index < first || index >= last) {
        release(nodes);
        shown.delete(index);
      }
    }
    const kept = shown.size > 0 ? Math.min(...shown.keys()) : Infinity;
    const before = [];
    const after = [];
    for (let index = first; index < last; index += 1) {
      if (shown.has(index)) continue;
      const nodes = buildRow(layout.rows[index]);
      shown.set(index, nodes);
      (index < kept ? before : after).push(...nodes);
    }
    if (before.length) grid.prepend(...before);
    if (after.length) grid.append(...after);
    const bottom = last > first ? layout.tops[last - 1] + rowHeight(layout.rows[last - 1]) : 0;
    grid.style.paddingTop = `${first < last ? layout.tops[first] : 0}px`;
    grid.style.paddingBottom = `${layout.height - bottom}px`;
  }

  return {
    // A new list of items: every row is built anew.
    show(next) {
      clear();
      items = next;
      layout = null;
      grid.style.setProperty('--graphic-tile-height', `${TILE_HEIGHT}px`);
      grid.style.setProperty('--graphic-heading-height', `${HEADING_HEIGHT}px`);
      draw();
    },
    // The same paths in the same order with some items changed: only the tiles in the document
    // whose item `changed(before, after)` are built again, in their place; focus inside one
    // moves to the same control of the new tile.
    update(next, changed) {
      const previous = items;
      items = next;
      if (!layout) return;
      for (const [index, nodes] of shown) {
        const row = layout.rows[index];
        if (row.heading !== undefined) continue;
        for (let i = row.start; i < row.end; i += 1) {
          if (!changed(previous[i], next[i])) continue;
          const old = nodes[i - row.start];
          const fresh = tile(next[i]);
          const focused = [...old.querySelectorAll('button')].indexOf(document.activeElement);
          old.replaceWith(fresh);
          dropped(old);
          nodes[i - row.start] = fresh;
          if (focused >= 0) fresh.querySelectorAll('button')[focused]?.focus({ preventScroll: true });
        }
      }
    },
    draw,
    // Takes every row out of the document (the view was left); `draw` brings them back.
    empty() {
      clear();
      layout = null;
    },
    // Stops drawing items: the grid shows something else.
    reset() {
      clear();
      items = [];
      layout = null;
      grid.style.removeProperty('grid-template-columns');
      grid.style.removeProperty('padding-top');
      grid.style.removeProperty('padding-bottom');
    },
  };
}
