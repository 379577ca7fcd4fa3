// A window that comes back reads its lists again; the core answers a list
// the page already holds with its digest alone, and the page keeps what it
// holds, so a clinic's thousands of rows cross again only when they changed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite } from './harness/index.mjs';
import { joanna, openClinic, reviewVisit } from './support/clinic.mjs';

const pages = pageSuite();

const marcus = { id: 'pat-2', name: 'Marcus Bell', dob: '' };

const row = (visit) => ({
  id: visit.id,
  patient: visit.patient,
  patientId: visit.patientId,
  status: visit.status,
  createdAt: '2026-05-12T14:00:00Z',
});

// A list as the core answers it: with its digest, and the digest alone to a
// caller that names the digest of the list as it stands.
function listed(current) {
  return ({ known }) => {
    const { digest, rows } = current();
    return known === digest ? { digest } : { digest, rows };
  };
}

const shown = (page) =>
  page.evaluate(() => document.visibilityState === 'visible' && document.dispatchEvent(new Event('visibilitychange')));

test('a window that comes back names the lists it holds, and takes in only a changed one', async (t) => {
  const visit = reviewVisit({ status: 'transcribing' });
  let visits = { digest: 'v1', rows: [row(visit)] };
  const patients = { digest: 'p1', rows: [joanna, marcus] };
  const app = await openClinic(pages, t, {
    visits: [visit],
    answers: { visits: listed(() => visits), patients: listed(() => patients) },
  });
  const chip = () => app.ves.locator('.item .chip').innerText();
  const known = (cmd) => app.core.calls({ cmd, window: 'ves' }).at(-1).args.known;
  assert.equal(await chip(), 'Transcribing');

  // Nothing changed: the core sends no rows, and the window keeps its own.
  await app.clock.run(5000);
  await shown(app.ves);
  await app.settle();
  assert.equal(known('visits'), 'v1');
  assert.equal(known('patients'), 'p1');
  assert.equal(await chip(), 'Transcribing');

  // The main window followed the visit to its note: the list comes whole.
  visits = { digest: 'v2', rows: [row({ ...visit, status: 'review' })] };
  await app.clock.run(5000);
  await shown(app.ves);
  await app.settle();
  assert.equal(known('visits'), 'v1');
  assert.equal(await chip(), 'Note ready');
  await app.clock.run(5000);
  await shown(app.ves);
  await app.settle();
  assert.equal(known('visits'), 'v2');
  assert.equal(await chip(), 'Note ready');

  // The patients held unchanged all along are still the ones drawn.
  await app.main.locator('#patientsTab').click();
  await app.settle();
  assert.deepEqual(await app.main.locator('.list-pane .item .name').allTextContents(), ['Joanna Pike', 'Marcus Bell']);
});

test('a list the page changed itself since it was read is asked for whole', async (t) => {
  const visit = reviewVisit({ status: 'transcribing' });
  const visits = { digest: 'v1', rows: [row(visit)] };
  const app = await openClinic(pages, t, {
    visits: [{ ...visit, status: 'review' }],
    answers: { visits: listed(() => visits) },
  });
  const calls = () => app.core.calls({ cmd: 'visits', window: 'main' });
  const before = calls().length;
  // Opening the visit reads it as ready: its row in the list follows, and
  // the lists are read again.
  await app.main.locator('.list-pane .item', { hasText: visit.patient }).first().click();
  await app.settle();
  const after = calls().slice(before);
  assert.ok(after.length > 0, 'the lists were read again');
  assert.equal(after[0].args.known, '');
});
