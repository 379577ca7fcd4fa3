// The recording view, with its meters, hint and microphone pickers. The tick
// writes the clock and the bars in place, so the class `timer`, the meter ids
// and one `i` per level entry must stay.
import { S, W, h, face, invoke, render, mac } from '../runtime.js';
import { clock, captureStopped } from '../rules.mjs';
import { stopRec, discard, keepRecording, LIMIT_REACHED } from '../flow.js';
import { micPicker, privacyButton } from './parts.js';

export function meter(id, label, levels) {
  const bars = h(
    'div',
    { class: 'meter', id, 'aria-hidden': 'true' },
    levels.map((level) => h('i', { style: 'height:' + Math.round(level * 100) + '%' })),
  );
  if (label == null) return bars;
  return h('div', { class: 'stack', style: 'gap:4px' }, h('h3', {}, label), bars);
}

const setMic = (name) => void invoke('set_mic', { name });

function quitCard() {
  return h(
    'div',
    { class: 'card stack' },
    h('b', {}, 'A visit is still recording.'),
    h(
      'p',
      { class: 'small muted' },
      'Finish it first, or keep recording. If you finish and quit, the recording is saved and sent the next time Tallowmere opens.',
    ),
    h(
      'div',
      { class: 'row' },
      h('button', { class: 'primary', id: 'stopQuit', onclick: finishAndQuit }, W.finishVisit + ' and quit'),
      h(
        'button',
        {
          onclick: () => {
            S.confirmQuit = false;
            render();
          },
        },
        'Keep recording',
      ),
    ),
  );
}

// Quitting must not hang on a finish that fails: the core recovers an
// unfinished recording at its next start.
async function finishAndQuit() {
  await invoke('stop_recording', { sendNow: false }).catch(() => {});
  invoke('quit_now');
}

// Above the sign-in form of a window whose session ended during a visit: the
// recording goes on in the core, and it can be finished from here, to be
// sent after the next sign-in. The core may ask to quit meanwhile.
export function signedOutRecording() {
  const recording = S.flow === 'recording' || S.keeping;
  return [
    S.confirmQuit ? quitCard() : null,
    recording ? stillRecordingCard() : null,
    !recording && S.kept
      ? h(
          'p',
          { class: 'card', role: 'status', id: 'keptRecording' },
          S.keptAtLimit ? LIMIT_REACHED + ' ' : null,
          "The visit is saved on this computer. It's sent after you sign in.",
        )
      : null,
  ];
}

function stillRecordingCard() {
  const who = S.recordingFor ? `Still recording the visit with ${S.recordingFor}` : 'Still recording a visit';
  return h(
    'div',
    { class: 'card stack', id: 'stillRecording' },
    h(
      'div',
      { class: 'row' },
      h('span', { class: 'dot' }),
      h('b', {}, who),
      h('span', { id: 'recTime' }, clock(S.rec?.elapsed ?? 0)),
    ),
    h(
      'p',
      { class: 'small muted' },
      "You were signed out. Finish the visit to keep its recording on this computer: it's sent after you sign in again.",
    ),
    h(
      'button',
      { class: 'primary', id: 'keepRecording', disabled: S.keeping === true, onclick: () => keepRecording() },
      S.keeping ? 'Finishing…' : W.finishVisit,
    ),
  );
}

function captureStoppedCard() {
  return h(
    'div',
    { class: 'card stack alert', role: 'alert', id: 'captureStopped' },
    h('b', { class: 'err' }, W.captureStopped),
    h('p', {}, W.captureStoppedHelp),
    h(
      'p',
      { class: 'small' },
      mac
        ? "Check it isn't muted, and in System Settings > Privacy & Security > Microphone, turn on Tallowmere."
        : "Check it isn't muted in your sound settings.",
    ),
    h(
      'div',
      { class: 'row' },
      micPicker(setMic, W.switchMic, 'switchMic'),
      h('button', { class: 'primary', id: 'resumeCapture', onclick: () => void invoke('resume_capture') }, 'Resume'),
    ),
    privacyButton('mic'),
  );
}

function discardControl() {
  if (S.confirm === 'discard') {
    return h(
      'div',
      { class: 'row spread' },
      h('span', { class: 'small err' }, "Discard? It can't be recovered."),
      h('button', { class: 'small', onclick: () => discard() }, 'Discard recording'),
    );
  }
  return h(
    'button',
    {
      class: 'link',
      onclick: () => {
        S.confirm = 'discard';
        render();
      },
    },
    'Discard',
  );
}

export function recordingView() {
  const rec = S.rec || {};
  const device = rec.note ? rec.note : rec.device ? 'Using ' + rec.device : null;
  return h(
    'div',
    { class: 'stack' },
    face(rec.reconnecting || rec.hint ? 'paused' : 'recording', true),
    h('h2', { style: 'text-align:center' }, S.recordingFor || 'Recording'),
    S.confirmQuit ? quitCard() : null,
    h(
      'div',
      { class: 'row', style: 'justify-content:center' },
      h('span', { class: 'dot' }),
      h('b', {}, rec.video ? 'Recording the video visit' : 'Recording'),
    ),
    h('div', { class: 'timer', 'aria-live': 'off' }, clock(rec.elapsed ?? 0)),
    rec.video
      ? h('div', { class: 'meters' }, meter('you', 'You', S.levels), meter('patient', 'Patient', S.patientLevels))
      : meter('you', null, S.levels),
    h('button', { class: 'primary big', id: 'stop', onclick: () => stopRec() }, W.finishVisit),
    S.stopError ? h('p', { class: 'err', role: 'alert', id: 'stopError' }, S.stopError) : null,
    captureStopped(rec) ? captureStoppedCard() : null,
    h(
      'p',
      { style: 'text-align:center', class: rec.hint ? 'err' : 'small muted' },
      rec.hint || 'Talk the way you normally do. Say numbers out loud.',
    ),
    h('p', { class: 'small muted', style: 'text-align:center', id: 'micNote' }, device),
    micPicker(setMic),
    discardControl(),
  );
}
