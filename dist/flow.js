// The flow of a visit through the pages: starting, finishing, sending and
// discarding a recording, the live tick, and the core's nine events.
import { S, render, dropAccount } from './runtime.js';
import { refresh } from './data.js';

export const RECOVERED = 'Tallowmere closed during your last visit, but the recording was saved. Sending it now.';
export const RECOVERED_SENT =
  "Tallowmere closed during your last visit, but the recording was saved and sent. Here's the note.";

// The flow a window starts in, from the core's session report.
export function initialFlow(report) {
  if (report.recording) return 'recording';
  if (report.unsent) return report.signedIn ? 'sending' : 'unsent';
  return 'ready';
}

export function startRec() {}
export function stopRec() {}
export function sendUnsent() {}
export function discard() {}

// Runs every 200 ms for the life of the window.
export function tick() {}

export function onSession(signedIn) {
  if (signedIn) {
    // A sign-in may be another account's, also in a window that never saw the
    // last one leave: its details and templates are asked for again.
    S.signedIn = true;
    S.me = null;
    S.templates = [];
  } else {
    dropAccount();
  }
  render();
  refresh();
}

export function onVisits() {}
export function onSending() {}
export function onSent(id) {}
export function onSendFailed(code) {}
export function onUpdate(version) {}
export function onExpired(count) {}
export function onAutoStopped() {}
export function onConfirmQuit() {}
