// The service's data in the page: the lists every view draws from, one open
// visit followed until its note is ready, and the note's edits saved back.
import { working } from './rules.mjs';
import { S, invoke, render, fail, sleep, ves, account, beforeDropAccount } from './runtime.js';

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
// in a while is enough. A return inside that while is put off to its end,
// not dropped: dropped, a list read just before the other window's change
// would stand for as long as the window stays open. However many returns
// come meanwhile, one read is put off; a window out of sight by then reads
// when it comes back.
const RETURN_REFRESH_MS = 5000;
let returnRefreshAt = -Infinity;
let putOff = null;
export function refreshOnReturn() {
  const wait = returnRefreshAt + RETURN_REFRESH_MS - Date.now();
  if (wait > 0) {
    putOff ??= setTimeout(() => {
      putOff = null;
      if (!document.hidden) refreshOnReturn();
    }, wait);
    return;
  }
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
  S.note = takeKept(id) ?? S.saved;
  const listed = rowTakes(id, S.visit.status);
  render();
  // The read just found the text the kept edit was made from: it goes now.
  if (S.note !== S.saved) saveOpen(false);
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
// failed, the text it was made from (`base`, what the service held when it
// was typed), the account it was typed under and, once the service has
// refused it for good, that refusal's code (`refused`). They live in this
// window's memory only, never in storage; they are sent again when the
// service answers once more (and only under the same account), each only
// while the service still holds the text it was made from.
const unsaved = new Map();
// Kept edits whose note changed on the service meanwhile, by visit id: never
// sent on their own, offered beside the service's note when their visit is
// open, until the clinician keeps or lets go of them.
const offers = new Map();
const who = () => (typeof S.me?.email === 'string' && S.me.email) || null;
const edit = (note, base) => ({ note, base, owner: who(), account, refused: null });
// An edit typed before the account's details were known belongs to the
// session it was typed in, and to no later one.
const mine = (kept) => (kept.owner !== null ? kept.owner === who() : kept.account === account);
const mineIn = (map, id) => map.has(id) && mine(map.get(id));

// The open visit's kept edit as the view tells of it: null when there is
// none, else the code of the refusal that stopped it (null while it waits
// to go again).
export const notSaved = (id) => (mineIn(unsaved, id) ? { refused: unsaved.get(id).refused } : null);
// The edit offered beside the service's note, or null.
export const offerOf = (id) => (mineIn(offers, id) ? offers.get(id).note : null);

// The other window learns which visits this one holds an edit of that the
// service hasn't taken: their ids alone, under a key of this window's own.
// Nothing of it outlives the window, so a start clears what a last run left.
const KEPT_HERE = ves ? 'keptByVes' : 'keptByMain';
const KEPT_THERE = ves ? 'keptByMain' : 'keptByVes';
localStorage.removeItem(KEPT_HERE);

function publish() {
  const ids = [...new Set([...unsaved.keys(), ...offers.keys()])].filter(
    (id) => mineIn(unsaved, id) || mineIn(offers, id),
  );
  const value = ids.length === 0 ? null : JSON.stringify(ids);
  if (value === localStorage.getItem(KEPT_HERE)) return;
  if (value === null) localStorage.removeItem(KEPT_HERE);
  else localStorage.setItem(KEPT_HERE, value);
}

// The visit ids the other window holds unsaved edits of.
export function keptThere(value = localStorage.getItem(KEPT_THERE)) {
  try {
    const ids = JSON.parse(value ?? '[]');
    return Array.isArray(ids) ? ids : [];
  } catch {
    return [];
  }
}
export const keptKey = KEPT_THERE;

function keep(id, kept) {
  if (kept) unsaved.set(id, kept);
  else unsaved.delete(id);
  publish();
  if (id === S.visitId) render();
}

// Whatever a save still on its way answers, this text (or its absence)
// now stands for the visit.
function overrule(id, kept) {
  const sending = inFlight.get(id);
  if (sending) sending.order = ++saves;
  keep(id, kept);
}

function offer(id, note) {
  unsaved.delete(id);
  if (note === null) offers.delete(id);
  else offers.set(id, { note, owner: who(), account });
  publish();
  if (id === S.visitId) render();
}

// A sign-out clears the window: an edit typed and not yet sent stays kept.
beforeDropAccount(() => {
  if (S.visitId && S.visit?.status === 'review' && S.note !== S.saved) {
    const kept = unsaved.get(S.visitId);
    overrule(S.visitId, { ...edit(S.note, S.saved), refused: kept?.refused ?? null });
  }
  // The next account's window tells of its own.
  localStorage.removeItem(KEPT_HERE);
});

// The text to show in the editor of a visit just read: the kept edit when
// the service still holds the text it was made from, else the service's
// note, with the kept edit offered beside it when they differ.
function takeKept(id) {
  const theirs = S.visit.note;
  // Kept elsewhere meanwhile (the other window, another computer): nothing
  // is left to choose.
  if (offerOf(id) === theirs) offer(id, null);
  const kept = unsaved.get(id);
  if (!kept || !mine(kept)) return null;
  if (kept.note === theirs) return void keep(id, null);
  const review = S.visit.status === 'review';
  if (review && kept.refused === null && kept.base === theirs) return kept.note;
  // Changed meanwhile, signed, or refused before: both are shown and the
  // clinician chooses. A status this page doesn't know leaves it kept.
  if (review || S.visit.status === 'signed') offer(id, kept.note);
  return null;
}

// Keeps the offered edit in place of the service's note (the clinician has
// now seen both).
export function keepOffered() {
  const id = S.visitId;
  const note = offerOf(id);
  if (note === null || S.visit?.status !== 'review') return;
  offer(id, null);
  S.note = note;
  S.copied = false;
  render();
  saveOpen(false);
}

export function letOfferedGo() {
  if (offerOf(S.visitId) !== null) offer(S.visitId, null);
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

// Sends every kept edit of the signed-in account again, except those the
// service refused for good; the open visit's goes as it stands in the
// editor now.
export function retryUnsaved() {
  clearTimeout(retryTimer);
  retryTimer = null;
  publish();
  if (!S.signedIn) return;
  for (const [id, kept] of unsaved) {
    if (!mine(kept) || kept.refused !== null || inFlight.has(id)) continue;
    if (id !== S.visitId) send(id, kept.note, kept.base);
    else if (S.visit) save();
  }
}

// A refusal no later save can change: not this clinician's, gone, signed
// elsewhere. A lost session is not one: the edit goes again after sign-in.
const refusedForGood = (code) => typeof code === 'string' && code.startsWith('server_4') && code !== 'server_429';

// The service's note of the visit, read just before a kept edit goes again:
// the edit goes only over the text it was made from.
async function deliver(id, note, base) {
  if (base !== undefined) {
    const read = await invoke('visit', { id });
    expect(read !== null && typeof read === 'object' && !Array.isArray(read), 'visit');
    const visit = drawable(read);
    if (visit.note === note) return { saved: true };
    if (visit.status !== 'review' || visit.note !== base) return { changed: visit };
  }
  await invoke('save_note', { id, note });
  return { saved: true };
}

// Saves `note` for the visit; with `base`, only while the service still
// holds that text. Gives `{ saved }`, `{ changed }` (the visit as the
// service holds it now) or `{ error }`.
async function send(id, note, base) {
  const order = ++saves;
  const kept = edit(note, base ?? (id === S.visitId ? S.saved : undefined));
  const sent = deliver(id, note, base).catch((error) => ({ error }));
  const done = Promise.allSettled([inFlight.get(id)?.done, sent]);
  inFlight.set(id, { order, done });
  const newest = () => inFlight.get(id)?.order === order;
  try {
    const out = await sent;
    if (out.saved) {
      retryDelay = RETRY_FIRST_MS;
      if (newest()) keep(id, null);
    } else if (out.changed) {
      if (newest()) changedMeanwhile(id, note, out.changed);
    } else if (refusedForGood(out.error)) {
      if (newest()) keep(id, { ...kept, refused: out.error });
    } else {
      if (newest()) keep(id, kept);
      retryLater();
    }
    return out;
  } finally {
    if (inFlight.get(id)?.done === done) inFlight.delete(id);
  }
}

// The kept edit no longer fits the service's note: the open visit shows the
// note as the service holds it, with the edit (as typed by now) beside it.
function changedMeanwhile(id, note, visit) {
  if (id !== S.visitId || !S.visit) return offer(id, note);
  const typed = S.note;
  S.visit = visit;
  S.note = visit.note;
  S.saved = visit.note;
  S.copied = false;
  rowTakes(id, visit.status);
  offer(id, typed);
}

// Saves the open visit's note as it stands; a kept edit of it goes only
// over the text it was made from, unless `checked` says the service's note
// was just read (or the clinician chose). Gives what `send` gives.
async function saveOpen(checked = true) {
  const id = S.visitId;
  const note = S.note;
  const kept = checked && mineIn(unsaved, id) ? unsaved.get(id) : null;
  const out = await send(id, note, kept ? S.saved : undefined);
  if (out.saved && S.visitId === id) S.saved = note;
  return out;
}

// Saves the open visit's note for a signing, which stops on anything but
// `{ saved }`.
export const saveToSign = () => saveOpen();

// Saves an edited note of the open visit; true once the service has it. A
// failure keeps the text (above) and the visit says so until a save goes
// through; a refusal for good is said and not tried again.
export async function save() {
  clearTimeout(saveTimer);
  saveTimer = null;
  if (!S.visitId || S.visit?.status !== 'review') return;
  const id = S.visitId;
  const note = S.note;
  const kept = mineIn(unsaved, id) ? unsaved.get(id) : null;
  // Typed back to what the service holds: nothing is left to keep.
  if (note === S.saved) return void (kept && overrule(id, null));
  // Refused for good: the text stays with its words, and nothing goes.
  if (kept?.refused) return void keep(id, { ...kept, note });
  return (await saveOpen()).saved === true;
}
