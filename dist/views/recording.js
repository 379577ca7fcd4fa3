// The recording view, the sending steps, the unsent list and the
// finish-and-quit card.
import { h } from '../runtime.js';

export function recordingView() {
  return h('div', { class: 'stack' });
}

export function steps(stage) {
  return h('div', { class: 'stack', 'data-stage': stage });
}

export function unsentView() {
  return h('div', { class: 'stack' });
}
