// What every view of both windows stands on: the shell's two bindings, the
// window's page state `S`, the element builder and the small builders, the
// error path and the redraw.
import { say as sayFor, statusOf } from './rules.mjs';
import { Sketch, build, kidsOf, reconcile, show, sketch, sketching } from './reconcile.js';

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
  // Later, absent until set: locked, unreadable, starting, recordingFor, email,
  // recordingAtSignOut, keeping, kept, keptAtLimit, stopError (why a finish left the
  // visit recording).
};

// The Ask page's run counter: a run is current while its number is the
// counter's value, so advancing it stops every older run.
export let askRun = 0;
export const nextAskRun = () => ++askRun;

// Advances at every sign-out, so that an answer asked for under one account
// is never kept once that account has left the window.
export let account = 0;

// Run before a sign-out clears the window, while it still holds the account.
const dropHooks = [];
export const beforeDropAccount = (hook) => void dropHooks.push(hook);

// Everything the window holds of the signed-in account goes back to its
// initial value. Both the core's sign-out event and a command refused as
// signed out lead here, so no account's patients, note, question or
// templates survive into the next account's session, whichever comes first.
export function dropAccount() {
  for (const hook of dropHooks) hook();
  // A session that ends during a recording (a 401) leaves the recording
  // running in the core; the tick finds it again and knows it for this
  // window's own (also when a refused command dropped the account first).
  S.recordingAtSignOut = S.flow === 'recording' || (!S.signedIn && S.recordingAtSignOut === true);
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
// never markup, so patient text cannot turn into elements. While `render`
// sketches the window it gives a description instead, which the reconciler
// draws onto what is already on screen; a `key` prop names a list row, so
// the row is found again wherever the list moves it.
export function h(tag, props, ...children) {
  const given = props ?? {};
  for (const key of refused) if (key in given) throw new TypeError(`h: ${key} is not allowed`);
  const sketched = new Sketch(tag, given, kidsOf(children));
  return sketching() ? sketched : build(sketched);
}

const titles = new Set(['dr', 'dr.', 'doctor']);

export function initials(name) {
  const words = String(name ?? '')
    .split(' ')
    .filter((word) => !titles.has(word.toLowerCase()));
  const letters = words
    .slice(0, 2)
    .map((word) => word.charAt(0))
    .join('')
    .toUpperCase();
  return letters || '?';
}

export const avatar = (name) => h('span', { class: 'avatar', 'aria-hidden': 'true' }, initials(name));

export function chip(status) {
  const [label, tone] = statusOf(status, W);
  return h('span', { class: `chip ${tone}` }, label);
}

// One formatter for every row: making one per call is what a long visit list
// would spend most of its redraw on.
// A redraw asks again for every row's time, so each stamp is formatted once.
const timeOfDay = new Intl.DateTimeFormat([], { hour: 'numeric', minute: '2-digit' });
const timesOfDay = new Map();
export const when = (stamp) => {
  let text = timesOfDay.get(stamp);
  if (text !== undefined) return text;
  const at = new Date(stamp);
  text = Number.isNaN(at.getTime()) ? 'Invalid Date' : timeOfDay.format(at);
  if (timesOfDay.size >= 10000) timesOfDay.clear();
  timesOfDay.set(stamp, text);
  return text;
};

export const face = (mood, small) =>
  h('img', { src: `vessa/${mood}.svg`, alt: '', class: small ? 'face small' : 'face' });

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
// where it was, and Settings stays Settings whatever goes on behind it; any
// other pane shows something else once the page, the flow or the open visit
// (on the Patients page, the patient) changes.
function paneShows(pane) {
  const page = `${S.signedIn} ${S.page}`;
  if (pane.classList.contains('list-pane') || S.page === 'settings') return page;
  return `${page} ${S.flow} ${S.visitId} ${S.page === 'patients' ? S.patientId : ''}`;
}

// What each pane on screen showed when it was drawn (`S` has changed by the
// time the next redraw asks).
const drawnShowing = new WeakMap();
const panes = () => [...root.querySelectorAll('.pane')];

// Each pane's place, taken back by a new pane that replaces it when that one
// shows the same thing.
function paneScrolls() {
  return panes().map((pane) => ({ kind: pane.className, shows: drawnShowing.get(pane), top: pane.scrollTop }));
}

// A pane kept by the redraw keeps its place while it shows the same thing and
// starts at the top, as a new one would, once it shows something else.
// True when a pane moved.
function restoreScrolls(before) {
  let moved = false;
  const move = (pane, top) => {
    if (pane.scrollTop === top) return;
    pane.scrollTop = top;
    moved = true;
  };
  panes().forEach((pane, i) => {
    const shows = paneShows(pane);
    const drawn = drawnShowing.get(pane);
    drawnShowing.set(pane, shows);
    if (drawn !== undefined) {
      if (drawn !== shows) move(pane, 0);
      return;
    }
    const was = before[i];
    if (was && was.top > 0 && was.kind === pane.className && was.shows === shows) move(pane, was.top);
  });
  return moved;
}

// The window's root view, mounted by the entry: the ground knows no view.
let rootView = () => null;
export function mount(view) {
  rootView = view;
}

// Called after each draw; one that returns true has measured something that
// changes what the views describe (a long list's row heights), and the
// window is described again with it. The last of a redraw's draws is told
// not to measure (`again` false), so what stays on screen is always drawn
// from what the views know.
const DRAWS = 4;
const drawnHooks = [];
export const afterDraw = (hook) => void drawnHooks.push(hook);

// Everything the window draws, as sketches by the element each goes into:
// the content, and in the main window the sidebar that `mainView` shows.
export function scene() {
  return sketch(() => show(root, rootView()));
}

// Redraws the whole window from `S`: the views describe all of it, and only
// what differs from the document reaches it. A field keeps its focus and
// caret by staying in place; one built anew (a view that changed around it)
// gets them back through its id. A password being typed goes from the old
// field to the new one and nowhere else: never into `S` or storage.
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

  // The panes take their places after the first draw, so that the next
  // describes a long list for the place its pane shows, not the one it left.
  for (let pass = 1; ; pass++) {
    for (const [container, content] of scene()) reconcile(container, content);
    const moved = pass === 1 && restoreScrolls(scrolls);
    const again = pass < DRAWS;
    let measured = false;
    for (const hook of drawnHooks) if (hook(again && !moved)) measured = true;
    if (!again || !(measured || moved)) break;
  }

  const passwordField = document.getElementById('password');
  if (passwordField && password && passwordField.value !== password) passwordField.value = password;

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
