// The Ask page. The run counter lives in runtime.js (askRun, nextAskRun),
// since a sign-out advances it too.
import { h } from '../runtime.js';

export function askView() {
  return h('div', { class: 'stack' });
}

// Brings back the last question when the page has nothing on it.
export function reopenAsk() {}
