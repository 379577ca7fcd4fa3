// The Patients page: search, counts and dates, long names, and choosing a patient.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite } from './harness/index.mjs';
import { joanna, openClinic, reviewVisit } from './support/clinic.mjs';

const pages = pageSuite();

const marcus = { id: 'pat-2', name: 'Marcus Bell', dob: '' };
const ann = { id: 'pat-3', name: 'ann li' };
const LONG = 'Wilhelmina-Konstantinopolitanischedudelsackpfeifenmachergesellschaft Featherstonehaugh-Cholmondeley';
const long = { id: 'pat-4', name: LONG, dob: '1990-01-31' };

const visitOf = (patient, n) =>
  reviewVisit({ id: `apt-${patient.id}-${n}`, patientId: patient.id, patient: patient.name });

async function showPatients(app) {
  await app.main.locator('#patientsTab').click();
  await app.settle();
}
const names = (page) => page.locator('.list-pane .item .name').allTextContents();
const row = (page, name) => page.locator('.list-pane .item', { hasText: name });

test('the search finds any part of a name in any case, and says when nothing matches', async (t) => {
  const app = await openClinic(pages, t, { patients: [joanna, marcus, ann] });
  await showPatients(app);
  const main = app.main;

  const cases = [
    ['', ['Joanna Pike', 'Marcus Bell', 'ann li']],
    ['AN', ['Joanna Pike', 'ann li']],
    ['  bel ', ['Marcus Bell']],
    ['   ', ['Joanna Pike', 'Marcus Bell', 'ann li']],
    ['1961', []], // the date of birth is not searched
  ];
  for (const [query, found] of cases) {
    await main.fill('#patientSearch', query);
    assert.deepEqual(await names(main), found, JSON.stringify(query));
    assert.equal(await main.evaluate(() => document.activeElement.id), 'patientSearch');
  }
  assert.equal(await main.locator('.list-pane p.muted').textContent(), 'No patient matches that search.');
});

test('with no patients the page says how they arrive, unless a search is typed', async (t) => {
  const app = await openClinic(pages, t, { patients: [] });
  await showPatients(app);
  assert.equal(
    await app.main.locator('.list-pane p.muted').textContent(),
    "No patients yet. They're added when you record a visit.",
  );
  assert.equal(await app.main.locator('.detail p.muted').textContent(), 'Choose a patient to see their visits.');
  await app.main.fill('#patientSearch', 'jo');
  assert.equal(await app.main.locator('.list-pane p.muted').textContent(), 'No patient matches that search.');
});

test('each patient shows the date of birth when known and the visits counted', async (t) => {
  const visits = [visitOf(joanna, 1), visitOf(ann, 1), visitOf(joanna, 2)];
  const app = await openClinic(pages, t, { patients: [joanna, marcus, ann], visits });
  await showPatients(app);
  const main = app.main;
  assert.deepEqual(await main.locator('.list-pane .item .when').allTextContents(), [
    'Born 1961-04-02 · 2 visits',
    '0 visits',
    '1 visit',
  ]);

  await row(main, 'Joanna Pike').click();
  assert.equal(await main.locator('.list-pane .item.on .name').textContent(), 'Joanna Pike');
  assert.equal(await main.locator('.detail h2').textContent(), 'Joanna Pike');
  assert.equal(await main.locator('.detail p.small.muted').textContent(), 'Born 1961-04-02');
  assert.equal(await main.locator('.detail .item').count(), 2);

  await row(main, 'Marcus Bell').click();
  assert.equal(await main.locator('.detail p.muted').textContent(), 'No visits yet.');
  assert.equal(await main.locator('.detail p.small').count(), 0);

  // The selection stays when the search no longer finds the patient.
  await main.fill('#patientSearch', 'ann');
  assert.equal(await main.locator('.detail h2').textContent(), 'Marcus Bell');
});

test('a long name wraps, also inside a word, without widening either pane', async (t) => {
  const app = await openClinic(pages, t, { patients: [joanna, long], visits: [visitOf(long, 1)] });
  await showPatients(app);
  const main = app.main;
  await row(main, 'Wilhelmina').click();

  assert.equal(await main.locator('.list-pane .item .name').nth(1).textContent(), LONG);
  assert.equal(await main.locator('.detail h2').textContent(), LONG);
  const fits = await main.evaluate(() =>
    [...document.querySelectorAll('.pane')].map((pane) => pane.scrollWidth <= pane.clientWidth),
  );
  assert.deepEqual(fits, [true, true]);
  const lines = await main.evaluate(() => {
    const height = (el) => el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight);
    return [height(document.querySelectorAll('.list-pane .name')[1]), height(document.querySelector('.detail h2'))];
  });
  assert.ok(
    lines.every((n) => n >= 2),
    `wrapped onto ${lines} lines`,
  );
  await app.shot('patients page with a long wrapping name');
});

test("choosing a patient saves a pending note edit first, and makes them the next visit's patient", async (t) => {
  const visit = visitOf(joanna, 1);
  const app = await openClinic(pages, t, { patients: [joanna, marcus], visits: [visit] });
  await showPatients(app);
  const main = app.main;
  await row(main, 'Joanna Pike').click();
  await main.locator('.detail .item').click();
  await app.settle();
  await main.getByRole('button', { name: '← All their visits' }).waitFor();
  await main.fill('#note', 'Edited, then another patient chosen');

  await row(main, 'Marcus Bell').click();
  await app.settle();
  assert.deepEqual(
    app.core.calls('save_note').map((c) => c.args),
    [{ id: visit.id, note: 'Edited, then another patient chosen' }],
  );
  assert.equal(await main.locator('#note').count(), 0);
  assert.equal(await main.locator('.detail h2').textContent(), 'Marcus Bell');

  await main.locator('#nav button', { hasText: 'New visit' }).click();
  assert.equal(await main.locator('.detail #changePatient').count(), 1);
  assert.match(await main.locator('.detail').innerText(), /Marcus Bell/);
});

test('the back link of a visit on this page returns to the patient', async (t) => {
  const visit = visitOf(joanna, 1);
  const app = await openClinic(pages, t, { patients: [joanna], visits: [visit] });
  await showPatients(app);
  const main = app.main;
  await row(main, 'Joanna Pike').click();
  await main.locator('.detail .item').click();
  await app.settle();
  await main.fill('#note', 'Edited, then back');
  await main.getByRole('button', { name: '← All their visits' }).click();
  await app.settle();
  assert.deepEqual(
    app.core.calls('save_note').map((c) => c.args),
    [{ id: visit.id, note: 'Edited, then back' }],
  );
  assert.equal(await main.locator('.detail h2').textContent(), 'Joanna Pike');
  assert.equal(await main.locator('.detail .item').count(), 1);
});
