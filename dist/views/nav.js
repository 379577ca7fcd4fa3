// The main window's sidebar and content, the flow area both windows share,
// and the pop-over's content with its Recent list.
import { byDay, clock, filters, filterVisits } from '../rules.mjs';
import { S, W, h, render, invoke, shortcut } from '../runtime.js';
import { show } from '../reconcile.js';
import { save, refresh } from '../data.js';
import { stopRec, leaveVisit } from '../flow.js';
import { signInView } from './signin.js';
import { readyView } from './ready.js';
import { recordingView, signedOutRecording } from './recording.js';
import { sendingView } from './sending.js';
import { unsentView } from './unsent.js';
import { visitItem } from './parts.js';
import { followScroll, listState, longList } from './longList.js';
import { visitView } from './visit.js';
import { askView, reopenAsk } from './ask.js';
import { patientsView } from './patients.js';
import { settingsView, startMicCheck } from './settings.js';

const busyFlows = new Set(['recording', 'sending', 'unsent']);
const ignore = () => {};

export function mainView() {
  show(document.getElementById('nav'), sidebar());
  if (!(S.signedIn && S.page === 'settings')) invoke('mic_check_stop').catch(ignore);

  if (!S.signedIn) {
    return h(
      'section',
      { class: 'pane wide' },
      h('div', { class: 'stack', style: 'max-width:380px;margin:40px auto' }, signedOutRecording(), signInView()),
    );
  }
  if (S.page === 'settings') return settingsView();
  // A visit opened from an answer takes the whole content area and scrolls
  // in it, as the Ask page does: a long note keeps Copy and Sign in reach.
  if (S.page === 'ask' && !busyFlows.has(S.flow))
    return S.flow === 'visit' ? h('section', { class: 'pane wide' }, visitView()) : askView();
  if (S.page === 'patients' && !busyFlows.has(S.flow)) return patientsView();
  return [listPane(), h('section', { class: 'pane detail' }, flowView())];
}

function sidebar() {
  if (!S.signedIn) return [];
  const item = (page, props, text) => h('button', { class: S.page === page ? 'item on' : 'item', ...props }, text);
  return [
    item('visits', { onclick: showVisits }, W.visits),
    item('patients', { id: 'patientsTab', onclick: showPatients }, 'Patients'),
    item('ask', { id: 'askTab', onclick: showAsk }, W.ask.title),
    item('settings', { id: 'settingsTab', onclick: showSettings }, 'Settings'),
    h('span', { class: 'grow' }),
    lastButton(),
  ];
}

function lastButton() {
  if (S.flow === 'recording') {
    return h(
      'button',
      { class: 'primary', id: 'sideStop', title: `${W.finishVisit} (${shortcut})`, onclick: stopRec },
      h(
        'span',
        { class: 'row', style: 'justify-content:center' },
        h('span', { class: 'dot' }),
        h('span', { id: 'recTime' }, clock(S.rec.elapsed ?? 0)),
        W.finishVisit,
      ),
    );
  }
  return h('button', { class: 'primary', title: shortcut, onclick: newVisit }, W.newVisit);
}

function newVisit() {
  S.page = 'visits';
  if (S.flow === 'visit') {
    leaveVisit();
  } else if (S.flow === 'ready') {
    S.visitId = null;
  }
  render();
}

function showVisits() {
  S.page = 'visits';
  S.confirm = null;
  render();
}

function showPatients() {
  if (S.flow === 'visit') leaveVisit();
  else save();
  S.page = 'patients';
  S.confirm = null;
  S.visitId = null;
  render();
  refresh();
}

// The Ask entry shows the Ask page, also when a visit is open.
function showAsk() {
  S.page = 'ask';
  S.confirm = null;
  if (S.flow === 'visit') leaveVisit();
  render();
  reopenAsk();
}

function showSettings() {
  S.page = 'settings';
  S.confirm = null;
  S.levels.fill(0.04);
  render();
  refresh();
  startMicCheck();
}

function listPane() {
  return h(
    'section',
    { class: 'pane list-pane', onscroll: followScroll },
    h('div', { class: 'stack' }, h('h1', {}, W.visits), filterChips(), visitGroups()),
  );
}

function filterChips() {
  return h(
    'div',
    { class: 'filters', role: 'radiogroup', 'aria-label': 'Show' },
    filters(W).map(([key, label]) =>
      h(
        'button',
        {
          class: key === S.filter ? 'chip on' : 'chip',
          role: 'radio',
          'aria-checked': key === S.filter ? 'true' : 'false',
          id: `filter-${key}`,
          onclick: () => {
            S.filter = key;
            render();
          },
        },
        label,
      ),
    ),
  );
}

// The list's day blocks as last described, taken again while the list holds
// the same rows (a changed row is a new object) under the same filter on the
// same day: grouping a year of visits is most of what a redraw that changed
// nothing in the list would cost.
let described = null;

function sameRows(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function visitBlocks() {
  const now = Date.now();
  const days = `${new Date(now).toDateString()} ${new Date(now - 86400000).toDateString()}`;
  const was = described;
  if (was && was.filter === S.filter && was.days === days && sameRows(was.visits, S.visits)) return was.blocks;
  const blocks = dayBlocks(byDay(filterVisits(S.visits, S.filter), now));
  described = { visits: [...S.visits], filter: S.filter, days, blocks };
  return blocks;
}

function visitGroups() {
  const blocks = visitBlocks();
  if (blocks.length === 0) {
    return h(
      'p',
      { class: 'muted' },
      S.visits.length > 0 ? 'No visits here.' : 'No visits yet. Start one when your patient agrees.',
    );
  }
  return longList(visitList, { id: 'visitList', class: 'days' }, blocks, 14, S.filter);
}

function dayBlocks(groups) {
  return groups.map(([label, rows]) => {
    return {
      key: label,
      rows: rows.length,
      // The caption, the group's gap of 4px and rows 2px apart.
      estimate: (unit) => unit.caption + 4 + rows.length * (unit.row + 2) - 2,
      draw: () =>
        h(
          'div',
          { key: label, class: 'stack', style: 'gap:4px' },
          h('h2', { class: 'caption' }, label),
          // Each day is a list of its own, its rows numbered in it.
          h(
            'div',
            { class: 'list', role: 'list', 'aria-label': label },
            rows.map((row, i) => visitItem(row, i, rows.length)),
          ),
        ),
    };
  });
}

const visitList = listState('visitList');

export function flowView() {
  switch (S.flow) {
    case 'recording':
      return recordingView();
    case 'sending':
      return sendingView();
    case 'unsent':
      return unsentView();
    case 'visit':
      return visitView();
    default:
      return readyView();
  }
}

// The pop-over: the sign-in form, or the flow with the latest visits below
// the set-up.
export function popoverView() {
  if (!S.signedIn) return [...signedOutRecording(), signInView()];
  const showRecent = S.flow === 'ready' && S.visits.length > 0;
  return [flowView(), showRecent ? recent() : null];
}

export function recent() {
  const rows = S.visits.slice(0, 5);
  if (rows.length === 0) return null;
  return h(
    'div',
    { class: 'stack', style: 'gap:6px;margin-top:18px' },
    h('h2', { class: 'caption' }, 'Recent'),
    h(
      'div',
      { class: 'list', role: 'list', 'aria-label': 'Recent' },
      rows.map((row, at) => visitItem(row, at, rows.length)),
    ),
  );
}
