// What the clinician types in a note is never lost: no read shows an older
// draft over it, and an edit the service never took is said so, kept in the
// window by visit and sent again once the service (and the same account) is
// back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite } from './harness/index.mjs';
import { openClinic, reviewVisit, showVisit } from './support/clinic.mjs';

const pages = pageSuite();

const NOT_SAVED = 'Not saved yet. Tallowmere will try again.';
const DRAFT = 'BP 120/80, recheck in 2 weeks';
const EDITED = 'BP 118/76, recheck in 3 weeks';

const saved = (app) => app.core.calls('save_note').map((c) => c.args);
const readsOf = (app, id) => app.core.calls('visit').filter((c) => c.args.id === id).length;
const notSavedLine = (page) => page.getByText(NOT_SAVED, { exact: true });

// A clinic of two visits in review whose service keeps the notes saved to it,
// while `taking` says it answers.
async function openTwo(t) {
  const visit = reviewVisit();
  const other = reviewVisit({ id: 'apt-2', patient: 'Marcus Bell', patientId: 'pat-2', note: 'Knee fine.' });
  const service = { taking: true };
  const app = await openClinic(pages, t, {
    visits: [visit, other],
    answers: {
      save_note: ({ id, note }) => {
        if (service.taking !== true) return fails(service.taking);
        [visit, other].find((v) => v.id === id).note = note;
        return null;
      },
    },
  });
  return { app, visit, other, service };
}

test("the open visit's row opens nothing again, and a visit opened again waits for its save on the way", async (t) => {
  const { app, visit, other } = await openTwo(t);
  await showVisit(app, visit);
  const reads = readsOf(app, visit.id);

  await app.main.fill('#note', 'Typed, then the row clicked');
  await showVisit(app, visit);
  assert.equal(readsOf(app, visit.id), reads, 'the row read the open visit again');
  assert.equal(await app.main.inputValue('#note'), 'Typed, then the row clicked');
  await app.clock.run(1500);

  await app.main.fill('#note', EDITED);
  const saving = app.core.hold('save_note');
  await showVisit(app, other);
  await saving.called;
  await showVisit(app, visit);
  assert.equal(readsOf(app, visit.id), reads, 'read while its save was on its way');
  await saving.release();
  assert.equal(await app.main.inputValue('#note'), EDITED);

  // Nothing older goes back over the edit afterwards.
  await app.main.evaluate(() => window.dispatchEvent(new Event('blur')));
  await app.clock.run(1500);
  assert.deepEqual(saved(app), [
    { id: visit.id, note: 'Typed, then the row clicked' },
    { id: visit.id, note: EDITED },
  ]);
  assert.equal(visit.note, EDITED);
});

// Signs the main window in again with the sign-in form, as `me` says.
async function signIn(app, me) {
  if (me) app.core.answer('me', me);
  await app.main.fill('#email', me?.email ?? 'ana.reyes@harbor.example');
  await app.main.fill('#password', 'correct horse');
  await app.main.click('#signIn');
  await app.settle();
}

// The core's answer to a 401: the session is gone in both windows.
async function sessionEnds(app) {
  app.core.state.signedIn = false;
  await app.core.emit('session', false);
}

test('an edit the service did not take says so, stays with its visit and goes again once the service is back', async (t) => {
  // [how the edit missed the service, what brings the service back]
  const cases = [
    [
      'offline',
      async (app, service) => {
        service.taking = 'offline';
        await app.main.fill('#note', EDITED);
        await app.clock.run(1500);
      },
      async (app, service) => {
        service.taking = true;
        await app.clock.run(15_000);
      },
    ],
    [
      'a 401 answering the save',
      async (app, service) => {
        service.taking = 'signed_out';
        await app.main.fill('#note', EDITED);
        await app.clock.run(1500);
        await sessionEnds(app);
        service.taking = true;
      },
      (app) => signIn(app),
    ],
    [
      'a 401 elsewhere before the autosave',
      async (app) => {
        await app.main.fill('#note', EDITED);
        await sessionEnds(app);
        await app.clock.run(1500);
      },
      (app) => signIn(app),
    ],
  ];
  for (const [how, miss, back] of cases) {
    await t.test(how, async (t) => {
      const { app, visit, other, service } = await openTwo(t);
      await showVisit(app, visit);
      await miss(app, service);
      if (how === 'offline') {
        assert.equal(await notSavedLine(app.main).count(), 1, 'the visit says it is not saved');
        await app.shot('not saved yet');
        // Left for another visit and opened again: the kept text is offered,
        // still said to be unsaved.
        await showVisit(app, other);
        assert.equal(await notSavedLine(app.main).count(), 0, 'said on a visit that has no unsaved edit');
        await showVisit(app, visit);
        assert.equal(await app.main.inputValue('#note'), EDITED);
        assert.equal(await notSavedLine(app.main).count(), 1);
        await app.shot('kept edit offered');
        await showVisit(app, other);
      }
      assert.equal(visit.note, DRAFT);

      await back(app, service);
      assert.deepEqual(saved(app).at(-1), { id: visit.id, note: EDITED });
      assert.equal(visit.note, EDITED);
      await showVisit(app, visit);
      assert.equal(await app.main.inputValue('#note'), EDITED);
      assert.equal(await notSavedLine(app.main).count(), 0);
      const sends = saved(app).length;
      await app.clock.run(600_000);
      assert.equal(saved(app).length, sends, 'a saved edit went again');
    });
  }
});

test("another account signed in never sees or sends the kept edit; the same account's return sends it", async (t) => {
  const { app, visit, service } = await openTwo(t);
  await showVisit(app, visit);
  service.taking = 'signed_out';
  await app.main.fill('#note', EDITED);
  await app.clock.run(1500);
  await sessionEnds(app);
  service.taking = true;

  await signIn(app, { name: 'Dr. Bo Lind', email: 'bo.lind@harbor.example', clinic: 'Harbor Family Clinic' });
  await showVisit(app, visit);
  assert.equal(await app.main.inputValue('#note'), DRAFT);
  assert.equal(await notSavedLine(app.main).count(), 0);
  await app.clock.run(600_000);
  assert.equal(visit.note, DRAFT);
  assert.deepEqual(
    saved(app).map((c) => c.note),
    [EDITED],
    'only the save that failed',
  );

  await sessionEnds(app);
  await signIn(app, { name: 'Dr. Ana Reyes', email: 'ana.reyes@harbor.example', clinic: 'Harbor Family Clinic' });
  assert.equal(visit.note, EDITED);
});
