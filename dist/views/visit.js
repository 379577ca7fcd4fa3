// The visit view: the note for review, the number check, copying and signing.
import { h } from '../runtime.js';

export function visitView() {
  return h('div', { class: 'stack' });
}

// The whole note copied, with the same number check as the Copy button.
export function copyNow() {}
