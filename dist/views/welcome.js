// The welcome screen, shown once on this computer after the first sign-in.
import { W, h, face, render } from '../runtime.js';

export function welcomeView() {
  return h(
    'div',
    { class: 'stack' },
    face('idle'),
    h('h2', {}, 'Welcome to Tallowmere'),
    h('p', {}, W.welcome),
    h(
      'button',
      {
        class: 'primary big',
        id: 'welcomeGo',
        onclick: () => {
          localStorage.setItem('welcomed', '1');
          render();
        },
      },
      W.startVisit,
    ),
  );
}
