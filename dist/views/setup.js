// The visit set-up view, with the welcome or a primer in its place while due.
import { h } from '../runtime.js';

export function readyView() {
  return h('div', { class: 'stack' });
}
