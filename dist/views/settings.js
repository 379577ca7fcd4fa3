// The Settings page: the account, the microphone check with its live meter
// (the tick sets the bars of #micCheck in place), signing in the program, the
// service's pages and support, and the two ways out.
import { S, W, h, avatar, errLine, fail, invoke, openUrl, render, say, signing, ves } from '../runtime.js';
import { SITE, SUPPORT_EMAIL } from '../site.mjs';
import { micPicker } from './parts.js';

export const DELETE_FAILED = "Couldn't delete your account. Check your connection and try again.";

const ignore = () => {};

const links = [
  ['linkPrivacy', 'Privacy', () => `${SITE}/privacy`],
  ['linkTerms', 'Terms', () => `${SITE}/terms`],
  ['linkSupport', 'Email support', () => `mailto:${SUPPORT_EMAIL}`],
  ['linkHelp', 'Help', () => `${SITE}/how-it-works`],
  ['linkConnect', () => W.connect, () => `${SITE}/connect`],
];

export function settingsView() {
  return h(
    'section',
    { class: 'pane wide' },
    h(
      'div',
      { class: 'stack' },
      h('h1', {}, 'Settings'),
      accountCard(),
      micCard(),
      signingChoice(),
      h('div', { class: 'row' }, links.slice(0, 3).map(linkButton)),
      h('div', { class: 'row' }, links.slice(3).map(linkButton)),
      errLine(),
      confirmRow('signout', signOutWords(), signOut),
      confirmRow('delete', deleteWords(), deleteAccount),
    ),
  );
}

function accountCard() {
  const me = S.me ?? {};
  return h(
    'div',
    { class: 'card row' },
    avatar(me.name),
    h(
      'div',
      {},
      h('b', {}, me.name || ' '),
      h('p', { class: 'small muted' }, me.email ?? ''),
      me.clinic ? h('p', { class: 'small muted' }, me.clinic) : null,
    ),
  );
}

// The check holds the microphone open, and "Tallowmere listens only while
// you record": it runs only while this page is on screen in the main window.
const micCheckWanted = () => !ves && !document.hidden && S.signedIn && S.page === 'settings';

// A start still opening the microphone when the page went away is stopped
// once it has, or the check would outlive the page.
export function startMicCheck(name = localStorage.getItem('mic') || null) {
  invoke('mic_check_start', { name })
    .then(() => micCheckWanted() || invoke('mic_check_stop'))
    .catch(ignore);
}

// The main window hidden (closed to the tray, minimised) stops the check;
// shown again on this page, the check starts again.
export function micCheckFollowsVisibility() {
  if (document.hidden) invoke('mic_check_stop').catch(ignore);
  else if (micCheckWanted()) startMicCheck();
}

function micCard() {
  return h(
    'div',
    { class: 'card stack' },
    micPicker((name) => startMicCheck(name)),
    h(
      'div',
      { class: 'meter', id: 'micCheck', 'aria-hidden': 'true' },
      S.levels.map(() => h('i')),
    ),
    h(
      'p',
      { class: 'small muted' },
      "Talk and watch the bars move. Automatic uses your computer's microphone and switches to a headset when you plug one in.",
    ),
  );
}

// The choice lives in local storage, so the pop-over follows it through its
// storage event.
function signingChoice() {
  const on = signing();
  return h(
    'label',
    { class: 'check plain' },
    h('input', {
      type: 'checkbox',
      id: 'signing',
      checked: on,
      onchange: (event) => {
        localStorage.setItem('signing', event.target.checked ? '1' : '0');
        render();
      },
    }),
    h(
      'span',
      {},
      h('b', {}, 'Sign notes in Tallowmere'),
      h('br'),
      h(
        'span',
        { class: 'muted' },
        on
          ? 'Sign each note here; signed notes are locked.'
          : 'Copy each note into your records system and sign it there. Turn this on to sign in Tallowmere instead.',
      ),
    ),
  );
}

function linkButton([id, text, url]) {
  return h('button', { class: 'link', id, onclick: () => openUrl(url()) }, typeof text === 'function' ? text() : text);
}

const LOST = "A recording that hasn't been sent will be lost.";
const DELETE_WORDS =
  "This can't be undone. Your login and personal details are deleted. Signed notes are kept as your clinic's clinical records, as the law requires.";

// Both ways out delete the running recording (also one still being finished)
// and every visit waiting here that is this account's or no one's; only
// another account's stay. Whatever the flow, the words say what is lost.
const losing = () => S.flow === 'recording' || S.flow === 'sending' || S.waiting.some((visit) => !visit.theirs);
const signOutWords = () => (losing() ? LOST : 'You can sign back in any time.');
const deleteWords = () => (losing() ? `${DELETE_WORDS} ${LOST}` : DELETE_WORDS);

// What waits may have changed since the page last asked (a visit finished in
// the other window that could not be sent): the confirmation reads it again.
async function readWaiting() {
  const report = await invoke('session').catch(() => null);
  if (!Array.isArray(report?.waiting)) return;
  S.waiting = report.waiting;
  render();
}

// One confirmation per window: opening this one closes any other.
function confirmRow(name, words, action) {
  const label = name === 'delete' ? 'Delete account' : 'Sign out';
  if (S.confirm !== name) {
    return h(
      'button',
      {
        id: name,
        onclick: () => {
          S.confirm = name;
          render();
          // At the foot of the page the card would open below the fold, and
          // its warning is what the clinician must read before confirming.
          document.getElementById(`confirm-${name}`)?.closest('.card')?.scrollIntoView({ block: 'nearest' });
          readWaiting();
        },
      },
      label,
    );
  }
  return h(
    'div',
    { class: 'card stack' },
    h('p', { class: 'small' }, words),
    h(
      'div',
      { class: 'row' },
      h('button', { id: `confirm-${name}`, class: name === 'delete' ? 'record' : 'primary', onclick: action }, label),
      h(
        'button',
        {
          onclick: () => {
            S.confirm = null;
            render();
          },
        },
        'Cancel',
      ),
    ),
  );
}

// The core signs every window out; it refuses only when it has no hand free
// for it, and then the confirmation stays open to try again.
const signOut = () => invoke('sign_out').catch(fail);

// On success the core signs every window out; on failure nothing was
// deleted, and the confirmation stays open to try again.
async function deleteAccount() {
  try {
    await invoke('delete_account');
  } catch (e) {
    S.error = e === 'busy' ? say(e) : DELETE_FAILED;
    render();
  }
}
