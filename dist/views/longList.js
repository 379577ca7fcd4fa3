// A list long enough that drawing all of it would cost a clinician's year of
// visits on every first draw: only the blocks in sight, plus a margin, are
// drawn; spacers keep the full scroll height, so the scroll bar and a jump
// to the end behave as for the whole list. A block is one row, or a day of
// rows with its caption. Rows are announced with the list's full size and
// their place in it, and the keyboard reaches every row: moving past the
// drawn rows brings the next one in and focuses it.
//
// What is drawn is a function of the list, its pane's scroll and the heights
// measured so far, so a fresh build at the same scroll draws the same rows.
import { h, render, afterDraw } from '../runtime.js';

// Drawn beyond the pane's view on each side, in viewports.
const MARGIN = 1;
// Before anything is measured.
const GUESS = { row: 54, caption: 18 };

const lists = new Set();

// One long list's memory across redraws: measured heights by block key, the
// measured unit heights and what was last described.
export function listState(id) {
  const state = { id, heights: new Map(), unit: { ...GUESS }, blocks: [], sketch: null, range: null, rows: 0 };
  lists.add(state);
  return state;
}

const container = (state) => document.getElementById(state.id);

function gapOf(el, fallback) {
  if (!el) return fallback;
  const gap = parseFloat(getComputedStyle(el).rowGap);
  return Number.isFinite(gap) ? gap : fallback;
}

const heightOf = (state, block) => state.heights.get(block.key) ?? block.estimate(state.unit);

// The part of the list (in its own coordinates) the pane shows.
function view(state) {
  const el = container(state);
  const pane = el?.closest('.pane');
  if (!el || !pane) return { top: 0, bottom: window.innerHeight };
  const offset = el.getBoundingClientRect().top - pane.getBoundingClientRect().top + pane.scrollTop;
  const top = pane.scrollTop - offset;
  return { top, bottom: top + pane.clientHeight };
}

// The blocks to draw: those that meet the view widened by the margin.
function rangeOf(state, blocks, gap) {
  const { top, bottom } = view(state);
  const margin = MARGIN * Math.max(bottom - top, 200);
  let total = 0;
  for (const block of blocks) total += heightOf(state, block) + gap;
  const from = Math.max(0, Math.min(top, total - (bottom - top)) - margin);
  const to = Math.max(from, bottom) + margin;
  let first = blocks.length;
  let last = -1;
  let at = 0;
  for (let i = 0; i < blocks.length; i++) {
    const end = at + heightOf(state, blocks[i]);
    if (end >= from && at <= to) {
      first = Math.min(first, i);
      last = i;
    }
    at = end + gap;
    if (at > to) break;
  }
  return first > last ? { first: 0, last: -1 } : { first, last };
}

function spacer(key, px) {
  if (px <= 0) return null;
  return h('div', { key, class: 'spacer', 'aria-hidden': 'true', style: `height:${px}px` });
}

// Describes the list: `props` for its element (an id and role among them),
// `blocks` each { key, rows, estimate(unit), draw() }, `gap` the element's
// gap between blocks as its style gives it.
export function longList(state, props, blocks, gap) {
  const el = container(state);
  const between = gapOf(el, gap);
  const range = rangeOf(state, blocks, between);
  const skipped = (from, to) => {
    let px = 0;
    for (let i = from; i < to; i++) px += heightOf(state, blocks[i]) + between;
    return px - between;
  };
  const drawn = [];
  for (let i = range.first; i <= range.last; i++) drawn.push(blocks[i].draw());
  state.blocks = blocks;
  state.range = range;
  state.rows = blocks.reduce((sum, block) => sum + block.rows, 0);
  state.sketch = h(
    'div',
    { ...props, onkeydown: (event) => onKey(state, event) },
    spacer(' above', skipped(0, range.first)),
    drawn,
    spacer(' below', skipped(range.last + 1, blocks.length)),
  );
  return state.sketch;
}

// After a draw: the heights of the blocks on screen, and the unit heights
// the list's measure gives. True when a height changed, so the draw is
// described again with them.
function measure(state) {
  const sketch = state.sketch;
  const el = container(state);
  if (!sketch?.nodes || !el || sketch.nodes.length === 0 || !el.isConnected) return false;
  let changed = false;
  const note = (map, key, px) => {
    if (!(px > 0) || Math.abs((map.get?.(key) ?? map[key] ?? 0) - px) < 0.5) return;
    if (map instanceof Map) map.set(key, px);
    else map[key] = px;
    changed = true;
  };
  sketch.kids.forEach((kid, i) => {
    const node = sketch.nodes[i];
    if (!kid || !node?.isConnected || kid.key === null || kid.key.startsWith(' ')) return;
    note(state.heights, kid.key, node.getBoundingClientRect().height);
  });
  const row = el.querySelector('[role=listitem]');
  const caption = el.querySelector('.caption');
  if (row) note(state.unit, 'row', row.getBoundingClientRect().height);
  if (caption) note(state.unit, 'caption', caption.getBoundingClientRect().height);
  return changed;
}

afterDraw(() => {
  let changed = false;
  for (const state of lists) if (measure(state)) changed = true;
  return changed;
});

const sameRange = (a, b) => a !== null && b !== null && a.first === b.first && a.last === b.last;

// A pane's scroll handler: draws again once its list's drawn blocks no
// longer cover the view.
export function followScroll() {
  for (const state of lists) {
    const el = container(state);
    if (!el || state.range === null) continue;
    if (!sameRange(rangeOf(state, state.blocks, gapOf(el, 0)), state.range)) return render();
  }
}

// The block that holds row `n`, and where it starts in the list.
function blockOfRow(state, n) {
  const gap = gapOf(container(state), 0);
  let rows = 0;
  let at = 0;
  for (const block of state.blocks) {
    if (n < rows + block.rows) return { block, at };
    rows += block.rows;
    at += heightOf(state, block) + gap;
  }
  return null;
}

const rowElement = (state, n) => container(state)?.querySelector(`[aria-posinset="${n + 1}"]`) ?? null;

// Brings row `n` into the pane, draws it and gives it the focus.
export function reveal(state, n) {
  const el = container(state);
  const pane = el?.closest('.pane');
  const found = blockOfRow(state, n);
  if (!pane || !found) return;
  if (!rowElement(state, n)) {
    const offset = el.getBoundingClientRect().top - pane.getBoundingClientRect().top + pane.scrollTop;
    const height = heightOf(state, found.block);
    const top = offset + found.at;
    if (top < pane.scrollTop) pane.scrollTop = top;
    else if (top + height > pane.scrollTop + pane.clientHeight)
      pane.scrollTop = top + Math.min(height, pane.clientHeight) - pane.clientHeight;
    render();
  }
  const row = rowElement(state, n);
  const target = row?.querySelector('button') ?? row;
  if (!target) return;
  target.focus();
  target.scrollIntoView({ block: 'nearest' });
}

// Arrow keys, Home and End move between rows; Tab past the last drawn row
// (or Shift+Tab before the first) goes on to the next row of the list, drawn
// for it, as it would were the whole list drawn.
function onKey(state, event) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const item = event.target.closest?.('[role=listitem]');
  if (!item) return;
  const n = Number(item.getAttribute('aria-posinset')) - 1;
  let to = null;
  if (event.key === 'ArrowDown') to = n + 1;
  else if (event.key === 'ArrowUp') to = n - 1;
  else if (event.key === 'Home') to = 0;
  else if (event.key === 'End') to = state.rows - 1;
  else if (event.key === 'Tab') {
    const next = n + (event.shiftKey ? -1 : 1);
    if (next >= 0 && next < state.rows && !rowElement(state, next)) to = next;
  }
  if (to === null || to < 0 || to >= state.rows || !Number.isInteger(to)) return;
  event.preventDefault();
  reveal(state, to);
}
