// The main window's sidebar and visit list, and the pop-over's Recent list.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { START, pageSuite } from './harness/index.mjs';

const pages = pageSuite();

const HOUR = 3600_000;
const row = (id, patient, status, hoursAgo) => ({
  id,
  patient,
  patientId: patient ? `pat-${id}` : null,
  status,
  createdAt: new Date(START - hoursAgo * HOUR).toISOString(),
});

// START is Tuesday 12 May 2026, 10:30 in New York: newest first, as the core gives them.
const clinic = [
  row('v1', 'Maya Ortiz', 'review', 1), // today
  row('v2', null, 'transcribing', 2), // today
  row('v3', 'Samuel Okafor', 'signed', 20), // yesterday
  row('v4', 'Lena Fischer', 'drafting', 26), // yesterday
  row('v5', 'Dr. Ann Lee', 'signed', 75), // Saturday
  row('v6', 'Joanna Park', 'recording', 77), // Saturday
  row('v7', 'Ravi Shah', 'review', 100), // Friday
];

const groups = (page) =>
  page
    .locator('.list-pane #visitList > .stack')
    .evaluateAll((els) =>
      els.map((g) => [g.querySelector('h2').textContent, [...g.querySelectorAll('.name')].map((n) => n.textContent)]),
    );

test('visits grouped by day, newest first, with their rows', async (t) => {
  const app = await pages.open(t, { signedIn: true, answers: { visits: clinic } });
  assert.deepEqual(await groups(app.main), [
    ['Today', ['Maya Ortiz', 'Unnamed patient']],
    ['Yesterday', ['Samuel Okafor', 'Lena Fischer']],
    ['Saturday, May 9', ['Dr. Ann Lee', 'Joanna Park']],
    ['Friday, May 8', ['Ravi Shah']],
  ]);
  const first = app.main.locator('.list-pane .item').first();
  assert.equal(await first.locator('.avatar').innerText(), 'MO');
  assert.equal(await first.locator('.when').innerText(), '9:30 AM');
  assert.equal(await first.locator('.chip').innerText(), 'Note ready');
  assert.equal(await first.locator('.chip').getAttribute('class'), 'chip amber');
  const unnamed = app.main.locator('.list-pane .item').nth(1);
  assert.equal(await unnamed.locator('.avatar').innerText(), '?');
  assert.equal(await app.main.locator('.list-pane .item').nth(4).locator('.avatar').innerText(), 'AL');
  await app.shot('visit list by day');
});

test('a redraw after midnight names the days anew, though no visit changed', async (t) => {
  const app = await pages.open(t, { signedIn: true, answers: { visits: clinic } });
  // Wednesday, 00:30.
  await app.clock.jump(14 * HOUR);
  await app.main.click('#filter-all');
  assert.deepEqual(await groups(app.main), [
    ['Yesterday', ['Maya Ortiz', 'Unnamed patient']],
    ['Monday, May 11', ['Samuel Okafor', 'Lena Fischer']],
    ['Saturday, May 9', ['Dr. Ann Lee', 'Joanna Park']],
    ['Friday, May 8', ['Ravi Shah']],
  ]);
});

test('filters pick rows by status, and say when none is left', async (t) => {
  const app = await pages.open(t, { signedIn: true, answers: { visits: clinic } });
  const cases = [
    ['review', ['Maya Ortiz', 'Ravi Shah']],
    ['working', ['Unnamed patient', 'Lena Fischer', 'Joanna Park']],
    ['signed', ['Samuel Okafor', 'Dr. Ann Lee']],
    ['failed', []],
    ['all', clinic.map((r) => r.patient ?? 'Unnamed patient')],
  ];
  const chips = app.main.locator('.filters[role=radiogroup] [role=radio]');
  assert.deepEqual(await chips.allInnerTexts(), ['All', 'Note ready', 'Writing', 'Signed', 'Needs attention']);
  for (const [key, names] of cases) {
    await app.main.click(`#filter-${key}`);
    assert.deepEqual(await app.main.locator('.list-pane .name').allInnerTexts(), names, key);
    const checked = await chips.evaluateAll((els) =>
      els.filter((e) => e.getAttribute('aria-checked') === 'true').map((e) => e.id),
    );
    assert.deepEqual(checked, [`filter-${key}`]);
    if (names.length === 0) assert.equal(await app.main.locator('.list-pane p.muted').innerText(), 'No visits here.');
    if (key === 'working') await app.shot('filter writing');
  }
});

test('a clinic without visits says so under every filter', async (t) => {
  const app = await pages.open(t, { signedIn: true });
  for (const key of ['all', 'review', 'working', 'signed', 'failed']) {
    await app.main.click(`#filter-${key}`);
    assert.equal(
      await app.main.locator('.list-pane p.muted').innerText(),
      'No visits yet. Start one when your patient agrees.',
    );
  }
  assert.equal(await app.ves.locator('#app h2', { hasText: 'Recent' }).count(), 0, 'no Recent list without visits');
});

test("the pop-over's Recent list: the newest five, unfiltered, only while ready", async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    answers: { visits: clinic, visit: { id: 'v3', status: 'signed', note: 'Done.', patient: 'Samuel Okafor' } },
  });
  await app.main.click('#filter-signed'); // the main window's filter is not the pop-over's
  const recent = app.ves.locator('#app > .stack:has(> h2.caption)');
  assert.equal(await recent.locator('h2.caption').innerText(), 'Recent');
  assert.deepEqual(await recent.locator('.name').allInnerTexts(), [
    'Maya Ortiz',
    'Unnamed patient',
    'Samuel Okafor',
    'Lena Fischer',
    'Dr. Ann Lee',
  ]);
  await app.shot('recent');

  await recent.locator('.item').nth(2).click();
  await app.settle();
  assert.deepEqual(
    app.core.calls({ cmd: 'visit', window: 'ves' }).map((c) => c.args),
    [{ id: 'v3' }],
  );
  assert.equal(
    await app.ves.locator('#app h2', { hasText: 'Recent' }).count(),
    0,
    'Recent shows only in the ready flow',
  );
  // The open visit's row is marked in the main window's list.
  await app.main.click('.list-pane .item:has-text("Samuel Okafor")');
  await app.settle();
  assert.equal(await app.main.locator('.list-pane .item.on .name').innerText(), 'Samuel Okafor');
});

test('the sidebar: its buttons, the marked page, and the microphone check only on Settings', async (t) => {
  const app = await pages.open(t, { signedIn: true, answers: { visits: clinic }, storage: { mic: 'USB Headset' } });
  const nav = app.main.locator('#nav');
  assert.deepEqual(await nav.locator('button').allInnerTexts(), [
    'Visits',
    'Patients',
    'Ask Vessa',
    'Settings',
    'New visit',
  ]);
  assert.equal(await nav.locator('button.on').innerText(), 'Visits');

  app.core.forgetCalls();
  await app.main.click('#settingsTab');
  await app.settle();
  assert.equal(await nav.locator('button.on').innerText(), 'Settings');
  assert.deepEqual(
    app.core.calls('mic_check_start').map((c) => c.args),
    [{ name: 'USB Headset' }],
  );
  assert.equal(app.core.calls('mic_check_stop').length, 0, 'the Settings page stopped its own check');
  assert.ok(app.core.calls({ cmd: 'visits', window: 'main' }).length > 0, 'Settings refreshes');

  app.core.forgetCalls();
  await app.main.click('#nav button:has-text("Visits")');
  await app.settle();
  assert.equal(app.core.calls('mic_check_stop').length, 1, 'leaving Settings stops the check');
});

test('Automatic is asked for as no name', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: { mic: '' } });
  await app.main.click('#settingsTab');
  await app.settle();
  assert.deepEqual(
    app.core.calls('mic_check_start').map((c) => c.args),
    [{ name: null }],
  );
});

test('signed out, the sidebar is empty and the form stands in the whole content area', async (t) => {
  const app = await pages.open(t);
  assert.equal(await app.main.locator('#nav > *').count(), 0);
  const pane = app.main.locator('#app > section.pane.wide > .stack > form');
  assert.equal(await pane.count(), 1);
  assert.ok(app.core.calls({ cmd: 'mic_check_stop', window: 'main' }).length > 0);
  assert.equal(app.core.calls({ cmd: 'mic_check_stop', window: 'ves' }).length, 0);
});
