// The Patients page.
import { h } from '../runtime.js';

export function patientsView() {
  return h('section', { class: 'pane wide' });
}
