// The Patients page: everyone in the clinic, searched by name, beside the
// chosen patient's visits. The patient chosen here is also the patient of
// the next recording, since both share `S.patientId`.
import { S, h, avatar, face, render } from '../runtime.js';
import { save } from '../data.js';
import { leaveVisit } from '../flow.js';
import { listItem, memo, visitItem } from './parts.js';
import { followScroll, listState, longList } from './longList.js';
import { visitView } from './visit.js';

export function patientsView() {
  return [listPane(), h('section', { class: 'pane detail' }, detail())];
}

// Any part of the name, in any case; nothing but the name is searched.
function matching(patients, query) {
  const text = query.trim().toLowerCase();
  if (text === '') return patients;
  return patients.filter((patient) =>
    String(patient.name ?? '')
      .toLowerCase()
      .includes(text),
  );
}

const visitsOf = (patient) => S.visits.filter((row) => row.patientId === patient.id);

// Every patient's number of visits, in one pass over the visits.
function visitCounts() {
  const counts = new Map();
  for (const row of S.visits) counts.set(row.patientId, (counts.get(row.patientId) ?? 0) + 1);
  return counts;
}
const hasDob = (patient) => typeof patient.dob === 'string' && patient.dob !== '';

function listPane() {
  const found = matching(S.patients, S.query);
  const counts = visitCounts();
  return h(
    'section',
    { class: 'pane list-pane', onscroll: followScroll },
    h(
      'div',
      { class: 'stack' },
      h('h1', {}, 'Patients'),
      h('input', {
        type: 'search',
        id: 'patientSearch',
        placeholder: 'Search patients',
        value: S.query,
        autocomplete: 'off',
        spellcheck: false,
        oninput: (event) => {
          S.query = event.target.value;
          render();
        },
      }),
      found.length > 0
        ? longList(
            patientList,
            { id: 'patientList', class: 'list', role: 'list', 'aria-label': 'Patients' },
            found.map((patient, at) => ({
              key: patient.id,
              rows: 1,
              estimate: (unit) => unit.row,
              draw: () => patientItem(patient, at, found.length, counts.get(patient.id) ?? 0),
            })),
            2,
          )
        : h(
            'p',
            { class: 'muted' },
            S.query.trim() !== ''
              ? 'No patient matches that search.'
              : "No patients yet. They're added when you record a visit.",
          ),
    ),
  );
}

const patientSketches = new WeakMap();

const patientList = listState('patientList');

function patientItem(patient, at, size, count) {
  const on = patient.id === S.patientId;
  return memo(patientSketches, patient, `${on} ${count} ${at} ${size}`, () =>
    listItem(patient.id, at, size, describePatient(patient, count, on)),
  );
}

function describePatient(patient, count, on) {
  const parts = [hasDob(patient) ? `Born ${patient.dob}` : null, `${count} ${count === 1 ? 'visit' : 'visits'}`];
  return h(
    'button',
    { class: on ? 'item on' : 'item', onclick: () => choose(patient) },
    avatar(patient.name),
    h(
      'span',
      { class: 'who' },
      h('span', { class: 'name' }, patient.name),
      h('span', { class: 'when' }, parts.filter(Boolean).join(' · ')),
    ),
  );
}

// A pending edit of an open note is saved before the visit closes.
function choose(patient) {
  if (S.flow === 'visit') leaveVisit();
  else save();
  Object.assign(S, { patientId: patient.id, visitId: null });
  render();
}

function detail() {
  if (S.flow === 'visit') return visitView();
  const patient = S.patients.find((one) => one.id === S.patientId);
  if (!patient) {
    return h(
      'div',
      { class: 'stack' },
      face('idle', true),
      h('p', { class: 'muted', style: 'text-align:center' }, 'Choose a patient to see their visits.'),
    );
  }
  const rows = visitsOf(patient);
  return h(
    'div',
    { class: 'stack' },
    h(
      'div',
      { class: 'row' },
      avatar(patient.name),
      h(
        'div',
        {},
        h('h2', {}, patient.name),
        hasDob(patient) ? h('p', { class: 'small muted' }, `Born ${patient.dob}`) : null,
      ),
    ),
    rows.length > 0
      ? h(
          'div',
          { class: 'list', role: 'list', 'aria-label': 'Visits' },
          rows.map((row, at) => visitItem(row, at, rows.length)),
        )
      : h('p', { class: 'muted' }, 'No visits yet.'),
  );
}
