// The visits still waiting on this computer to be sent, each with a way to
// claim or discard it, and the button that sends them again.
import { S, h, face, fail, invoke, render, say } from '../runtime.js';
import { sendUnsent, discardWaiting, leaveUnsent } from '../flow.js';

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
      ? h(
          'button',
          { class: 'primary big', id: 'signOutOther', onclick: () => invoke('sign_out').catch(fail) },
          'Sign out',
        )
      : h('button', { class: 'primary big', id: 'retryUpload', onclick: () => sendUnsent() }, 'Send again'),
    h('div', { class: 'list' }, S.waiting.filter((item) => item.id).map(waitingRow)),
    typeof S.confirm === 'string' && S.confirm.startsWith('discard-')
      ? h('p', { class: 'small err' }, "A discarded recording can't be recovered.")
      : null,
    h('p', { class: 'small muted' }, "A recording that can't be sent within 3 days is deleted from this computer."),
    h('button', { class: 'link', onclick: leaveUnsent }, '← Back'),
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
