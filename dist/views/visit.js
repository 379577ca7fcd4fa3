// The visit view: the steps while the service works, a failed visit's next
// step, and the note to review, check, copy and sign.
//
// The number check is the rule everything here defers to: a note holding
// numbers the service found nowhere in what was said is neither copied nor
// signed until the clinician ticks that they checked them.
import { unsaidNumbers, working } from '../rules.mjs';
import { S, W, h, ves, face, avatar, chip, when, errLine, fail, say, signing, render, invoke } from '../runtime.js';
import {
  load,
  notSaved,
  offerOf,
  keepOffered,
  letOfferedGo,
  keptThere,
  saveSoon,
  saveToSign,
  refresh,
  readOf,
} from '../data.js';
import { openVisit, leaveVisit } from '../flow.js';
import { noticeLine, steps } from './parts.js';
import { backToAnswer } from './ask.js';

const COPY_FAILED = "Couldn't copy the note. Try again.";
// The note state's own element: the keys and the copy listener copy through
// the core only while it is on screen.
const NOTE_VIEW = 'noteView';
const NOT_YOURS = 'Only the clinician who recorded this visit can sign it.';
const UNKNOWN_STATUS = "Tallowmere can't tell whether this note is final, so it can't be copied or signed here.";
const NOT_SAVED = 'Not saved yet. Tallowmere will try again.';
const NOT_COPIED = "Nothing was copied: Tallowmere can't tell whether this note is final.";
const NOTE_CHANGED = 'Nothing was copied: this note changed meanwhile. Check it, then copy again.';
const KEPT_THERE = "The other Tallowmere window has an edit of this note that isn't saved yet.";
const NEWER_THERE =
  "Nothing was copied: the other Tallowmere window has a newer edit of this note that isn't saved yet.";
// Why the service won't take an edit, whoever asks again.
const CANT_SAVE = new Map([
  ['server_403', 'only the clinician who recorded this visit can change its note.'],
  ['server_404', 'this visit is no longer in Tallowmere.'],
  ['server_409', 'the note was signed elsewhere.'],
]);
const cantSave = (code) =>
  `${CANT_SAVE.has(code) ? `This edit can't be saved: ${CANT_SAVE.get(code)}` : "This edit can't be saved."} Copy it if you want to keep it.`;

// True from the moment `sign_note` is sent until the signed note is back: the
// text sent is the text signed, so the note takes no more typing meanwhile.
let sealing = false;

// The flagged numbers the note as edited (or a part of it) still holds, each
// occurrence counted. A visit without a transcript has nothing to check against.
export function unsaid(text = S.note) {
  if (!S.visit?.transcript) return [];
  return unsaidNumbers(text, S.visit.checkNumbers ?? []);
}

const ready = (flagged) => flagged.length === 0 || S.checked;
const blank = () => S.note.trim() === '';

export function visitView() {
  const visit = S.visit;
  if (!visit) return loadingState();
  if (working(visit.status)) {
    return h(
      'div',
      { class: 'stack' },
      backControl(),
      head(visit),
      errLine(),
      steps(visit.status === 'drafting' ? 2 : 1),
    );
  }
  if (visit.status === 'failed') return failedState(visit);
  return noteState(visit);
}

function backControl() {
  if (ves) return h('button', { class: 'link', onclick: newVisit }, '← New visit');
  if (S.page === 'patients') return h('button', { class: 'link', onclick: allTheirVisits }, '← All their visits');
  if (S.page === 'ask') return h('button', { class: 'link', onclick: backToAnswer }, '← Back to the answer');
  return null;
}

function newVisit() {
  leaveVisit();
  render();
  refresh();
}

function allTheirVisits() {
  leaveVisit();
  render();
}

function head(visit) {
  const name = visit.patient || 'Visit';
  return h(
    'div',
    { class: 'row' },
    avatar(name),
    h('div', { class: 'stack', style: 'gap:4px' }, h('h2', {}, name), h('div', {}, chip(visit.status))),
  );
}

function loadingState() {
  return h(
    'div',
    { class: 'stack' },
    backControl(),
    S.error ? errLine() : h('p', { class: 'muted' }, 'Loading…'),
    S.error ? h('button', { onclick: () => openVisit(S.visitId) }, 'Try again') : null,
  );
}

function failedState(visit) {
  const transcript = visit.transcript != null;
  const retryable = transcript || visit.hasAudio !== false;
  const words = transcript
    ? "The transcript is safe. Vessa couldn't write the note, so try again."
    : retryable
      ? "Vessa couldn't transcribe the recording. Trying again often works."
      : "The recording wasn't kept. Record this visit again to get a note.";
  return h(
    'div',
    { class: 'stack' },
    backControl(),
    face('oops'),
    head(visit),
    h(
      'div',
      { class: 'card stack' },
      h('b', { class: 'err' }, "This visit didn't finish"),
      h('p', { class: 'muted' }, words),
      retryable
        ? h('button', { class: 'primary', onclick: tryAgain }, 'Try again')
        : h('button', { class: 'primary', onclick: recordAgain }, 'Record again'),
    ),
    errLine(),
  );
}

async function tryAgain() {
  const id = S.visitId;
  try {
    await invoke('retry', { id });
  } catch (e) {
    if (S.visitId === id || e === 'signed_out') fail(e);
    return;
  }
  if (S.visitId === id) load(id);
}

function recordAgain() {
  leaveVisit();
  S.page = 'visits';
  render();
}

function noteState(visit) {
  const flagged = unsaid();
  const mood = S.error ? 'oops' : S.copied ? 'copied' : 'ready';
  return h(
    'div',
    { class: 'stack', id: NOTE_VIEW },
    backControl(),
    face(mood, true),
    noticeLine(),
    head(visit),
    consentLine(visit.consent),
    errLine(),
    offered(visit),
    tabs(),
    body(visit, flagged),
    actions(visit, flagged),
  );
}

function actions(visit, flagged) {
  if (visit.status === 'review') return signing() ? signActions(flagged) : copyActions(flagged);
  if (visit.status === 'signed') return copyActions(flagged);
  return h('p', { class: 'small muted' }, UNKNOWN_STATUS);
}

function tabs() {
  const tab = (key, label) =>
    h(
      'button',
      {
        class: S.tab === key ? 'on' : null,
        role: 'tab',
        'aria-selected': S.tab === key ? 'true' : 'false',
        onclick: () => {
          S.tab = key;
          render();
        },
      },
      label,
    );
  return h('div', { class: 'tabs', role: 'tablist' }, tab('note', 'Note'), tab('transcript', 'Transcript'));
}

function body(visit, flagged) {
  if (S.tab === 'transcript') return h('div', { class: 'card note' }, visit.transcript || 'No transcript.');
  if (visit.status === 'review') {
    return [
      h(
        'p',
        { class: 'small muted' },
        signing()
          ? 'This is an AI draft. Check every line before you sign.'
          : 'This is an AI draft. Check every line before you use it.',
      ),
      h('div', { class: 'flag', id: 'flag', hidden: flagged.length === 0 }, flagWords(flagged)),
      unsavedLine(),
      h('textarea', {
        id: 'note',
        'aria-label': 'Note',
        spellcheck: true,
        readOnly: sealing,
        value: S.note,
        oninput: edited,
      }),
    ];
  }
  // A status this page doesn't know is never taken for signed: the note
  // shows as it stands, with no claim about it.
  if (visit.status !== 'signed') return h('div', { class: 'card note' }, S.note);
  const signedAt = visit.signedAt ? new Date(visit.signedAt).toLocaleString() : '';
  return [
    h(
      'p',
      { class: 'small', style: 'color:var(--leaf-text);font-weight:var(--weight-strong)' },
      `Signed ${signedAt}. This is the final note for the visit.`,
    ),
    h('div', { class: 'card note', id: 'signedNote' }, S.note),
  ];
}

// What became of this window's edit the service hasn't taken, or that the
// other window holds one.
function unsavedLine() {
  const kept = notSaved(S.visitId);
  if (kept) return h('p', { class: 'small err', role: 'status' }, kept.refused ? cantSave(kept.refused) : NOT_SAVED);
  if (keptThere().includes(S.visitId)) return h('p', { class: 'small err', role: 'status' }, KEPT_THERE);
  return null;
}

// A kept edit that no longer fits the service's note, beside that note: the
// clinician keeps it in place of the note, or lets it go. A signed note
// takes no edit, so it can only be copied from here and let go.
function offered(visit) {
  const note = offerOf(S.visitId);
  if (note === null) return null;
  const review = visit.status === 'review';
  return h(
    'div',
    { class: 'card stack', id: 'keptEdit' },
    h('b', {}, "Your edit wasn't saved"),
    h(
      'p',
      { class: 'small muted' },
      review
        ? 'This note changed after you edited it. Keep your edit in place of the note below, or let it go.'
        : "This note was signed after you edited it, so your edit can't be saved. Copy what you need, then let it go.",
    ),
    h('div', { class: 'note', id: 'keptNote' }, note),
    h(
      'div',
      { class: 'row' },
      review ? h('button', { class: 'primary', id: 'keepEdit', onclick: keepOffered }, 'Keep my edit') : null,
      h('button', { id: 'dropEdit', onclick: letOfferedGo }, 'Let it go'),
    ),
  );
}

function flagWords(flagged) {
  const which = flagged.length === 1 ? "this number. It isn't" : "these numbers. They aren't";
  return `Double-check ${which} in what was said: ${flagged.join(', ')}`;
}

// Typing never redraws, so the caret stays put; only the flag follows at
// once, and the rest catches up at the next redraw.
function edited(event) {
  S.note = event.target.value;
  S.copied = false;
  saveSoon();
  const flag = document.getElementById('flag');
  if (!flag) return;
  const flagged = unsaid();
  flag.hidden = flagged.length === 0;
  flag.textContent = flagWords(flagged);
}

function checkBox(flagged) {
  if (flagged.length === 0) return null;
  return h(
    'label',
    { class: 'check' },
    h('input', {
      type: 'checkbox',
      id: 'checked',
      checked: S.checked,
      onchange: (event) => {
        S.checked = event.target.checked;
        S.needCheck = false;
        render();
      },
    }),
    h(
      'span',
      {},
      h('b', {}, `I checked the flagged ${flagged.length === 1 ? 'number' : 'numbers'}`),
      h('br'),
      h('span', { class: 'err' }, `Not in what was said: ${flagged.join(', ')}`),
    ),
  );
}

function signActions(flagged) {
  const copyLink = h('button', { class: 'link', onclick: copyNow }, S.copied ? 'Copied' : 'Copy note');
  if (S.confirmSign) {
    return [
      h(
        'div',
        { class: 'card stack' },
        h('b', {}, 'Sign this note'),
        h(
          'p',
          { class: 'small muted' },
          "Signing makes this the final note for the visit. It can't be edited afterwards.",
        ),
        checkBox(flagged),
        h(
          'div',
          { class: 'row' },
          h(
            'button',
            { class: 'primary', id: 'confirmSign', disabled: !ready(flagged) || S.busy, onclick: sign },
            S.busy ? 'Signing…' : 'Sign note',
          ),
          h('button', { onclick: closeConfirm }, 'Cancel'),
        ),
      ),
      copyLink,
    ];
  }
  // A copy the check stopped needs a box to tick, also while the sign
  // confirmation, which holds the box otherwise, is closed; once ticked it
  // stays in sight, so the tick can be seen and taken back.
  return [
    S.needCheck || S.checked ? checkBox(flagged) : null,
    h(
      'button',
      {
        class: 'primary big',
        id: 'sign',
        disabled: blank(),
        onclick: () => {
          S.confirmSign = true;
          render();
        },
      },
      'Review and sign',
    ),
    copyLink,
  ];
}

function closeConfirm() {
  S.confirmSign = false;
  render();
}

function copyActions(flagged) {
  return [
    S.needCheck || !S.copied ? checkBox(flagged) : null,
    h(
      'button',
      { class: 'primary big', id: 'copy', disabled: blank() || !ready(flagged), onclick: copyNow },
      S.copied ? 'Copied ✓' : 'Copy note',
    ),
  ];
}

function consentLine(consent) {
  if (!consent?.method) return null;
  // Only the vocabulary's own words: a method named like an inherited
  // property ("toString") is shown as itself.
  const known = W.consent && Object.hasOwn(W.consent, consent.method);
  const words = (known ? W.consent[consent.method] : consent.method).toLowerCase();
  const at = consent.at ? `, ${when(consent.at).toLowerCase()}` : '';
  return h('p', { class: 'small muted' }, `Consent: ${words}${at}`);
}

// The whole note, as edited, to the clipboard, unless flagged numbers wait
// for their tick. Copying does not save.
export function copyNow() {
  return copyText(S.note);
}

export const noteOnScreen = () => document.getElementById(NOTE_VIEW) !== null;

// A copy of a selection in the note or the transcript (the keys, the context
// menu) goes through the core as the Copy button does: concealed from
// clipboard history, cleared after two minutes, and held by the number check.
// Any other copy is the platform's own.
export function copySelection(event) {
  const text = selectedText();
  if (text === null) return;
  event.preventDefault();
  copyText(text);
}

// A cut of note text goes through the core, held by the number check as any
// copy is, and takes the text out of the note once the clipboard has it. The
// core conceals it like a copy but never clears it: the note no longer holds
// it. A part of the transcript or of a signed note, which can't be cut, is
// copied.
export function cutSelection(event) {
  const text = selectedText();
  if (text === null) return;
  event.preventDefault();
  const field = document.activeElement;
  if (field?.id !== 'note' || field.readOnly) return void copyText(text);
  const { selectionStart: start, selectionEnd: end } = field;
  copyText(text, { cut: true }).then((copied) => copied && takeOut(start, end, text));
}

// A drag hands its text to whichever program it is dropped on, past the
// core's copy: not concealed, never cleared, no number check. So none starts
// in the note's view, nor carries a selection that reaches into it; moving
// text within the note is left to cut and paste.
export function holdDrag(event) {
  const view = document.getElementById(NOTE_VIEW);
  if (!view) return;
  const from = event.target;
  const selection = document.getSelection();
  const reaches = selection !== null && !selection.isCollapsed && selection.containsNode(view, true);
  if (reaches || (from instanceof Node && view.contains(from))) event.preventDefault();
}

function takeOut(start, end, text) {
  const field = document.getElementById('note');
  if (!field || field.readOnly || field.value.slice(start, end) !== text) return;
  field.focus();
  field.setSelectionRange(start, end);
  // As typing does: the undo history keeps it, and the note's input handler
  // takes the new text.
  if (document.execCommand('delete')) return;
  field.setRangeText('', start, end, 'end');
  field.dispatchEvent(new Event('input'));
}

function selectedText() {
  const view = document.getElementById(NOTE_VIEW);
  if (!view) return null;
  const field = document.activeElement;
  if (field?.id === 'note' && view.contains(field)) {
    const { selectionStart: start, selectionEnd: end } = field;
    return start === end ? null : field.value.slice(start, end);
  }
  const selection = document.getSelection();
  if (!selection || selection.isCollapsed) return null;
  const held = [...view.querySelectorAll('.note')].some((text) => selection.containsNode(text, true));
  return held ? selection.toString() : null;
}

// A flagged number not ticked holds the text back: the check box shows and
// takes the focus.
function heldByCheck(text) {
  if (unsaid(text).length === 0 || S.checked) return false;
  S.needCheck = true;
  render();
  document.getElementById('checked')?.focus();
  return true;
}

// True once the text is on the clipboard.
async function copyText(asked, { cut = false } = {}) {
  const id = S.visitId;
  let text = asked;
  // A read of this visit on its way may bring a newer note (saved in the
  // other window): the copy is of that one. A cut takes out what was
  // selected, so only from the note it was selected in.
  const read = readOf(id);
  if (read) {
    const whole = text === S.note;
    const before = S.note;
    await read;
    if (S.visitId !== id) return;
    if (cut ? S.note !== before : !whole && !S.note.includes(text)) return void said(NOTE_CHANGED);
    if (whole && !cut) text = S.note;
  }
  const status = S.visit?.status;
  if (text.trim() === '') return;
  // The whole note here is older than the edit the other window holds.
  if (text === S.note && keptThere().includes(id)) return void said(NEWER_THERE);
  if (status !== 'review' && status !== 'signed') return void said(NOT_COPIED);
  if (heldByCheck(text)) return;
  try {
    await invoke('copy_note', cut ? { text, cut } : { text });
    // The answer belongs to the visit it was asked for.
    if (S.visitId !== id) return false;
    // "Copied" speaks of the whole note; a part of it leaves the word as it was.
    if (text === S.note) S.copied = true;
    // A copy that went through answers the one that failed before it.
    if ([COPY_FAILED, NOTE_CHANGED, NEWER_THERE].includes(S.error)) S.error = null;
  } catch {
    if (S.visitId !== id) return false;
    S.error = COPY_FAILED;
    render();
    return false;
  }
  render();
  return true;
}

function said(words) {
  S.error = words;
  render();
}

// Saves what is unsaved, then signs. Text typed while a save is on its way
// is saved too before the note is signed: only the text actually sent counts
// as saved, so nothing typed is signed away unseen.
export async function sign() {
  const id = S.visitId;
  if (heldByCheck(S.note)) return;
  S.busy = true;
  render();
  try {
    while (S.visitId === id && S.note !== S.saved) {
      const out = await saveToSign();
      // The note changed on the service meanwhile: both are on screen now.
      if (out.changed) return void (S.confirmSign = false);
      if (out.error !== undefined) throw out.error;
    }
    if (S.visitId !== id) return;
    // The check runs on the very text about to be signed: typing changes no
    // button until the next redraw, and an undo can bring a number back.
    if (heldByCheck(S.note)) return;
    sealing = true;
    render();
    await invoke('sign_note', { id });
    if (S.visitId !== id) return;
    S.confirmSign = false;
    await load(id);
  } catch (e) {
    if (S.visitId === id) S.error = e === 'server_403' || e === 'server_409' ? NOT_YOURS : say(e);
  } finally {
    sealing = false;
    S.busy = false;
    render();
  }
}
