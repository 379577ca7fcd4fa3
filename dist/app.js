// The entry of both windows' pages: loads the words, mounts the window's root
// view, wires the window-wide handlers and the core's events, reads the core's
// state and starts the tick.
import { S, invoke, listen, loadWords, mount, render, ves } from './runtime.js';
import { keptKey, keptThere, refresh, refreshOnReturn, reload, save } from './data.js';
import {
  RECOVERED_SENT,
  openVisit,
  startFrom,
  startRec,
  stopRec,
  tick,
  onSession,
  onVisits,
  onSending,
  onSent,
  onSendFailed,
  onUpdate,
  onExpired,
  onAutoStopped,
  onConfirmQuit,
} from './flow.js';
import { mainView, popoverView } from './views/nav.js';
import { copyNow, copySelection, cutSelection, holdDrag, noteOnScreen } from './views/visit.js';
import { micCheckFollowsVisibility } from './views/settings.js';

const TICK_MS = 200;
const GENERIC = 'Something went wrong on this screen. Your recordings are safe. Try again, or reopen Tallowmere.';

function hasSelection() {
  if (String(document.getSelection() ?? '') !== '') return true;
  const field = document.activeElement;
  try {
    return typeof field?.selectionStart === 'number' && field.selectionStart !== field.selectionEnd;
  } catch {
    return false;
  }
}

function onKey(event) {
  if (!event.ctrlKey && !event.metaKey) return;
  const key = event.key.toLowerCase();
  if (key === 'r') {
    event.preventDefault();
    if (S.flow === 'recording') stopRec();
    else startRec();
  } else if (key === 'c' && !hasSelection() && S.flow === 'visit' && noteOnScreen()) {
    event.preventDefault();
    copyNow();
  }
}

// No detail of the failure is shown: it could hold patient text.
function onUnexpected(event) {
  event.preventDefault();
  S.error = GENERIC;
  try {
    render();
  } catch {
    // The view that failed would fail again; the line shows on the next redraw.
  }
}

// Decoration rests while nobody looks at the window (the style sheet stills
// it under `resting`): every frame of the mascot's bob is drawn again in full.
function rest(resting) {
  document.documentElement.classList.toggle('resting', resting);
}
const followLooking = () => rest(document.hidden || !document.hasFocus());

// Both windows may hold the same visit, and the other one may have read it
// again (on taking the focus) before this window's save at blur landed: once
// saved, it is told to read again. Only the visit's id passes through the
// shared storage, and it stays there no longer than the telling.
const SAVED = 'noteSaved';
async function saveOnLeaving() {
  const id = S.visitId;
  if (!(await save())) return;
  localStorage.setItem(SAVED, id);
  localStorage.removeItem(SAVED);
}

function onStorage(event) {
  // The other window's kept edit of the open visit went (saved, or let go):
  // the note is read again.
  const open = S.visitId;
  if (event.key === keptKey && keptThere(event.oldValue).includes(open) && !keptThere(event.newValue).includes(open))
    reload();
  if (event.key !== SAVED) return render();
  if (event.newValue !== null && event.newValue === S.visitId) reload();
}

// The tick rests while the window is out of sight, where nothing it writes
// can be seen (WebKit would still wake it about once a second); shown again,
// it catches up at once and then keeps its pace.
let ticking = null;
function tickWhileShown() {
  if (document.hidden) {
    clearInterval(ticking);
    ticking = null;
  } else if (ticking === null) {
    tick();
    ticking = setInterval(tick, TICK_MS);
  }
}

async function start() {
  followLooking();
  window.addEventListener('focus', () => rest(document.hidden));
  window.addEventListener('blur', () => rest(true));
  document.addEventListener('visibilitychange', followLooking);
  if (!(await loadWords())) return;
  mount(ves ? popoverView : mainView);

  document.addEventListener('keydown', onKey);
  document.addEventListener('copy', copySelection, true);
  document.addEventListener('cut', cutSelection, true);
  document.addEventListener('dragstart', holdDrag, true);
  window.addEventListener('storage', onStorage);
  // Both windows may hold the same visit: one that loses the focus (also on
  // its way out of sight) saves its pending edit at once, and one that comes
  // back reads the visit, and the lists, again.
  window.addEventListener('blur', saveOnLeaving);
  const cameBack = () => {
    reload();
    refreshOnReturn();
  };
  window.addEventListener('focus', cameBack);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') cameBack();
  });
  window.addEventListener('error', onUnexpected);
  window.addEventListener('unhandledrejection', onUnexpected);
  document.getElementById('openMain')?.addEventListener('click', () => invoke('open_main'));
  if (!ves) document.addEventListener('visibilitychange', micCheckFollowsVisibility);

  listen('session', (e) => onSession(e.payload));
  listen('visits', () => onVisits());
  listen('sending', () => onSending());
  listen('sent', (e) => onSent(e.payload));
  listen('send-failed', (e) => onSendFailed(e.payload));
  listen('update', (e) => onUpdate(e.payload));
  listen('expired', (e) => onExpired(e.payload));
  listen('auto-stopped', () => onAutoStopped());
  listen('confirm-quit', () => onConfirmQuit());

  const report = (await invoke('session').catch(() => null)) ?? {};
  startFrom(report);

  render();
  refresh();
  if (report.recovered && !report.unsent && report.lastSent) openVisit(report.lastSent, RECOVERED_SENT);
  document.addEventListener('visibilitychange', tickWhileShown);
  if (document.hidden) return;
  ticking = setInterval(tick, TICK_MS);
}

start();
