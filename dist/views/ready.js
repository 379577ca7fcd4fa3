// The visit set-up: kind of visit, consent, note template and patient, the
// record button, and the cards that need the clinician before a visit.
import { S, W, h, face, avatar, errLine, invoke, openUrl, render, video, mac, say, shortcut } from '../runtime.js';
import { consentEmail } from '../rules.mjs';
import { SITE } from '../site.mjs';
import { startRec, sendUnsent, seeWaiting } from '../flow.js';
import { noticeLine, privacyButton } from './parts.js';
import { primerView } from './primer.js';
import { welcomeView } from './welcome.js';

const MAX_MATCHES = 5;

export function readyView() {
  if (S.primer) return primerView();
  if (localStorage.getItem('welcomed') !== '1') return welcomeView();
  return h(
    'div',
    { class: 'stack' },
    face(S.error ? 'oops' : 'idle', true),
    updateBanner(),
    noticeLine(),
    lockedWarning(),
    diskWarning(),
    modePicker(),
    consentPicker(),
    S.templates.length ? templateField() : null,
    waitingCard(),
    patientField(),
    errLine(),
    S.privacy ? privacyButton() : null,
    h(
      'button',
      { class: 'record big', id: 'start', disabled: !!S.starting, onclick: () => startRec() },
      S.starting ? 'Starting…' : 'They agreed · Start recording',
    ),
    h('p', { class: 'small muted', style: 'text-align:center;margin-top:-6px' }, W.consent.saved),
    video()
      ? h('p', { class: 'small muted' }, "Records the call's sound and your microphone together. Headphones are fine.")
      : null,
    h('p', { class: 'small muted' }, shortcut + ' starts and stops recording.'),
  );
}

export function updateBanner() {
  if (!S.update || S.updateLater) return null;
  return h(
    'div',
    { class: 'card stack', role: 'status' },
    h('b', {}, 'Tallowmere ' + S.update + ' is ready.'),
    h(
      'div',
      { class: 'row' },
      h('button', { class: 'primary', id: 'installUpdate', onclick: installUpdate }, 'Restart to update'),
      h(
        'button',
        {
          onclick: () => {
            S.updateLater = true;
            render();
          },
        },
        'Later',
      ),
    ),
  );
}

async function installUpdate() {
  try {
    await invoke('install_update');
  } catch (e) {
    S.error = say(e);
    render();
  }
}

export function lockedWarning() {
  const unreadable = S.unreadable || 0;
  if (!unreadable && !S.locked) return null;
  const words = unreadable
    ? "Tallowmere can't unlock " +
      (unreadable === 1 ? 'a waiting visit' : unreadable + ' waiting visits') +
      (mac
        ? ". Unlock your Mac's keychain, then reopen Tallowmere."
        : '. Unlock your login keyring, then reopen Tallowmere.')
    : say('keychain_locked');
  return h(
    'div',
    { class: 'card stack', role: 'alert' },
    face('oops', true),
    h('p', {}, words),
    h('p', { class: 'small muted' }, "Nothing is deleted while it's locked."),
    h('button', { class: 'primary', id: 'quitToUnlock', onclick: () => invoke('quit_now') }, 'Quit Tallowmere'),
  );
}

export function diskWarning() {
  if (S.diskEncrypted !== false) return null;
  const words = mac
    ? "This Mac's disk isn't encrypted. Turn on FileVault so recordings and notes on it stay private: System Settings > Privacy & Security > FileVault."
    : "This computer's disk isn't encrypted. Turn on disk encryption so recordings and notes on it stay private.";
  return h('div', { class: 'card stack' }, h('p', { class: 'small' }, words), privacyButton('disk'));
}

function radio(id, label, on, onclick) {
  return h(
    'button',
    { id, role: 'radio', 'aria-checked': on ? 'true' : 'false', class: on ? 'on' : '', onclick },
    label,
  );
}

function storeAndRedraw(key, value) {
  return () => {
    localStorage.setItem(key, value);
    render();
  };
}

export function modePicker() {
  const isVideo = video();
  return h(
    'div',
    { class: 'tabs', role: 'radiogroup', 'aria-label': 'Kind of visit' },
    radio('modeInPerson', 'In person', !isVideo, storeAndRedraw('mode', 'person')),
    radio('modeVideo', 'Video visit', isVideo, storeAndRedraw('mode', 'video')),
  );
}

export function consentPicker() {
  const methods = ['verbal', 'written'].map((method) =>
    radio('consent-' + method, W.consent[method], S.consent === method, () => {
      S.consent = method;
      render();
    }),
  );
  return h(
    'div',
    { class: 'band' },
    h('h2', { class: 'caption' }, 'First, ask your patient'),
    h('p', { class: 'quote' }, '“Is it OK if I record our visit to help write your note?”'),
    h('div', { class: 'tabs', role: 'radiogroup', 'aria-label': 'How the patient agreed' }, methods),
    S.consent === 'written'
      ? h('button', { id: 'emailConsent', onclick: emailConsent }, 'Email me the consent form')
      : null,
    S.consent === 'written' ? h('p', { class: 'small muted' }, W.baa) : null,
  );
}

function templateField() {
  const chosen = localStorage.getItem('template') || '';
  return h(
    'label',
    { class: 'field' },
    'Note template',
    h(
      'select',
      { id: 'template', onchange: (e) => localStorage.setItem('template', e.target.value) },
      h('option', { value: '' }, 'SOAP note'),
      S.templates.map((t) => h('option', { value: t.id, selected: t.id === chosen }, t.name)),
    ),
  );
}

export function waitingCard() {
  const n = S.waiting.length;
  if (!n) return null;
  return h(
    'div',
    { class: 'card stack' },
    h('p', { class: 'small' }, n === 1 ? '1 recording is waiting to send.' : n + ' recordings are waiting to send.'),
    h(
      'div',
      { class: 'row' },
      h('button', { class: 'primary', id: 'sendWaiting', onclick: () => sendUnsent() }, 'Send now'),
      h('button', { onclick: seeWaiting }, 'See them'),
    ),
  );
}

function matches(text) {
  const query = text.trim().toLowerCase();
  if (!query) return [];
  return S.patients.filter((p) => (p.name || '').toLowerCase().includes(query)).slice(0, MAX_MATCHES);
}

export function patientField() {
  const chosen = S.patientId == null ? undefined : S.patients.find((p) => p.id === S.patientId);
  if (chosen) {
    return h(
      'div',
      { class: 'card row spread' },
      h('div', { class: 'row' }, avatar(chosen.name), h('b', {}, chosen.name)),
      h(
        'button',
        {
          class: 'link',
          id: 'changePatient',
          onclick: () => {
            S.patientId = null;
            S.name = '';
            render();
          },
        },
        'Change',
      ),
    );
  }
  const found = matches(S.name);
  const typed = S.name.trim();
  return h(
    'div',
    { class: 'stack', style: 'gap:6px' },
    h('input', {
      id: 'patientName',
      placeholder: W.patientField,
      'aria-label': W.patientField,
      value: S.name,
      autocomplete: 'off',
      spellcheck: false,
      oninput: (e) => {
        S.name = e.target.value;
        render();
      },
    }),
    found.length
      ? h(
          'div',
          { class: 'list' },
          found.map((p) =>
            h(
              'button',
              {
                key: p.id,
                class: 'item',
                onclick: () => {
                  S.patientId = p.id;
                  S.name = '';
                  render();
                },
              },
              avatar(p.name),
              h(
                'span',
                { class: 'who' },
                h('span', { class: 'name' }, p.name),
                p.dob ? h('span', { class: 'when' }, 'Born ' + p.dob) : null,
              ),
            ),
          ),
        )
      : null,
    h(
      'p',
      { class: 'small muted' },
      typed
        ? 'Pick from the list, or "' + typed + '" is added as a new patient.'
        : "Leave empty to add this visit as “Unnamed” with today's date and time.",
    ),
  );
}

export async function emailConsent() {
  let link;
  try {
    const answer = await fetch('consent.md');
    if (!answer.ok) throw new Error('consent template missing');
    const md = await answer.text();
    if (S.me === null) S.me = await invoke('me').catch(() => null);
    link = consentEmail(md, S.me);
  } catch {
    S.error = "Couldn't open your email app. The form is at " + SITE.replace(/^https:\/\//, '') + '/consent-form.';
    render();
    return;
  }
  await openUrl(link);
}
