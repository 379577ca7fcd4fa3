// Draws a window's view onto the elements already on screen. A view still
// describes the whole window on every redraw; what reaches the document is
// only what differs from what was drawn last: an element of the same tag
// (and id, key and input type) in the same place is kept and brought up to
// date, a row with a key is found again wherever it moved, and anything else
// is built new. So a redraw costs what changed, and a kept element keeps
// what the document holds beyond the view: its focus, caret, scroll and
// running animation.
//
// The invariant the page tests hold this to: after any redraw, the window's
// document reads exactly as one built fresh from the same view would.

// A description of one element: what `h` gives while a view is sketched.
// `kids` keeps a place for every child the view passed, a skipped one as
// null, so a card that comes and goes leaves its neighbours where they were.
export class Sketch {
  constructor(tag, props, kids) {
    this.tag = tag;
    this.props = props;
    this.kids = kids;
    // The document nodes drawn for `kids`, place for place, once drawn.
    this.nodes = null;
  }

  get key() {
    return this.props.key ?? null;
  }
}

// Control state the clinician changes in the document itself (typing,
// ticking) and that a few handlers write directly: compared with the
// document, not with the last sketch.
const LIVE = new Set(['value', 'checked', 'hidden', 'disabled']);

const absent = (key, value) => value === null || value === undefined || (value === false && key !== 'spellcheck');
const isHandler = (key) => key.startsWith('on');

// One listener per event type, added once, calls whatever handler the
// latest sketch gave; handlers are never attributes.
const HANDLERS = Symbol('handlers');
function dispatch(event) {
  event.currentTarget[HANDLERS][event.type]?.(event);
}

function setHandler(el, type, handler) {
  let handlers = el[HANDLERS];
  if (!handlers) handlers = el[HANDLERS] = Object.create(null);
  if (!(type in handlers)) el.addEventListener(type, dispatch);
  handlers[type] = handler;
}

function set(el, key, value) {
  if (isHandler(key)) setHandler(el, key.slice(2), value);
  else if (key === 'class') el.className = value;
  // The policy forbids style attributes in markup; the style object is allowed.
  else if (key === 'style') el.style.cssText = value;
  else if (key in el) el[key] = value;
  else el.setAttribute(key, value === true ? '' : String(value));
}

// Properties that reflect an attribute of the same name: unset, the
// attribute goes, as on a fresh element.
const REFLECTED = new Set([
  'id',
  'title',
  'placeholder',
  'src',
  'alt',
  'autocomplete',
  'name',
  'role',
  'type',
  'spellcheck',
  'class',
  'style',
]);

// Takes a prop back to what a fresh element has; false when that is not
// known, and the element is then built again.
function unset(el, key, was) {
  if (isHandler(key)) {
    setHandler(el, key.slice(2), null);
  } else if (REFLECTED.has(key)) {
    el.removeAttribute(key);
  } else if (key in el) {
    if (typeof was === 'boolean') el[key] = false;
    else if (key === 'value' && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA')) el.value = '';
    else if (key === 'value' && el.tagName === 'OPTION') el.removeAttribute('value');
    else return false;
  } else {
    el.removeAttribute(key);
  }
  return true;
}

// An option's `selected` is settled by its select as a whole (below).
const skipped = (el, key) => key === 'key' || (key === 'selected' && el.tagName === 'OPTION');

function liveDiffers(el, key, value) {
  if (key === 'value') return !(key in el) || el.value !== String(value);
  return el[key] !== value;
}

function patchProps(el, old, props) {
  for (const key in props) {
    if (skipped(el, key)) continue;
    const value = props[key];
    if (absent(key, value)) {
      if (!absent(key, old[key]) && !unset(el, key, old[key])) return false;
      if (LIVE.has(key) && key !== 'value' && el[key] === true) el[key] = false;
    } else if (LIVE.has(key) ? liveDiffers(el, key, value) : old[key] !== value) {
      set(el, key, value);
    }
  }
  for (const key in old) {
    if (key in props || skipped(el, key) || absent(key, old[key])) continue;
    if (!unset(el, key, old[key])) return false;
  }
  return true;
}

// A select shows the value its sketch names, else its last option marked
// selected, else its first: what inserting the options one by one gives.
function settleSelect(el, sketch) {
  const value = sketch.props.value;
  if (!absent('value', value)) {
    if (el.value !== String(value)) el.value = value;
    return;
  }
  let index = -1;
  let at = 0;
  for (const kid of sketch.kids) {
    if (!(kid instanceof Sketch) || kid.tag !== 'option') continue;
    if (!absent('selected', kid.props.selected)) index = at;
    at++;
  }
  if (index < 0 && at > 0) index = 0;
  if (el.selectedIndex !== index) el.selectedIndex = index;
}

// A fresh node for a child: what the element builder always did.
export function build(kid) {
  if (typeof kid === 'string') return document.createTextNode(kid);
  if (!(kid instanceof Sketch)) return kid;
  const el = document.createElement(kid.tag);
  const { props } = kid;
  for (const key in props) {
    const value = props[key];
    if (key !== 'key' && !absent(key, value)) set(el, key, value);
  }
  const nodes = new Array(kid.kids.length);
  for (let i = 0; i < nodes.length; i++) {
    const child = kid.kids[i];
    if (child === null) {
      nodes[i] = null;
      continue;
    }
    nodes[i] = build(child);
    el.appendChild(nodes[i]);
  }
  kid.nodes = nodes;
  // A select takes its value only once its options are there.
  if (kid.tag === 'select' && !absent('value', props.value)) el.value = props.value;
  return el;
}

const idOf = (sketch) => sketch.props.id ?? null;
const typeOf = (sketch) => (sketch.tag === 'input' ? (sketch.props.type ?? 'text') : null);
// An image of another file is a new image: a changed `src` would abort the
// load of the one before (the mascot changes mood twice in a quick send).
const srcOf = (sketch) => (sketch.tag === 'img' ? (sketch.props.src ?? null) : null);

function same(a, b) {
  return a.tag === b.tag && a.key === b.key && idOf(a) === idOf(b) && typeOf(a) === typeOf(b) && srcOf(a) === srcOf(b);
}

// The node for one child, given what stood in its place before.
function patchNode(parent, was, wasNode, kid) {
  // Written over from outside (the tick's clock sets its text whole): drawn anew.
  if (wasNode !== null && wasNode !== undefined && wasNode.parentNode !== parent) was = null;
  if (typeof kid === 'string') {
    if (typeof was !== 'string') return document.createTextNode(kid);
    if (wasNode.data !== kid) wasNode.data = kid;
    return wasNode;
  }
  if (!(kid instanceof Sketch)) return kid;
  if (was === kid) return wasNode;
  if (!(was instanceof Sketch) || !same(was, kid)) return build(kid);
  if (!patchProps(wasNode, was.props, kid.props)) return build(kid);
  patchKids(wasNode, was.kids, was.nodes, kid);
  if (kid.tag === 'select') settleSelect(wasNode, kid);
  return wasNode;
}

function keyed(kids) {
  const map = new Map();
  kids.forEach((kid, i) => {
    if (kid instanceof Sketch && kid.key !== null) map.set(kid.key, i);
  });
  return map;
}

const EMPTY = [];

// Brings an element's children to `sketch.kids`: kept in place, found by
// key, or built, and then put in order with as few moves as may be.
function patchKids(el, oldKids, oldNodes, sketch) {
  oldKids ??= EMPTY;
  oldNodes ??= EMPTY;
  const kids = sketch.kids;
  const nodes = new Array(kids.length);
  let byKey = null;
  for (let i = 0; i < kids.length; i++) {
    const kid = kids[i];
    if (kid === null) {
      nodes[i] = null;
      continue;
    }
    let was = null;
    let wasNode = null;
    if (kid instanceof Sketch && kid.key !== null) {
      byKey ??= keyed(oldKids);
      const at = byKey.get(kid.key);
      if (at !== undefined) {
        byKey.delete(kid.key);
        was = oldKids[at];
        wasNode = oldNodes[at];
      }
    } else if (i < oldKids.length && !(oldKids[i] instanceof Sketch && oldKids[i].key !== null)) {
      was = oldKids[i];
      wasNode = oldNodes[i];
    }
    nodes[i] = patchNode(el, was, wasNode, kid);
  }
  sketch.nodes = nodes;
  order(el, nodes);
}

// Puts `nodes` (nulls skipped) as the element's children, in that order,
// moving only what is out of place: a moved element would lose its focus.
function order(el, nodes) {
  let at = el.firstChild;
  let i = 0;
  for (; i < nodes.length; i++) {
    const node = nodes[i];
    if (node === null) continue;
    if (node !== at) break;
    at = at.nextSibling;
  }
  if (i === nodes.length && at === null) return;
  const keep = new Set(nodes);
  for (let child = el.firstChild; child !== null;) {
    const next = child.nextSibling;
    if (!keep.has(child)) child.remove();
    child = next;
  }
  at = el.firstChild;
  for (const node of nodes) {
    if (node === null) continue;
    if (node === at) at = at.nextSibling;
    else el.insertBefore(node, at);
  }
}

// What each container shows, as last drawn.
const drawn = new WeakMap();

// Draws `content` (one child or a list of them, as the element builder takes
// them) as the children of `container`.
export function reconcile(container, content) {
  const sketch = new Sketch(container.tagName.toLowerCase(), {}, kidsOf([content]));
  const was = drawn.get(container);
  patchKids(container, was?.kids, was?.nodes, sketch);
  drawn.set(container, sketch);
}

// The element builder's children: one level of lists flattened, a skipped
// child kept as a hole, text and numbers as text.
export function kidsOf(children) {
  const kids = [];
  for (const child of children) {
    if (Array.isArray(child)) for (const inner of child) kids.push(kid(inner));
    else kids.push(kid(child));
  }
  return kids;
}

function kid(child) {
  if (child === null || child === undefined || child === false) return null;
  if (child instanceof Sketch || child instanceof Node) return child;
  return String(child);
}

// While a view is being sketched, `h` describes instead of building, and
// `show` notes what goes where; `sketch` gives back every container the view
// drew into with its content.
let placing = null;

export const sketching = () => placing !== null;

export function sketch(view) {
  const outer = placing;
  placing = new Map();
  try {
    view();
    return placing;
  } finally {
    placing = outer;
  }
}

export function show(container, content) {
  if (placing) placing.set(container, content);
  else reconcile(container, content);
}
