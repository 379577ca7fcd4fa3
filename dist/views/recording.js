// The views of a visit on its way: recording (with its meters, hint and
// microphone pickers), the sending steps, and the list of visits still waiting
// on this computer. The tick writes the clock and the bars in place, so the
// class `timer`, the meter ids and one `i` per level entry must stay.
import { S, W, h, face, invoke, render, mac, say } from '../runtime.js';
import { load, WORKING_SLOW_MS } from '../data.js';
import { clock, captureStopped } from '../rules.mjs';
import { stopRec, discard, sendUnsent } from '../flow.js';
import { privacyButton } from './setup.js';

export function micPicker(onPick, label = 'Microphone', id = 'micPicker') {
  const chosen = localStorage.getItem('mic') || '';
  const connected = S.mics.names || [];
  const names = chosen && !connected.includes(chosen) ? [...connected, chosen] : connected;
  return h(
    'label',
    { class: 'field' },
    label,
    h(
      'select',
      {
        id,
        onchange: (e) => {
          const value = e.target.value;
          localStorage.setItem('mic', value);
          onPick(value || null);
        },
      },
      h('option', { value: '' }, 'Automatic'),
      names.map((name) =>
        h(
          'option',
          { value: name, selected: name === chosen },
          connected.includes(name) ? name : name + ' (not connected)',
        ),
      ),
    ),
  );
}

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

const STEPS = ['Sending', 'Transcribing', 'Writing your note'];
const STEP_MOODS = ['sending', 'transcribing', 'writing'];

export function steps(stage) {
  const slow = stage > 0 && Date.now() - S.workingSince > WORKING_SLOW_MS;
  return h(
    'div',
    { class: 'stack' },
    face(STEP_MOODS[stage]),
    S.notice ? h('p', { class: 'card' }, S.notice) : null,
    h(
      'div',
      { class: 'card steps' },
      STEPS.map((label, i) =>
        h(
          'div',
          { class: 'step' + (i < stage ? ' done' : '') + (i === stage ? ' on' : '') },
          h('b', {}, i < stage ? '✓' : null),
          label,
        ),
      ),
    ),
    h('p', { class: 'small muted' }, 'Usually ready in about a minute. Feel free to see your next patient.'),
    slow
      ? h(
          'div',
          { class: 'card stack' },
          h(
            'p',
            { class: 'small' },
            'This is taking longer than usual. Tallowmere keeps checking; your recording is safe on our server.',
          ),
          h('button', { onclick: () => S.visitId && load(S.visitId) }, 'Check now'),
        )
      : null,
  );
}

// Signing out deletes this account's and the ownerless waiting visits, so it
// is offered only when nothing waiting could be sent from this account.
function onlyOthersWait() {
  return S.error === say('other_account') && S.waiting.length > 0 && S.waiting.every((w) => w.theirs);
}

function waitingRow(item) {
  let action;
  if (item.unowned && !item.theirs) {
    action = h('button', { class: 'small', id: 'claim-' + item.id, onclick: () => claimWaiting(item.id) }, "It's mine");
  } else if (S.confirm === 'discard-' + item.id) {
    action = h(
      'span',
      { class: 'row' },
      h(
        'button',
        { class: 'small record', id: 'confirmDiscard-' + item.id, onclick: () => discardWaiting(item.id) },
        'Discard',
      ),
      h(
        'button',
        {
          class: 'small',
          onclick: () => {
            S.confirm = null;
            render();
          },
        },
        'Keep',
      ),
    );
  } else {
    action = h(
      'button',
      {
        class: 'link',
        id: 'discard-' + item.id,
        onclick: () => {
          S.confirm = 'discard-' + item.id;
          render();
        },
      },
      'Discard',
    );
  }
  return h(
    'div',
    { key: item.id, class: 'item', style: 'cursor:default' },
    h(
      'span',
      { class: 'who' },
      h('span', { class: 'name' }, (item.name || 'Visit') + (item.theirs ? ' (recorded by another account)' : '')),
      h('span', { class: 'when' }, item.at == null ? '' : new Date(item.at * 1000).toLocaleString()),
    ),
    action,
  );
}

export function unsentView() {
  const count = S.waiting.length;
  return h(
    'div',
    { class: 'stack' },
    face('oops'),
    h('h2', {}, count > 1 ? count + ' visits not sent yet' : 'Not sent yet'),
    h('p', { class: 'muted' }, S.error || "Saved on this computer until it's sent."),
    onlyOthersWait()
      ? h('button', { class: 'primary big', id: 'signOutOther', onclick: () => invoke('sign_out') }, 'Sign out')
      : h('button', { class: 'primary big', id: 'retryUpload', onclick: () => sendUnsent() }, 'Send again'),
    h('div', { class: 'list' }, S.waiting.filter((item) => item.id).map(waitingRow)),
    typeof S.confirm === 'string' && S.confirm.startsWith('discard-')
      ? h('p', { class: 'small err' }, "A discarded recording can't be recovered.")
      : null,
    h('p', { class: 'small muted' }, "A recording that can't be sent within 3 days is deleted from this computer."),
    h(
      'button',
      {
        class: 'link',
        onclick: () => {
          S.flow = 'ready';
          S.error = null;
          render();
        },
      },
      '← Back',
    ),
  );
}

export async function claimWaiting(id) {
  try {
    await invoke('claim_visit', { id });
  } catch (e) {
    S.error = say(e);
    render();
    return;
  }
  S.error = null;
  sendUnsent();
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
