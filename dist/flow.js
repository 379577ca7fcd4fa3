// The recording road of one window: starting, finishing, sending and
// discarding a visit, the live tick and the core's events. The core is the
// one truth about what records and what waits to be sent; this window mirrors
// it and pulls itself back into step whenever it has fallen behind (the other
// window started or finished, a send ended before this window listened).
import { S, W, invoke, render, fail, video, ves, mac, say, dropAccount } from './runtime.js';
import { refresh, load, save, expiredWords, LOAD_SLOW_MS, WORKING_SLOW_MS } from './data.js';
import { clock, captureStopped, retryable, working } from './rules.mjs';
import { SUPPORT_EMAIL } from './site.mjs';

const FLOOR = 0.04;

export const RECOVERED = 'Tallowmere closed during your last visit, but the recording was saved. Sending it now.';
export const RECOVERED_SENT =
  "Tallowmere closed during your last visit, but the recording was saved and sent. Here's the note.";
// Why a recording ended on its own; signed out, the window says it beside
// where the visit went instead of that it is being sent.
export const LIMIT_REACHED = 'The visit reached 3 hours, so recording stopped.';
export const AUTO_STOPPED = LIMIT_REACHED + " It's saved and being sent.";

// Finishes and sends of this window still waiting for their answer. The core
// reports `sending` false until the upload proper begins, so the sending check
// must not read that as 'the send is over' while one of ours is pending.
let ownSends = 0;

// The core seals an auto-stopped recording before it sends it, and while it
// seals it reports nothing sending and nothing waiting. Until the send begins,
// ends or fails, that is no sign the send is over: read as one, the window
// would go back to the set-up and its `sent` would open no note. The ceiling
// keeps a stop whose answer never comes from holding the steps for good.
const AUTO_STOP_ANSWER_MS = 60_000;
let autoStoppedAt = null;
const autoStopUnanswered = () => autoStoppedAt !== null && Date.now() - autoStoppedAt < AUTO_STOP_ANSWER_MS;

// Moves of this window's own on the recording road (a start asked for or
// answered, a stop, a discard). A tick's report asked for before such a move
// and answered after it describes the road as it was: acted on, a report from
// before a start ends this window's recording view, and the next one takes the
// recording for the other window's and forgets the patient's name.
let ownMoves = 0;

const stored = (key) => localStorage.getItem(key) || null;

// A confirmation opened during one recording must not survive into the next:
// one click on a stale 'Discard recording' would throw away the wrong visit.
function closeRecordingConfirmations() {
  if (typeof S.confirm === 'string' && S.confirm.startsWith('discard')) S.confirm = null;
  S.confirmQuit = false;
}

function primerDue() {
  if (localStorage.getItem('micPrimed') !== '1') return 'mic';
  if (video() && localStorage.getItem('videoPrimed') !== '1') return 'video';
  return false;
}

function unnamed() {
  const now = new Date().toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
  return 'Unnamed, ' + now;
}

// The template the set-up shows: a stored id that names none of the
// account's templates (another account's, or one since removed) shows as the
// default note, and goes as that.
function shownTemplate() {
  const id = stored('template');
  return S.templates.some((t) => t.id === id) ? id : null;
}

const NO_DEVICE = 'No microphone found. Plug one in and try again.';

function startError(e) {
  if (e === 'screen_permission') {
    S.privacy = 'screen';
    S.error = mac
      ? 'Tallowmere needs permission to hear the call. In System Settings > Privacy & Security > Screen & System Audio Recording, turn on Tallowmere, then quit and reopen Tallowmere.'
      : "Tallowmere can't hear the call: your computer's sound couldn't be recorded. Check your sound settings, then try again.";
  } else if (typeof e === 'string' && e.includes('microphone') && e !== NO_DEVICE) {
    // A missing device is not a permission problem: its own sentence says
    // what to do, so only the permission failure offers the settings pane.
    S.privacy = 'mic';
    S.error = mac
      ? "Tallowmere can't use the microphone. In System Settings > Privacy & Security > Microphone, turn on Tallowmere."
      : "Tallowmere can't use the microphone. Check your sound settings, then try again.";
  } else {
    S.error = say(e);
  }
}

export async function startRec() {
  // A second start while this window's own is under way (Ctrl+R held down)
  // would be answered null by the core and taken for a start of its own.
  if (!S.signedIn || S.starting || S.flow === 'recording' || S.flow === 'sending') return;
  S.error = null;
  S.privacy = null;
  const primer = primerDue();
  if (primer) {
    S.primer = primer;
    S.flow = 'ready';
    S.page = 'visits';
    render();
    return;
  }
  S.starting = true;
  ownMoves++;
  render();
  const chosen = S.patientId == null ? undefined : S.patients.find((p) => p.id === S.patientId);
  const name = chosen ? chosen.name : S.name.trim() || unnamed();
  const kind = video();
  try {
    await invoke('start_recording', {
      video: kind,
      consent: S.consent,
      template: shownTemplate(),
      mic: stored('mic'),
      patientId: chosen ? chosen.id : null,
      patientName: name,
    });
    S.recordingFor = name;
    S.flow = 'recording';
    S.page = 'visits';
    S.rec = { elapsed: 0, video: kind };
    S.stopError = null;
    S.levels.fill(FLOOR);
    S.patientLevels.fill(FLOOR);
    closeRecordingConfirmations();
  } catch (e) {
    startError(e);
  }
  S.starting = false;
  ownMoves++;
  render();
}

const OWN_WORDS = new Set(['server_429', 'other_account', 'owner_unknown', 'unreadable', 'server_409']);

export function unsentWords(e) {
  if (OWN_WORDS.has(e)) return say(e);
  if (retryable(e))
    return 'Your recording is saved on this computer. Tallowmere keeps trying to send it, or press Send again.';
  if (typeof e === 'string' && e.includes(' ') && !e.startsWith('server_')) return say(e);
  return (
    "Your recording is saved on this computer, but Tallowmere couldn't send it. Try again, or email " +
    SUPPORT_EMAIL +
    '.'
  );
}

// A finish refused before it began (the core had no hand free for it) leaves
// the visit recording; only the core knows which happened.
const stillRecording = () =>
  invoke('rec_stats').then(
    (report) => report?.recording === true,
    () => false,
  );
const stillRecordingWords = () =>
  `Tallowmere couldn't finish the visit just now, so it's still recording. Press ${W.finishVisit} again in a moment.`;

export async function stopRec() {
  if (S.flow !== 'recording') return;
  if (!S.signedIn) return keepRecording();
  S.flow = 'sending';
  S.error = null;
  S.stopError = null;
  closeRecordingConfirmations();
  render();
  ownSends++;
  ownMoves++;
  let id;
  try {
    id = await invoke('stop_recording', { sendNow: true });
  } catch (e) {
    if (e === 'signed_out') return void fail(e);
    // Nothing may say the visit is saved while it goes on recording.
    if (await stillRecording()) {
      S.flow = 'recording';
      S.page = 'visits';
      S.stopError = stillRecordingWords();
      render();
      return;
    }
    S.flow = 'unsent';
    S.error = unsentWords(e);
    render();
    // The list must show the visit just kept, and what else waits.
    refresh();
    return;
  } finally {
    ownSends--;
    ownMoves++;
  }
  S.name = '';
  S.patientId = null;
  S.consent = 'verbal';
  openVisit(id);
}

// The core stops a recording at its limit and only then says so: the last
// report of a recording cut off there was at the limit, or a tick short of it.
const atLimit = (report) =>
  report?.limit === true || (Number.isFinite(report?.limitAt) && report.elapsed >= report.limitAt - 1);

// A recording shown above the sign-in form ended without this window's
// Finish: at the limit, or finished in the other window. Signed out, the core
// cannot send it, so it waits on this computer for the next sign-in, and the
// window says so instead of dropping the card without a word.
function endedSignedOut(limit) {
  S.kept = true;
  if (limit) S.keptAtLimit = true;
  if (S.flow === 'recording') S.flow = 'ready';
  closeRecordingConfirmations();
  render();
}

// A session that ended during a recording: nothing can be sent now, so the
// recording is finished and kept on this computer; the core sends it after
// the next sign-in.
export async function keepRecording() {
  if (S.flow !== 'recording' || S.keeping) return;
  S.keeping = true;
  S.error = null;
  render();
  ownMoves++;
  let goesOn = false;
  try {
    await invoke('stop_recording', { sendNow: false });
    S.kept = true;
  } catch (e) {
    // The core keeps what it could seal, and recovers the rest at its next start.
    if (e !== 'not_recording') S.error = say(e);
    goesOn = await stillRecording();
  } finally {
    ownMoves++;
    S.keeping = false;
  }
  if (S.flow === 'recording' && !goesOn) S.flow = 'ready';
  S.confirmQuit = false;
  const report = await invoke('session').catch(() => null);
  if (report) S.waiting = report.waiting ?? [];
  render();
}

export async function sendUnsent() {
  S.flow = 'sending';
  S.error = null;
  render();
  ownSends++;
  let id;
  try {
    id = await invoke('send_unsent');
  } catch (e) {
    if (e === 'signed_out') return void fail(e);
    if (e === 'nothing_unsent') S.flow = 'ready';
    else {
      S.flow = 'unsent';
      S.error = unsentWords(e);
    }
    render();
    refresh();
    return;
  } finally {
    ownSends--;
  }
  openVisit(id);
}

export async function discard() {
  await invoke('discard', {});
  ownMoves++;
  S.flow = 'ready';
  S.error = null;
  S.confirm = null;
  closeRecordingConfirmations();
  render();
}

const SLOW_LOAD = 'This is taking longer than usual. Check your connection, then try again.';

export function openVisit(id, notice = null) {
  if (S.visitId) save();
  setTimeout(() => {
    if (S.visitId === id && S.visit === null && S.error === null) {
      S.error = SLOW_LOAD;
      render();
    }
  }, LOAD_SLOW_MS);
  // The card is drawn from the clock, and a visit the poll finds unchanged
  // draws nothing, so the moment it is due redraws once.
  const since = Date.now();
  setTimeout(() => {
    if (S.flow === 'visit' && S.visitId === id && S.workingSince === since && working(S.visit?.status)) render();
  }, WORKING_SLOW_MS + 1);
  Object.assign(S, {
    workingSince: since,
    notice,
    flow: 'visit',
    visitId: id,
    visit: null,
    note: '',
    saved: '',
    tab: 'note',
    checked: false,
    copied: false,
    needCheck: false,
    confirmSign: false,
    error: null,
  });
  render();
  return load(id);
}

// A way out of the open visit: a pending edit is saved, and the visit's
// error and notice go with it instead of following the clinician elsewhere.
export function leaveVisit() {
  save();
  Object.assign(S, { flow: 'ready', visitId: null, error: null, notice: null });
}

export async function discardWaiting(id) {
  await invoke('discard', { id });
  S.confirm = null;
  const report = await invoke('session');
  S.waiting = report.waiting || [];
  if (!S.waiting.length) {
    S.flow = 'ready';
    S.error = null;
  }
  render();
}

// "See them" on the set-up's waiting card.
export function seeWaiting() {
  S.flow = 'unsent';
  S.error = null;
  render();
}

// "← Back" from the visits waiting to be sent.
export function leaveUnsent() {
  S.flow = 'ready';
  S.error = null;
  render();
}

// The session report read after a sign-in: a visit waiting that this
// account may send is on its way with the core's sender; one that only
// another account may send waits, and says so.
export function afterSignIn(report) {
  S.waiting = report?.waiting ?? [];
  // A recording that outlasted the last session goes on being shown.
  if (S.flow === 'recording') return;
  if (S.waiting.some((item) => !item.theirs)) S.flow = 'sending';
  else if (S.waiting.length > 0) {
    S.flow = 'unsent';
    S.error = say('other_account');
  }
}

// The session report read at start-up: the window takes the core's account
// and its place on the recording road.
export function startFrom(report) {
  S.signedIn = report.signedIn === true;
  S.waiting = report.waiting ?? [];
  S.flow = initialFlow(report);
  if (report.recovered) S.notice = RECOVERED;
}

// The flow a window starts in, from the core's session report.
function initialFlow(report) {
  if (report.recording) return 'recording';
  if (report.unsent) return report.signedIn ? 'sending' : 'unsent';
  return 'ready';
}

function hintFor(r) {
  if (r.diskFull)
    return 'This computer is out of space, so recording stopped. What was recorded is saved: stop to send it, then free some space.';
  if (r.elapsed >= r.warnAt) {
    const left = Math.max(1, Math.ceil((r.limitAt - r.elapsed) / 60));
    return 'This visit stops recording at 3 hours, in ' + left + (left === 1 ? ' minute.' : ' minutes.');
  }
  if (r.reconnecting) return 'Your microphone changed. Reconnecting… the recording so far is safe.';
  if (r.tracksCapped)
    return "A long video visit: from here it's kept as one combined recording, so who said what is estimated.";
  if (r.video && r.patientQuietSecs >= 15) return 'Not hearing the call. Is the visit playing on this computer?';
  return '';
}

function push(levels, value) {
  levels.shift();
  levels.push(Math.max(FLOOR, Number.isFinite(value) ? value : 0));
}

function setBars(id, levels) {
  const meter = document.getElementById(id);
  if (!meter) return;
  // A bar written with the height it has would still be styled and laid out
  // again, five times a second, for nothing.
  const bars = meter.getElementsByTagName('i');
  for (let i = 0; i < bars.length && i < levels.length; i++) {
    const height = Math.round(levels[i] * 100) + '%';
    if (bars[i].style.height !== height) bars[i].style.height = height;
  }
}

// The clock moves once a second; the tick comes five times.
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

async function micCheckTick() {
  const level = await invoke('mic_check_level').catch(() => 0);
  push(S.levels, level);
  setBars('micCheck', S.levels);
}

async function sendingCheck() {
  let report;
  try {
    report = await invoke('session');
  } catch {
    return;
  }
  if (report.sending || S.flow !== 'sending' || ownSends > 0) return;
  if (!report.unsent && autoStopUnanswered()) return;
  S.waiting = report.waiting || [];
  if (report.unsent) {
    S.flow = 'unsent';
    if (S.waiting.every((w) => w.theirs)) S.error = say('other_account');
  } else {
    S.flow = 'ready';
    S.notice = null;
  }
  render();
  refresh();
}

const SHOWN = ['video', 'reconnecting', 'device', 'note'];

// Signed out, the tick still follows the core's recording: a session that
// ends during a visit must not hide the recording that goes on.
export async function tick() {
  if (S.signedIn && !ves && S.page === 'settings') await micCheckTick();
  if (S.signedIn && S.flow === 'sending') {
    S.checks++;
    if (S.checks % 10 === 0 && ownSends === 0) await sendingCheck();
  }
  const asked = ownMoves;
  const report = (await invoke('rec_stats').catch(() => null)) || {};
  if (asked !== ownMoves) return;
  if (report.recording) {
    // This window's own start: the core records a moment before its answer
    // arrives, and startRec takes the view over with the patient's name.
    if (S.starting) return;
    if (S.flow !== 'recording' && S.flow !== 'sending') {
      S.flow = 'recording';
      S.stopError = null;
      if (S.signedIn || !S.recordingAtSignOut) {
        // Started in the other window (or before this page loaded): the name
        // this window last recorded for is not this recording's.
        S.recordingFor = undefined;
      }
      // Signed out, nothing can start a recording: the one found is the one
      // a quit card asks about.
      if (S.signedIn) closeRecordingConfirmations();
      render();
    }
  } else {
    if (S.flow === 'recording') {
      if (!S.signedIn) return endedSignedOut(atLimit(S.rec));
      S.flow = 'ready';
      closeRecordingConfirmations();
      render();
      refresh();
    }
    return;
  }
  const hint = hintFor(report);
  const before = S.rec || {};
  const changed =
    hint !== (before.hint ?? '') ||
    captureStopped(report) !== captureStopped(before) ||
    SHOWN.some((k) => report[k] !== before[k]);
  S.rec = { ...report, hint };
  if (changed) render();
  push(S.levels, report.you);
  push(S.patientLevels, report.patient);
  const time = clock(report.elapsed ?? 0);
  setText(document.querySelector('.timer'), time);
  setText(document.getElementById('recTime'), time);
  setBars('you', S.levels);
  setBars('patient', S.patientLevels);
}

// The core's events; the start-up registers them in this order.
export function onSession(signedIn) {
  if (signedIn) {
    // A sign-in may be another account's, also in a window that never saw the
    // last one leave: its details and templates are asked for again.
    S.signedIn = true;
    S.me = null;
    S.templates = [];
    S.kept = false;
    S.keptAtLimit = false;
  } else {
    dropAccount();
    S.confirmQuit = false;
    // A report asked for before the sign-out describes the account that left.
    ownMoves++;
  }
  render();
  refresh();
}

export function onVisits() {
  refresh();
}

export function onSending() {
  autoStoppedAt = null;
  if (S.flow !== 'unsent') return;
  S.flow = 'sending';
  render();
}

// The note opened after a three-hour stop keeps saying why the recording
// ended, as the one opened after a recovery does.
const noticeOnceSent = (notice) =>
  notice === RECOVERED ? RECOVERED_SENT : notice === AUTO_STOPPED ? AUTO_STOPPED : null;

export function onSent(id) {
  autoStoppedAt = null;
  if (S.flow === 'unsent' || S.flow === 'sending') openVisit(id, noticeOnceSent(S.notice));
  else refresh();
}

export function onSendFailed(code) {
  autoStoppedAt = null;
  if (S.flow !== 'unsent' && S.flow !== 'sending') return;
  S.notice = null;
  S.flow = 'unsent';
  S.error = unsentWords(code);
  render();
}

export function onUpdate(version) {
  S.update = version;
  render();
}

export function onExpired(count) {
  S.notice = expiredWords(count);
  refresh();
}

export function onAutoStopped() {
  if (!S.signedIn) return endedSignedOut(true);
  autoStoppedAt = Date.now();
  S.flow = 'sending';
  S.notice = AUTO_STOPPED;
  closeRecordingConfirmations();
  render();
}

export function onConfirmQuit() {
  S.confirmQuit = true;
  S.page = 'visits';
  render();
}
