// What every view of both windows stands on: the shell's two bindings, the
// window's page state `S`, the element builder and the small builders, the
// error path and the redraw.
import { say as sayFor, statusOf } from './rules.mjs';

export const invoke = window.core.invoke.bind(window.core);
export const listen = window.core.listen.bind(window.core);

export const ves = document.body.dataset.view === 'ves';
export const root = document.getElementById('app');
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const signing = () => localStorage.getItem('signing') === '1';
export const video = () => localStorage.getItem('mode') === 'video';

// Platform texts take their macOS form only on a Mac; elsewhere the Linux form.
export const mac = String(navigator.platform).startsWith('Mac');
export const shortcut = mac ? '⌘R' : 'Ctrl+R';

// Error words for this platform (the keychain sentence names the Mac there).
export const say = (code) => sayFor(code, mac ? 'mac' : 'linux');

// The vocabulary, fetched once per window before anything is drawn.
export let W = null;
export async function loadWords() {
  try {
    const response = await fetch('strings.json');
    if (!response.ok) return false;
    W = await response.json();
    return W !== null && typeof W === 'object';
  } catch {
    return false;
  }
}

const askInitial = () => ({ q: '', claims: null, looking: [], busy: false, slow: false, error: '' });
const floorLevels = () => Array(28).fill(0.04);

export const S = {
  signedIn: false,
  visits: [],
  me: null,
  page: 'visits',
  patients: [],
  templates: [],
  patientId: null,
  query: '',
  filter: 'all',
  ask: askInitial(),
  flow: 'ready',
  visitId: null,
  visit: null,
  note: '',
  saved: '',
  tab: 'note',
  checked: false,
  copied: false,
  needCheck: false,
  confirmSign: false,
  mics: { names: [] },
  diskEncrypted: null,
  update: null,
  updateLater: false,
  workingSince: 0,
  name: '',
  waiting: [],
  expiredShown: false,
  consent: 'verbal',
  levels: floorLevels(),
  patientLevels: floorLevels(),
  primer: false,
  privacy: null,
  notice: null,
  confirmQuit: false,
  checks: 0,
  rec: {},
  error: null,
  busy: false,
  confirm: null,
  // Later, absent until set: locked, unreadable, starting, recordingFor, email.
};

// The Ask page's run counter: a run is current while its number is the
// counter's value, so advancing it stops every older run.
export let askRun = 0;
export const nextAskRun = () => ++askRun;

// Advances at every sign-out, so that an answer asked for under one account
// is never kept once that account has left the window.
export let account = 0;

// Everything the window holds of the signed-in account goes back to its
// initial value. Both the core's sign-out event and a command refused as
// signed out lead here, so no account's patients, note, question or
// templates survive into the next account's session, whichever comes first.
export function dropAccount() {
  Object.assign(S, {
    signedIn: false,
    flow: 'ready',
    visits: [],
    me: null,
    visitId: null,
    visit: null,
    note: '',
    saved: '',
    tab: 'note',
    checked: false,
    copied: false,
    needCheck: false,
    confirmSign: false,
    confirm: null,
    page: 'visits',
    patients: [],
    templates: [],
    patientId: null,
    name: '',
    query: '',
    ask: askInitial(),
  });
  account += 1;
  nextAskRun();
}

const refused = new Set(['innerHTML', 'outerHTML']);

// Builds an element. Text only ever becomes text nodes or control values,
// never markup, so patient text cannot turn into elements.
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (refused.has(key)) throw new TypeError(`h: ${key} is not allowed`);
    if (value === null || value === undefined) continue;
    if (value === false && key !== 'spellcheck') continue;
    if (key.startsWith('on')) el.addEventListener(key.slice(2), value);
    else if (key === 'class') el.className = value;
    // The policy forbids style attributes; the style object is allowed.
    else if (key === 'style') el.style.cssText = value;
    else if (key in el) el[key] = value;
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  // A select takes its value only once its options are there.
  if (tag === 'select' && props?.value != null) el.value = props.value;
  return el;
}

const titles = new Set(['dr', 'dr.', 'doctor']);

export function initials(name) {
  const words = String(name ?? '').split(' ').filter((word) => !titles.has(word.toLowerCase()));
  const letters = words.slice(0, 2).map((word) => word.charAt(0)).join('').toUpperCase();
  return letters || '?';
}

export const avatar = (name) => h('span', { class: 'avatar', 'aria-hidden': 'true' }, initials(name));

export function chip(status) {
  const [label, tone] = statusOf(status, W);
  return h('span', { class: `chip ${tone}` }, label);
}

// One formatter for every row: making one per call is what a long visit list
// would spend most of its redraw on.
const timeOfDay = new Intl.DateTimeFormat([], { hour: 'numeric', minute: '2-digit' });
export const when = (stamp) => {
  const at = new Date(stamp);
  return Number.isNaN(at.getTime()) ? 'Invalid Date' : timeOfDay.format(at);
};

export const face = (mood, small) => h('img', { src: `vessa/${mood}.svg`, alt: '', class: small ? 'face small' : 'face' });

export const errLine = () => (S.error ? h('p', { class: 'err', role: 'alert' }, S.error) : null);

// A refused command: signed out returns the window to the sign-in form,
// anything else becomes the error line.
export function fail(code) {
  if (code === 'signed_out') {
    dropAccount();
    render();
    return true;
  }
  S.error = say(code);
  render();
  return false;
}

export async function openUrl(url) {
  try {
    await invoke('open_link', { url });
  } catch (e) {
    S.error = say(e);
    render();
  }
}

// What a pane shows, as far as its scrolling goes: the list beside a visit
// stays the same list whichever visit is open, so the row just clicked stays
// where it was; any other pane shows something else once the page, the flow
// or the open visit (on the Patients page, the patient) changes.
function paneShows(pane) {
  const page = `${S.signedIn} ${S.page}`;
  if (pane.classList.contains('list-pane')) return page;
  return `${page} ${S.flow} ${S.visitId} ${S.page === 'patients' ? S.patientId : ''}`;
}

// What each pane on screen showed when it was drawn (`S` has changed by the
// time the next redraw asks).
const drawnShowing = new WeakMap();
const panes = () => [...root.querySelectorAll('.pane')];

// Each pane's place, taken back by the pane that replaces it when that one
// shows the same thing.
function paneScrolls() {
  return panes().map((pane) => ({ kind: pane.className, shows: drawnShowing.get(pane), top: pane.scrollTop }));
}

function restoreScrolls(before) {
  panes().forEach((pane, i) => {
    const shows = paneShows(pane);
    drawnShowing.set(pane, shows);
    const was = before[i];
    if (was && was.top > 0 && was.kind === pane.className && was.shows === shows) pane.scrollTop = was.top;
  });
}

// The window's root view, mounted by the entry: the ground knows no view.
let rootView = () => null;
export function mount(view) {
  rootView = view;
}

// Redraws the whole window. A field keeps its focus and caret only through
// its id, since every element is new after a redraw. A password being typed
// goes from the old field to the new one and nowhere else: never into `S`
// or storage.
export function render() {
  const focused = document.activeElement;
  const id = focused && focused !== document.body ? focused.id : '';
  let caret = null;
  try {
    caret = focused?.selectionStart ?? null;
  } catch {
    caret = null;
  }
  const password = document.getElementById('password')?.value ?? '';
  const scrolls = paneScrolls();

  root.replaceChildren(...[rootView()].flat().filter(Boolean));

  const passwordField = document.getElementById('password');
  if (passwordField && password) passwordField.value = password;
  restoreScrolls(scrolls);

  if (!id) return;
  const again = document.getElementById(id);
  if (!again || again === document.activeElement) return;
  again.focus();
  if (caret === null) return;
  try {
    again.setSelectionRange(caret, caret);
  } catch {
    // Some input types (email, number) refuse a selection.
  }
}
