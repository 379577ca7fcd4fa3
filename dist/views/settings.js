// The Settings page.
import { h } from '../runtime.js';

export function settingsView() {
  return h('section', { class: 'pane wide' });
}
