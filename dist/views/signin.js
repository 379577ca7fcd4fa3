// The sign-in form.
import { S, W, h, face, errLine, openUrl, render, invoke, say } from '../runtime.js';
import { refresh } from '../data.js';
import { afterSignIn } from '../flow.js';
import { SITE } from '../site.mjs';

const MISMATCH = "That email and password don't match. Check them and try again.";

export function signInView() {
  return h(
    'form',
    { class: 'stack', onsubmit: signIn },
    face(S.error ? 'oops' : 'idle', true),
    h('h1', {}, 'Sign in'),
    h('p', { class: 'muted' }, 'Record the visit, get an honest note.'),
    h(
      'label',
      { class: 'field' },
      'Email',
      h('input', {
        type: 'email',
        autocomplete: 'username',
        required: true,
        id: 'email',
        value: S.email ?? '',
        autofocus: !S.email,
        oninput: (e) => {
          S.email = e.target.value;
        },
      }),
    ),
    h(
      'label',
      { class: 'field' },
      'Password',
      h('input', { type: 'password', autocomplete: 'current-password', required: true, id: 'password' }),
    ),
    errLine(),
    h(
      'button',
      { class: 'primary big', type: 'submit', id: 'signIn', disabled: S.busy },
      S.busy ? 'Signing in…' : 'Sign in',
    ),
    h(
      'p',
      { class: 'small muted' },
      'New to Tallowmere?',
      ' ',
      h(
        'button',
        { class: 'link', type: 'button', id: 'createAccount', onclick: () => openUrl(`${SITE}/sign-up`) },
        'Create account',
      ),
    ),
    h(
      'button',
      { class: 'link', type: 'button', id: 'forgot', onclick: () => openUrl(`${SITE}/forgot-password`) },
      W.forgotPassword,
    ),
  );
}

async function signIn(event) {
  event.preventDefault();
  // Read from the submitted form: the redraw below builds new, empty fields.
  const form = event.currentTarget;
  const email = form.querySelector('#email').value;
  const password = form.querySelector('#password').value;
  S.busy = true;
  S.error = null;
  render();
  try {
    await invoke('sign_in', { email, password });
  } catch (e) {
    S.busy = false;
    S.error = e === 'signed_out' ? MISMATCH : say(e);
    // A redraw carries a password being typed; a refused one is typed again.
    const field = document.getElementById('password');
    if (field) field.value = '';
    render();
    return;
  }
  S.signedIn = true;
  S.busy = false;
  S.me = null;
  afterSignIn(await invoke('session').catch(() => ({})));
  render();
  refresh();
}
