// The service's data in the page: the lists every view draws from, one open
// visit followed until its note is ready, and the note's edits saved back.
import { working } from './rules.mjs';
import { S, invoke, render, fail, sleep, account, beforeDropAccount } from './runtime.js';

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

// The lists as last read, each with the digest the core gave it. Asked with
// that digest, the core answers the digest alone while the list is the same:
// a window that comes back reads its lists again, and taking a clinic's
// thousands of rows in whole each time, unchanged, grew the page by
// megabytes its collector gave back only slowly. A list the page has
// changed since (a row's new status) no longer matches its digest, and is
// asked for whole.
const readLists = new WeakMap();

function knownDigest(held) {
  const read = readLists.get(held);
  if (!read || read.rows.length !== held.length) return undefined;
  for (let i = 0; i < held.length; i++) if (read.rows[i] !== held[i]) return undefined;
  return read.digest;
}

// A list command's answer: its rows, which are the list held when the core
// found it unchanged. An answer without a digest is the list itself.
async function readList(ask, command, held) {
  const result = await ask(command, { known: knownDigest(held) ?? '' });
  if (!result?.ok) return result;
  const value = result.value;
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return result;
  expect(typeof value.digest === 'string', command);
  const rows = Object.hasOwn(value, 'rows') ? value.rows : held;
  return { ok: true, value: rows, digest: value.digest, held };
}

// The list to hold after a read, remembered with its digest when it is the
// list the digest describes.
function keepList(before, read) {
  const rows = read.value === before ? before : keepSame(before, read.value ?? []);
  if (read.digest === undefined || knownDigest(rows) === read.digest) return rows;
  if (read.value !== read.held || knownDigest(read.held) === read.digest)
    readLists.set(rows, { digest: read.digest, rows: [...rows] });
  return rows;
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
  const ask = async (command, args) => {
    const result = await answer(invoke(command, args));
    return asked === account ? result : null;
  };

  const visits = await readList(ask, 'visits', S.visits);
  if (!visits) return;
  if (visits.ok) {
    expect(list(visits.value), 'visits');
    S.visits = keepList(S.visits, visits);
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
  const patients = await readList(ask, 'patients', S.patients);
  if (!patients) return;
  if (patients.ok) {
    expect(list(patients.value), 'patients');
    S.patients = keepList(S.patients, patients);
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
  // The service answered: an edit it never took goes again now.
  if (visits.ok) retryUnsaved();
}

// A window that comes back into sight or takes the focus reads the lists
// again: the other window may have followed a visit to its note meanwhile.
// Both events come together, and the pop-over comes and goes often, so once
// in a while is enough.
const RETURN_REFRESH_MS = 5000;
let returnRefreshAt = -Infinity;
export function refreshOnReturn() {
  if (Date.now() - returnRefreshAt < RETURN_REFRESH_MS) return;
  returnRefreshAt = Date.now();
  refresh();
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
  // A save of this visit still on its way would leave the read showing the
  // draft from before the edit, which a later save would then put back.
  const saving = inFlight.get(id)?.done;
  if (saving) {
    await saving;
    if (S.visitId !== id) return;
  }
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
  S.saved = S.visit.note;
  S.note = offered(id) ?? S.saved;
  const listed = rowTakes(id, S.visit.status);
  render();
  // The read went through, so the service may take the kept edit now.
  if (S.note !== S.saved) save();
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
  const read = { id, again: false, done: new Promise((resolve) => (finish = resolve)) };
  reading = read;
  try {
    let note;
    let visit;
    do {
      read.again = false;
      note = S.note;
      try {
        visit = await invoke('visit', { id });
      } catch {
        // The window keeps what it shows; a lost session comes as its own event.
        return;
      }
    } while (read.again && S.visitId === id && S.note === note);
    if (S.visitId !== id || !S.visit || S.note !== note || S.saved !== note || S.busy) return;
    expect(visit !== null && typeof visit === 'object' && !Array.isArray(visit), 'visit');
    S.visit = drawable(visit);
    if (S.visit.note !== note) S.copied = false;
    S.note = S.visit.note;
    S.saved = S.note;
    render();
    if (working(S.visit.status)) poll(id);
  } finally {
    if (reading === read) reading = null;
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

// Saves on their way, by visit id: the newest one's number (`order`) and a
// promise settled once it and every earlier one have answered. Only the
// newest save of a visit decides whether its text is kept.
const inFlight = new Map();
let saves = 0;

// Edits the service has not taken, by visit id: the newest text whose save
// failed, with the account it was typed under. They live in this window's
// memory only, never in storage; they are sent again when the service
// answers once more (and only under the same account), and offered back in
// the editor when their visit opens.
const unsaved = new Map();
const who = () => (typeof S.me?.email === 'string' && S.me.email) || null;
const edit = (note) => ({ note, owner: who(), account });
// An edit typed before the account's details were known belongs to the
// session it was typed in, and to no later one.
const mine = (kept) => (kept.owner !== null ? kept.owner === who() : kept.account === account);

export const notSaved = (id) => unsaved.has(id) && mine(unsaved.get(id));

function keep(id, kept) {
  if (kept) unsaved.set(id, kept);
  else unsaved.delete(id);
  if (id === S.visitId) render();
}

// Whatever a save still on its way answers, this text (or its absence)
// now stands for the visit.
function overrule(id, kept) {
  const sending = inFlight.get(id);
  if (sending) sending.order = ++saves;
  keep(id, kept);
}

// A sign-out clears the window: an edit typed and not yet sent stays kept.
beforeDropAccount(() => {
  if (S.visitId && S.visit?.status === 'review' && S.note !== S.saved) overrule(S.visitId, edit(S.note));
});

// The kept text to show in the editor of a visit just read, if any.
function offered(id) {
  const kept = unsaved.get(id);
  if (!kept || !mine(kept)) return null;
  const review = S.visit.status === 'review';
  if (review && kept.note !== S.visit.note) return kept.note;
  // The service has it after all, or the note was signed (here, with the
  // newest text saved first, or in the other window) and takes no edit.
  if (review || S.visit.status === 'signed') keep(id, null);
  return null;
}

const RETRY_FIRST_MS = 15000;
const RETRY_MAX_MS = 300000;
let retryTimer = null;
let retryDelay = RETRY_FIRST_MS;

function retryLater() {
  if (retryTimer !== null) return;
  retryTimer = setTimeout(retryUnsaved, retryDelay);
  retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
}

// Sends every kept edit of the signed-in account again; the open visit's
// goes as it stands in the editor now.
export function retryUnsaved() {
  clearTimeout(retryTimer);
  retryTimer = null;
  if (!S.signedIn) return;
  for (const [id, kept] of unsaved) {
    if (!mine(kept) || inFlight.has(id)) continue;
    if (id !== S.visitId) send(id, kept.note);
    else if (S.visit) save();
  }
}

async function send(id, note) {
  const order = ++saves;
  const kept = edit(note);
  const sent = invoke('save_note', { id, note });
  const done = Promise.allSettled([inFlight.get(id)?.done, sent]);
  inFlight.set(id, { order, done });
  const newest = () => inFlight.get(id)?.order === order;
  try {
    await sent;
    retryDelay = RETRY_FIRST_MS;
    if (newest()) keep(id, null);
    return true;
  } catch {
    if (newest()) keep(id, kept);
    retryLater();
    return false;
  } finally {
    if (inFlight.get(id)?.done === done) inFlight.delete(id);
  }
}

// Saves an edited note of the open visit; true once the service has it. A
// failure keeps the text (above) and the visit says so until a save goes
// through.
export async function save() {
  clearTimeout(saveTimer);
  saveTimer = null;
  if (!S.visitId || S.visit?.status !== 'review') return;
  const id = S.visitId;
  const note = S.note;
  // Typed back to what the service holds: nothing is left to keep.
  if (note === S.saved) return void (notSaved(id) && overrule(id, null));
  if (!(await send(id, note))) return false;
  if (S.visitId === id) S.saved = note;
  return true;
}
