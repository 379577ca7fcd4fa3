// The two primers that come just before the system asks for the matching
// permission, so the clinician expects the question and knows the answer.
import { S, W, h, face, render, mac } from '../runtime.js';
import { startRec } from '../flow.js';

function micPrimer() {
  return [
    h('h2', {}, 'Before your first visit'),
    h('p', {}, W.micPrimer),
    mac ? h('p', { class: 'muted small' }, 'macOS will ask to use the microphone. Choose Allow.') : null,
  ];
}

function videoPrimer() {
  return [
    h('h2', {}, 'Hear both sides of a video visit'),
    h(
      'p',
      {},
      'To record the patient on the call, Tallowmere records everything this ' +
        (mac ? 'Mac' : 'computer') +
        ' plays, as well as your microphone, so it works with headphones on.',
    ),
    h('p', {}, "That means all of this computer's sound during the visit: close music, videos and other calls first."),
    h(
      'p',
      { class: 'muted' },
      mac
        ? 'Let Tallowmere hear the call: macOS calls this Screen & System Audio Recording. Only the sound is used; your screen is never recorded.'
        : "Tallowmere hears the call through your computer's sound system. Only the sound is used; your screen is never recorded.",
    ),
    mac
      ? h(
          'p',
          { class: 'muted small' },
          'When macOS asks, choose Open System Settings, turn Tallowmere on, then come back.',
        )
      : null,
  ];
}

const PRIMED = { mic: 'micPrimed', video: 'videoPrimed' };

export function primerView() {
  const which = S.primer;
  return h(
    'div',
    { class: 'stack' },
    face('idle'),
    which === 'video' ? videoPrimer() : micPrimer(),
    h(
      'button',
      {
        class: 'primary big',
        id: 'primerGo',
        onclick: () => {
          localStorage.setItem(PRIMED[which], '1');
          S.primer = false;
          startRec();
        },
      },
      'Continue',
    ),
    h(
      'button',
      {
        class: 'link',
        onclick: () => {
          S.primer = false;
          render();
        },
      },
      'Not now',
    ),
  );
}
