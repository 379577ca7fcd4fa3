// The widgets more than one view draws: a visit row, the sending steps, the
// microphone picker, the privacy pane's button and the notice line.
import { S, h, avatar, chip, face, when, invoke, mac } from '../runtime.js';
import { sketching } from '../reconcile.js';
import { load, WORKING_SLOW_MS } from '../data.js';
import { openVisit } from '../flow.js';

// A row is described again only when what it reads changed: its visit
// (kept as the same object while it reads the same) and whether it is open.
// The reconciler passes over a description it drew last time untouched.
const rowSketches = new WeakMap();

export function memo(cache, object, sig, describe) {
  if (!sketching() || object === null || typeof object !== 'object') return describe();
  const was = cache.get(object);
  if (was !== undefined && was.sig === sig) return was.sketch;
  const sketch = describe();
  cache.set(object, { sig, sketch });
  return sketch;
}

// Row `at` (from 0) of a list of `size`, announced so.
export function visitItem(row, at, size) {
  const on = row.id === S.visitId;
  return memo(rowSketches, row, `${on} ${at} ${size}`, () => listItem(row.id, at, size, describeVisit(row, on)));
}

export function listItem(key, at, size, content) {
  return h('div', { key, role: 'listitem', 'aria-posinset': at + 1, 'aria-setsize': size }, content);
}

function describeVisit(row, on) {
  return h(
    'button',
    { class: on ? 'item on' : 'item', onclick: () => openRow(row.id) },
    avatar(row.patient),
    h(
      'span',
      { class: 'who' },
      h('span', { class: 'name' }, row.patient || 'Unnamed patient'),
      h('span', { class: 'row' }, h('span', { class: 'when' }, when(row.createdAt)), chip(row.status)),
    ),
  );
}

// The open visit's own row opens nothing again: a fresh read would put
// "Loading…" over the note being edited. One whose loading or following
// failed opens afresh, as its error line asks.
function openRow(id) {
  if (S.flow === 'visit' && S.visitId === id && S.error === null) return;
  openVisit(id);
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

// Only the microphone pane has a counterpart off macOS.
export function privacyButton(what = S.privacy) {
  if (!what || (!mac && what !== 'mic')) return null;
  return h(
    'button',
    { id: 'openSettings', onclick: () => invoke('open_privacy', { what }).catch(() => {}) },
    'Open Settings',
  );
}

export function noticeLine() {
  if (!S.notice) return null;
  return h('p', { class: 'card', role: 'status' }, S.notice);
}
