// A list long enough that drawing all of it would cost a clinician's year of
// visits on every first draw: only the blocks in sight, plus a margin, are
// drawn; spacers keep the full scroll height, so the scroll bar and a jump
// to the end behave as for the whole list. A block is one row, or a day of
// rows with its caption. The keyboard reaches every row: moving past the
// drawn rows brings the next one in and focuses it, and the block holding
// the focus stays drawn wherever the list is scrolled.
//
// A block not measured yet is reckoned from the mean height of the rows and
// captions measured so far, which hardly moves once a screenful is in. When
// a draw finds blocks above the first one in sight taller or shorter than
// reckoned, the pane's scroll moves by as much, so the row under the eye
// stays where it was: nothing is left to the browser's own scroll anchoring,
// which a web view may not have.
//
// What is drawn is a function of the list, its pane's scroll, the focus and
// the heights measured so far, so a fresh build at the same scroll draws the
// same rows.
import { h, render, afterDraw } from '../runtime.js';

// Drawn beyond the pane's view on each side, in viewports.
const MARGIN = 1;
// Before anything is measured.
const GUESS = { row: 54, caption: 18 };

const lists = new Set();

// Heights measured by key, and their sum, for a running mean.
const tally = () => ({ heights: new Map(), sum: 0 });

// Takes a measured height in; true when it differs from what was known.
function note(into, key, px) {
  const was = into.heights.get(key);
  if (!(px > 0) || (was !== undefined && Math.abs(was - px) < 0.5)) return false;
  into.sum += px - (was ?? 0);
  into.heights.set(key, px);
  return true;
}

const meanOf = (from, fallback) => (from.heights.size > 0 ? from.sum / from.heights.size : fallback);

// One long list's memory across redraws: measured block heights by filter
// (the same day holds other rows under another filter), every row and
// caption measured, the list as last described and as last drawn.
export function listState(id) {
  const state = {
    id,
    scopes: new Map(),
    heights: null,
    rowHeights: tally(),
    captionHeights: tally(),
    unit: { ...GUESS },
    blocks: [],
    index: new Map(),
    starts: [],
    gap: 0,
    sketch: null,
    drawn: null,
    holding: false,
    range: null,
    rows: 0,
    owed: 0,
  };
  lists.add(state);
  return state;
}

const container = (state) => document.getElementById(state.id);

function gapOf(el, fallback) {
  if (!el) return fallback;
  const gap = parseFloat(getComputedStyle(el).rowGap);
  return Number.isFinite(gap) ? gap : fallback;
}

const heightOf = (state, block) => state.heights.heights.get(block.key) ?? block.estimate(state.unit);

// Where block `i` starts in the list, by the heights known now.
function topOf(state, i) {
  let at = 0;
  for (let j = 0; j < i; j++) at += heightOf(state, state.blocks[j]) + state.gap;
  return at;
}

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

const isBlock = (kid) => kid !== null && kid.key !== null && !kid.key.startsWith(' ');

// The key of the drawn block that holds the focus, if any.
function focusedKey(state) {
  const drawn = state.drawn;
  const focused = document.activeElement;
  if (!drawn || !focused || focused === document.body) return null;
  for (const [key, node] of drawn) if (node.contains(focused)) return key;
  return null;
}

function describeBlocks(state, blocks) {
  if (blocks === state.blocks) return;
  state.blocks = blocks;
  state.index = new Map();
  state.starts = new Array(blocks.length);
  let rows = 0;
  blocks.forEach((block, i) => {
    state.index.set(block.key, i);
    state.starts[i] = rows;
    rows += block.rows;
  });
  state.rows = rows;
}

// Describes the list: `props` for its element (an id and role among them),
// `blocks` each { key, rows, estimate(unit), draw() }, `gap` the element's
// gap between blocks as its style gives it, and `scope` the filter that
// chose the blocks: heights are remembered per filter.
export function longList(state, props, blocks, gap, scope = '') {
  const el = container(state);
  if (!state.scopes.has(scope)) state.scopes.set(scope, tally());
  state.heights = state.scopes.get(scope);
  state.gap = gapOf(el, gap);
  const heldKey = focusedKey(state);
  describeBlocks(state, blocks);
  const range = rangeOf(state, blocks, state.gap);
  state.range = range;

  // The blocks in range, and the focused one wherever it is; spacers stand
  // for the rest.
  const shown = [];
  for (let i = range.first; i <= range.last; i++) shown.push(i);
  const focused = heldKey === null ? undefined : state.index.get(heldKey);
  state.holding = focused !== undefined && (focused < range.first || focused > range.last);
  if (state.holding) {
    if (focused < range.first) shown.unshift(focused);
    else shown.push(focused);
  }
  const skipped = (from, to) => {
    let px = 0;
    for (let i = from; i < to; i++) px += heightOf(state, blocks[i]) + state.gap;
    return px - state.gap;
  };
  const kids = [];
  let next = 0;
  shown.forEach((i, n) => {
    kids.push(spacer(n === 0 ? ' above' : ' between', skipped(next, i)));
    kids.push(blocks[i].draw());
    next = i + 1;
  });
  kids.push(spacer(' below', skipped(next, blocks.length)));
  state.sketch = h(
    'div',
    { ...props, onkeydown: (event) => onKey(state, event), onfocusout: () => letGo(state) },
    kids,
  );
  return state.sketch;
}

// A block drawn out of sight only for the focus goes once the focus leaves
// it, as a fresh build would leave it out; the focus has moved by then.
function letGo(state) {
  if (state.holding) queueMicrotask(() => state.holding && render());
}

// Each row a block holds, by its key, with its node.
function eachRow(sketch, node, visit) {
  if (!node) return;
  if (sketch.props.role === 'listitem') {
    visit(sketch.key, node);
    return;
  }
  if (!sketch.nodes) return;
  sketch.kids.forEach((kid, i) => {
    if (kid?.props) eachRow(kid, sketch.nodes[i], visit);
  });
}

// Moves the pane's scroll by `px`; what the pane cannot take yet (its
// spacers are redrawn next) is owed to the next draw.
function scrollBy(state, pane, px) {
  const want = pane.scrollTop + px;
  pane.scrollTop = want;
  state.owed = want - pane.scrollTop;
}

// After a draw: what was drawn, the heights of the blocks on screen and of
// their rows and captions. True when a height changed, so the list is
// described again with them; the pane's scroll then moves with the blocks
// above the first one in sight.
function measure(state, again) {
  const sketch = state.sketch;
  const el = container(state);
  state.drawn = null;
  if (!sketch?.nodes || !el?.isConnected) {
    state.owed = 0;
    return false;
  }
  const drawn = new Map();
  sketch.kids.forEach((kid, i) => {
    const node = sketch.nodes[i];
    if (isBlock(kid) && node?.isConnected) drawn.set(kid.key, node);
  });
  state.drawn = drawn;
  const pane = el.closest('.pane');
  if (pane && state.owed !== 0) scrollBy(state, pane, state.owed);
  state.owed = 0;
  if (!again) return false;

  const listTop = el.getBoundingClientRect().top;
  const paneTop = pane ? pane.getBoundingClientRect().top : -Infinity;
  let anchor = null;
  let changed = false;
  sketch.kids.forEach((kid, i) => {
    if (!drawn.has(kid?.key)) return;
    const node = sketch.nodes[i];
    const box = node.getBoundingClientRect();
    if (anchor === null && box.bottom > paneTop) anchor = { index: state.index.get(kid.key), top: box.top - listTop };
    if (note(state.heights, kid.key, box.height)) changed = true;
    eachRow(kid, node, (key, row) => {
      if (note(state.rowHeights, key, row.getBoundingClientRect().height)) changed = true;
    });
    const caption = node.querySelector('.caption');
    if (caption && note(state.captionHeights, kid.key, caption.getBoundingClientRect().height)) changed = true;
  });
  if (!changed) return false;
  state.unit = {
    row: meanOf(state.rowHeights, GUESS.row),
    caption: meanOf(state.captionHeights, GUESS.caption),
  };
  if (pane && anchor) {
    const moved = topOf(state, anchor.index) - anchor.top;
    if (Math.abs(moved) >= 0.5) scrollBy(state, pane, moved);
  }
  return true;
}

afterDraw((again) => {
  let changed = false;
  for (const state of lists) if (measure(state, again)) changed = true;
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

const rowsIn = (node) => (node.matches('[role=listitem]') ? [node] : [...node.querySelectorAll('[role=listitem]')]);

// The block that holds row `n`.
function blockOfRow(state, n) {
  if (n < 0 || n >= state.rows) return -1;
  let low = 0;
  let high = state.blocks.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (state.starts[middle] <= n) low = middle;
    else high = middle - 1;
  }
  return low;
}

function rowElement(state, n) {
  const i = blockOfRow(state, n);
  const node = i < 0 ? null : state.drawn?.get(state.blocks[i].key);
  return node ? (rowsIn(node)[n - state.starts[i]] ?? null) : null;
}

// The place in the whole list of a drawn row element.
function rowOf(state, item) {
  for (const [key, node] of state.drawn ?? []) {
    if (!node.contains(item)) continue;
    const at = rowsIn(node).indexOf(item);
    const i = state.index.get(key);
    return at < 0 || i === undefined ? null : state.starts[i] + at;
  }
  return null;
}

// Brings row `n` into the pane, draws it and gives it the focus.
export function reveal(state, n) {
  const el = container(state);
  const pane = el?.closest('.pane');
  const i = blockOfRow(state, n);
  if (!pane || i < 0) return;
  if (!rowElement(state, n)) {
    const offset = el.getBoundingClientRect().top - pane.getBoundingClientRect().top + pane.scrollTop;
    const height = heightOf(state, state.blocks[i]);
    const top = offset + topOf(state, i);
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
  const n = item ? rowOf(state, item) : null;
  if (n === null) return;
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
