// The Ask page: a question about the clinician's own visits, the answer
// polled until the service is done, and every answer line a way into the
// visit it was taken from. The run counter lives in runtime.js (askRun,
// nextAskRun), since a sign-out advances it too.
import { S, W, h, root, render, invoke, fail, sleep, askRun, nextAskRun, account } from '../runtime.js';
import { openVisit, leaveVisit } from '../flow.js';

export const ASK_POLL_MS = 700;
export const ASK_SLOW_MS = 60000;
export const ASK_GIVE_UP_MS = 180000;

const MIN_QUESTION = 3;
const MAX_QUESTION = 300;
const SLOW = 'Still working. You can wait here.';
const speakers = ['clinician', 'patient', 'other'];

export const askWords = (code) => (code === 'server_429' ? W.ask.busy : W.ask.error);

// Minutes run on past the hour: an hour-long recording's quotes read 62:05.
export function askClock(seconds) {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export function askBy(speaker) {
  const at = speakers.indexOf(speaker);
  return at < 0 ? '' : `, ${W.ask.speakers[at]}`;
}

// The service sends a calendar date. Read at noon, it is the same day in
// every time zone the clinician may be in; read at midnight UTC it would be
// the day before west of Greenwich.
export const localDate = (date) => new Date(`${date}T12:00:00`).toLocaleDateString();

// Where an answer line came from, after the patient and the date.
export function lineSource(claim) {
  if (claim.start === null || claim.start === undefined) return claim.kind === 'note' ? ', from the note' : '';
  return `, at ${askClock(claim.start)}`;
}

const patientOf = (item) => item.patient || 'Unnamed patient';
const canAsk = () => !S.ask.busy && S.ask.q.trim().length >= MIN_QUESTION;

// Enter, the button and "Try again" all ask the question as typed, trimmed.
function ask() {
  if (canAsk()) runAsk(S.ask.q.trim());
}

export function askView() {
  const a = S.ask;
  return h(
    'section',
    { class: 'pane' },
    h(
      'div',
      { class: 'stack' },
      h('h1', {}, W.ask.title),
      h(
        'label',
        { class: 'field', for: 'askField' },
        W.ask.prompt,
        h('textarea', {
          id: 'askField',
          rows: 2,
          maxlength: MAX_QUESTION,
          value: a.q,
          oninput: onType,
          onkeydown: onKey,
        }),
      ),
      h('button', { class: 'primary', id: 'askButton', disabled: !canAsk(), onclick: ask }, W.ask.button),
      h('p', { class: 'muted' }, W.ask.privacy),
      !a.busy && a.claims === null && !a.error ? examples() : null,
      a.busy ? workingLine() : null,
      a.busy && a.looking.length > 0 ? searched() : null,
      a.error
        ? h(
            'p',
            { class: 'err', role: 'alert' },
            a.error,
            ' ',
            h('button', { class: 'link', onclick: ask }, 'Try again'),
          )
        : null,
      !a.busy && Array.isArray(a.claims) && a.claims.length === 0 ? h('p', { role: 'status' }, W.ask.nothing) : null,
      Array.isArray(a.claims) && a.claims.length > 0 ? answerLines() : null,
    ),
  );
}

// Typing redraws nothing: only the button follows the text.
function onType(event) {
  S.ask.q = event.target.value;
  const button = document.getElementById('askButton');
  if (button) button.disabled = !canAsk();
}

function onKey(event) {
  if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
  event.preventDefault();
  ask();
}

function examples() {
  return h(
    'div',
    { class: 'filters' },
    W.ask.examples.map((text) =>
      h(
        'button',
        {
          class: 'chip',
          onclick: () => {
            S.ask.q = text;
            render();
          },
        },
        text,
      ),
    ),
  );
}

function workingLine() {
  const n = S.ask.looking.length;
  const words = n > 0 ? `Looking in ${n} ${n === 1 ? 'visit' : 'visits'}:` : W.ask.working;
  return h('p', { role: 'status' }, S.ask.slow ? `${words} ${SLOW}` : words);
}

// Where the page stood when a line took the clinician to its visit: how far
// it was scrolled and which of its rows was pressed.
let leftAt = null;

function openFromAnswer(event, visitId) {
  const pane = event.currentTarget.closest('.pane');
  const rows = pane ? [...pane.querySelectorAll('button.item')] : [];
  leftAt = { scrollTop: pane?.scrollTop ?? 0, row: rows.indexOf(event.currentTarget) };
  openVisit(visitId);
}

// "← Back to the answer": the visit is left, and the page comes back as it
// was, scrolled as it was and with the focus on the row that was pressed.
export function backToAnswer() {
  leaveVisit();
  render();
  const pane = root.querySelector(':scope > .pane');
  if (!pane || !leftAt) return;
  pane.scrollTop = leftAt.scrollTop;
  pane.querySelectorAll('button.item')[leftAt.row]?.focus({ preventScroll: true });
  leftAt = null;
}

function searched() {
  return h(
    'div',
    { class: 'list' },
    S.ask.looking.map((visit) =>
      h(
        'button',
        { class: 'item', onclick: (event) => openFromAnswer(event, visit.visitId) },
        `${patientOf(visit)}, ${localDate(visit.date)}`,
      ),
    ),
  );
}

function answerLines() {
  return h(
    'div',
    { class: 'list', role: 'group', 'aria-label': 'Answer' },
    S.ask.claims.map((claim) =>
      h(
        'button',
        { class: 'item', onclick: (event) => openFromAnswer(event, claim.visitId) },
        h(
          'span',
          { class: 'who' },
          h('span', { class: 'name' }, `“${claim.quote}”`),
          h(
            'span',
            { class: 'when' },
            `${patientOf(claim)}, ${localDate(claim.date)}${lineSource(claim)}${askBy(claim.speaker)}`,
          ),
        ),
      ),
    ),
  );
}

// Asks the question as a new run; an older run still polling stops.
export async function runAsk(question) {
  const run = nextAskRun();
  Object.assign(S.ask, { busy: true, slow: false, error: '', claims: null, looking: [] });
  render();
  let first;
  try {
    first = await invoke('ask', { question });
  } catch (e) {
    if (run !== askRun) return;
    if (e === 'signed_out') return void fail(e);
    Object.assign(S.ask, { error: askWords(e), busy: false });
    render();
    return;
  }
  await followAsk(first, run);
}

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const listOf = (value, ok) => value === undefined || value === null || (Array.isArray(value) && value.every(ok));

// A reply this page can follow and draw, or a failure in the ask's words.
function readable(reply) {
  const ok =
    isObject(reply) &&
    typeof reply.status === 'string' &&
    (reply.status !== 'working' || typeof reply.id === 'string') &&
    listOf(reply.visits, isObject) &&
    listOf(reply.claims, isObject);
  if (!ok) throw 'unreadable';
  return reply;
}

// Follows one run until its answer is complete, fails, or a newer run (or a
// sign-out) takes over. A run that is no longer current changes nothing.
export async function followAsk(first, run) {
  const current = () => run === askRun;
  try {
    let latest = readable(first);
    if (current()) {
      S.ask.looking = latest.visits ?? [];
      if (S.ask.looking.length > 0) render();
    }
    const started = Date.now();
    while (latest.status === 'working') {
      await sleep(ASK_POLL_MS);
      if (!current()) return;
      const slow = Date.now() - started > ASK_SLOW_MS;
      if (slow !== S.ask.slow) {
        S.ask.slow = slow;
        render();
      }
      if (Date.now() - started > ASK_GIVE_UP_MS) throw 'slow';
      latest = readable(await invoke('ask_answer', { id: latest.id }));
      if (current() && latest.claims?.length > 0) {
        S.ask.claims = latest.claims;
        render();
      }
    }
    if (!current()) return;
    if (latest.status !== 'ready') throw 'failed';
    S.ask.claims = latest.claims ?? [];
  } catch (e) {
    if (!current()) return;
    if (e === 'signed_out') return void fail(e);
    S.ask.error = askWords(e);
  }
  S.ask.busy = false;
  S.ask.looking = [];
  if (S.page === 'ask') render();
}

// Brings back the last question, and follows its answer, when the page has
// nothing on it: a question being typed is never written over.
export async function reopenAsk() {
  const empty = () => S.ask.q === '' && !S.ask.busy && !Array.isArray(S.ask.claims);
  if (!empty()) return;
  const asked = account;
  const latest = await invoke('ask_latest').catch(() => null);
  // The question of an account that signed out meanwhile is not this one's.
  if (asked !== account || !empty()) return;
  if (!isObject(latest) || typeof latest.question !== 'string' || typeof latest.id !== 'string') return;
  S.ask.q = latest.question;
  S.ask.busy = true;
  render();
  followAsk({ id: latest.id, status: 'working' }, nextAskRun());
}
