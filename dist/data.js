// The service's data in the page: the lists every view draws from, one open
// visit followed until its note is ready, and the note's edits saved back.
import { working } from './rules.mjs';
import { S, invoke, render, fail, sleep, account } from './runtime.js';

export const LOAD_SLOW_MS = 15000;
// A visit the service has worked on this long since it was opened shows the
// "taking longer" card.
export const WORKING_SLOW_MS = 600000;
export const AUTOSAVE_MS = 1500;
const POLL_FIRST_MS = 3000;
const POLL_MAX_MS = 30000;
const POLL_GROWTH = 1.5;
const POLL_MISSES = 3;

const LOST_TOUCH = 'Lost touch with Tallowmere. Come back to this visit to check on it.';

// An answer of a shape no command gives is a fault of this page or the
// core, not a condition to handle: it goes to the window's error handler and
// leaves what the page holds as it was.
function expect(ok, command) {
  if (!ok) throw new TypeError(`unexpected answer of ${command}`);
}
const list = (value) => value === null || value === undefined || Array.isArray(value);

// A row that reads as it did keeps its object, so the views' row memo (by
// object) describes again only the rows that changed.
function sameRow(a, b) {
  if (a === undefined || a === null || typeof a !== 'object' || typeof b !== 'object' || b === null) return false;
  const keys = Object.keys(b);
  if (keys.length !== Object.keys(a).length) return false;
  return keys.every((key) => a[key] === b[key]);
}

function keepSame(before, after) {
  const byId = new Map(before.map((row) => [row?.id, row]));
  return after.map((row) => {
    const was = byId.get(row?.id);
    return sameRow(was, row) ? was : row;
  });
}

const answer = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );

// Reloads everything the views list, one command after another. Answers that
// arrive after a sign-out belong to the account that left and are dropped.
export async function refresh() {
  if (!S.signedIn) return;
  const asked = account;
  const ask = async (command) => {
    const result = await answer(invoke(command));
    return asked === account ? result : null;
  };

  const visits = await ask('visits');
  if (!visits) return;
  if (visits.ok) {
    expect(list(visits.value), 'visits');
    S.visits = keepSame(S.visits, visits.value ?? []);
  } else if (visits.error === 'signed_out') return void fail('signed_out');

  if (S.me === null) {
    const me = await ask('me');
    if (!me) return;
    expect(!me.ok || typeof me.value === 'object', 'me');
    S.me = me.ok ? me.value : null;
  }
  if (S.templates.length === 0) {
    const templates = await ask('templates');
    if (!templates) return;
    expect(!templates.ok || list(templates.value), 'templates');
    S.templates = (templates.ok && templates.value) || [];
  }
  const patients = await ask('patients');
  if (!patients) return;
  if (patients.ok) {
    expect(list(patients.value), 'patients');
    S.patients = keepSame(S.patients, patients.value ?? []);
  }
  const mics = await ask('mics');
  if (!mics) return;
  if (mics.ok) {
    expect(Array.isArray(mics.value?.names), 'mics');
    S.mics = mics.value;
  }

  const session = await ask('session');
  if (!session) return;
  const report = (session.ok && session.value) || {};
  expect(typeof report === 'object' && list(report.waiting), 'session');
  S.diskEncrypted = report.diskEncrypted ?? null;
  S.locked = report.locked;
  S.unreadable = report.unreadable ?? 0;
  S.waiting = report.waiting ?? [];
  if (typeof report.expired === 'number' && report.expired > 0 && !S.expiredShown) {
    S.expiredShown = true;
    S.notice = expiredWords(report.expired);
  }
  if (report.update) S.update = report.update;
  render();
}

export function expiredWords(n) {
  const one = n === 1;
  return (
    `${one ? 'A recording' : `${n} recordings`} that couldn't be sent within 3 days ` +
    `${one ? 'was' : 'were'} deleted from this computer, to keep patient audio from piling up.`
  );
}

const text = (value) => (typeof value === 'string' ? value : '');

// The visit as the views can draw it, whatever the service sent: a note that
// isn't text reads as empty, a transcript that isn't text as none, a status
// that isn't text as none (which no view takes for signed), and a consent
// without a method as no consent.
function drawable(visit) {
  const consent = visit.consent;
  const hasMethod =
    consent !== null && typeof consent === 'object' && typeof consent.method === 'string' && consent.method !== '';
  return {
    ...visit,
    status: text(visit.status),
    note: text(visit.note),
    transcript: typeof visit.transcript === 'string' ? visit.transcript : null,
    consent: hasMethod ? consent : null,
  };
}

// The list's row of a visit takes the status the visit itself gave, so the
// list and its filters never lag the open note; a visit that gave none keeps
// the list's. Gives the row's status before.
function rowTakes(id, status) {
  const at = S.visits.findIndex((row) => row.id === id);
  if (at < 0) return undefined;
  if (typeof status !== 'string' || status === '') return S.visits[at].status;
  const before = S.visits[at].status;
  if (before !== status) S.visits[at] = { ...S.visits[at], status };
  return before;
}

// `wasWorking`: the caller saw the visit working (the poll). A visit that
// leaves the working statuses refreshes the lists once, whether the list or
// the poll knew it as working.
export async function load(id, wasWorking = false) {
  let visit;
  try {
    visit = await invoke('visit', { id });
  } catch (e) {
    if (S.visitId === id) fail(e);
    return;
  }
  if (S.visitId !== id) return;
  expect(visit !== null && typeof visit === 'object' && !Array.isArray(visit), 'visit');
  S.visit = drawable(visit);
  S.note = S.visit.note;
  S.saved = S.note;
  const listed = rowTakes(id, S.visit.status);
  render();
  if ((wasWorking || working(listed)) && !working(S.visit.status)) refresh();
  if (working(S.visit.status)) poll(id);
}

// The open visit as the service holds it now, for a window that comes back
// into sight or is told the other window saved it: the other window may have
// edited, signed or retried it meanwhile, and a copy from here must not put
// an older draft on the clipboard. A working visit has its poll; an edit of
// this window's own that is not saved yet stays, and so does one typed while
// the read was on its way. Asked again while a read is on its way (a save
// that landed after it was sent), the read is made once more.
let reading = null;
export async function reload() {
  const id = S.visitId;
  if (!id || !S.visit || working(S.visit.status) || S.note !== S.saved || S.busy) return;
  if (reading?.id === id) return void (reading.again = true);
  let finish;
  const mine = { id, again: false, done: new Promise((resolve) => (finish = resolve)) };
  reading = mine;
  try {
    let note;
    let visit;
    do {
      mine.again = false;
      note = S.note;
      try {
        visit = await invoke('visit', { id });
      } catch {
        // The window keeps what it shows; a lost session comes as its own event.
        return;
      }
    } while (mine.again && S.visitId === id && S.note === note);
    if (S.visitId !== id || !S.visit || S.note !== note || S.saved !== note || S.busy) return;
    expect(visit !== null && typeof visit === 'object' && !Array.isArray(visit), 'visit');
    if (visit.note !== note) S.copied = false;
    S.visit = visit;
    S.note = visit.note ?? '';
    S.saved = S.note;
    render();
    if (working(visit.status)) poll(id);
  } finally {
    if (reading === mine) reading = null;
    finish();
  }
}

// A copy of the open visit waits for its read under way: what it copies is
// the note that read brings.
export const readOf = (id) => (reading?.id === id ? reading.done : null);

// A refusal that no later poll can change: the visit is gone, or not ours.
const final = (code) => code === 'signed_out' || (String(code).startsWith('server_4') && code !== 'server_429');

export async function poll(id) {
  let delay = POLL_FIRST_MS;
  let misses = 0;
  while (S.visitId === id && S.visit && working(S.visit.status)) {
    await sleep(delay);
    if (S.visitId !== id) return;
    delay = Math.min(delay * POLL_GROWTH, POLL_MAX_MS);
    let status;
    try {
      status = await invoke('status', { id });
    } catch (e) {
      if (S.visitId !== id) return;
      if (final(e)) return void fail(e);
      if (++misses < POLL_MISSES) continue;
      S.error = LOST_TOUCH;
      render();
      return;
    }
    if (S.visitId !== id) return;
    misses = 0;
    if (!working(status)) return void load(id, true);
    if (S.visit && status !== S.visit.status) {
      S.visit.status = status;
      rowTakes(id, status);
      render();
    }
  }
}

let saveTimer = null;

// The note editor arms this after each keystroke.
export function saveSoon() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(save, AUTOSAVE_MS);
}

// Saves an edited note of the open visit; true once the service has it. A
// failure shows nothing: the text stays in the page and the next save sends
// it again.
export async function save() {
  clearTimeout(saveTimer);
  saveTimer = null;
  if (!S.visitId || S.visit?.status !== 'review' || S.note === S.saved) return;
  const id = S.visitId;
  const note = S.note;
  try {
    await invoke('save_note', { id, note });
  } catch {
    return false;
  }
  if (S.visitId === id) S.saved = note;
  return true;
}
