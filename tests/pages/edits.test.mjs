// What the clinician types in a note is never lost: no read shows an older
// draft over it, and an edit the service never took is said so, kept in the
// window by visit and sent again once the service (and the same account) is
// back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite } from './harness/index.mjs';
import { openClinic, reviewVisit, showVisit } from './support/clinic.mjs';
import { drawnAsFresh } from './support/fresh.mjs';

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

const NEWER = 'BP 120/80, recheck in 2 weeks. Seen with her daughter.';
const keptNote = (page) => page.locator('#keptNote');
const heldInStorage = (page) => page.evaluate(() => JSON.stringify({ ...localStorage }));

// The other computer (or window) saves a newer note while this window's
// edit waits: the edit goes again only over the text it was made from.
test('a kept edit never goes over a note changed meanwhile: both are shown and the clinician keeps it or lets it go', async (t) => {
  const focus = (app) => app.main.evaluate(() => window.dispatchEvent(new Event('focus')));
  // [what sends the kept edit again, whether the visit was left before, the choice]
  const cases = [
    ['the timer', false, 'keep', (app) => app.clock.run(15_000)],
    ['the timer', true, 'let go', (app) => app.clock.run(15_000)],
    ['a refresh', true, 'keep', (app) => app.core.emit('visits')],
    ['the window taking the focus', true, 'let go', focus],
    ['opening the visit', true, 'keep', () => {}],
  ];
  for (const [how, left, choice, again] of cases) {
    await t.test(`${how}${left ? ', the visit left' : ''}, ${choice}`, async (t) => {
      const { app, visit, other, service } = await openTwo(t);
      await showVisit(app, visit);
      service.taking = 'offline';
      await app.main.fill('#note', EDITED);
      await app.clock.run(1500);
      assert.equal(await notSavedLine(app.main).count(), 1);
      if (left) await showVisit(app, other);

      service.taking = true;
      visit.note = NEWER;
      const before = saved(app).length;
      await again(app);
      await app.settle();
      if (left) await showVisit(app, visit);
      assert.deepEqual(saved(app).slice(before), [], 'the kept edit went over the newer note');
      assert.equal(visit.note, NEWER);
      assert.equal(await app.main.inputValue('#note'), NEWER, "the editor holds the service's note");
      assert.equal(await keptNote(app.main).innerText(), EDITED, 'the kept edit is offered beside it');
      assert.equal(await notSavedLine(app.main).count(), 0);
      assert.equal(await drawnAsFresh(app.main), true, 'the offer redraws as a fresh build');
      assert.ok(!(await heldInStorage(app.main)).includes('118/76'), 'the kept text reached storage');
      await app.shot('kept edit beside the newer note');

      if (choice === 'keep') {
        await app.main.click('#keepEdit');
        await app.settle();
        assert.deepEqual(saved(app).slice(before), [{ id: visit.id, note: EDITED }]);
        assert.equal(visit.note, EDITED);
        assert.equal(await app.main.inputValue('#note'), EDITED);
      } else {
        await app.main.click('#dropEdit');
        await app.settle();
        await app.clock.run(600_000);
        assert.deepEqual(saved(app).slice(before), []);
        assert.equal(visit.note, NEWER);
        assert.equal(await app.main.inputValue('#note'), NEWER);
      }
      assert.equal(await keptNote(app.main).count(), 0);
      assert.equal(await notSavedLine(app.main).count(), 0);
      assert.equal(await drawnAsFresh(app.main), true);
    });
  }
});

test('a save refused for good says why, keeps the text to copy, and is not tried again', async (t) => {
  const cases = [
    ['server_403', 'only the clinician who recorded this visit can change its note.'],
    ['server_404', 'this visit is no longer in Tallowmere.'],
    ['server_409', 'the note was signed elsewhere.'],
  ];
  for (const [code, why] of cases) {
    await t.test(code, async (t) => {
      const { app, visit, other, service } = await openTwo(t);
      await showVisit(app, visit);
      service.taking = code;
      await app.main.fill('#note', EDITED);
      await app.clock.run(1500);
      const words = `This edit can't be saved: ${why} Copy it if you want to keep it.`;
      assert.equal(await app.main.getByRole('status').innerText(), words);
      assert.equal(await notSavedLine(app.main).count(), 0);
      await app.shot('refused for good');

      // Every way a kept edit goes again, and more typing.
      await app.core.emit('visits');
      await app.main.evaluate(() => window.dispatchEvent(new Event('blur')));
      await app.main.evaluate(() => window.dispatchEvent(new Event('focus')));
      await app.main.fill('#note', `${EDITED} Ice.`);
      await app.clock.run(600_000);
      assert.equal(saved(app).length, 1, 'tried again');
      assert.equal(await app.main.getByRole('status').innerText(), words);
      assert.equal(await app.main.inputValue('#note'), `${EDITED} Ice.`);

      await app.main.click('#copy');
      await app.settle();
      assert.deepEqual(
        app.core.calls('copy_note').map((c) => c.args.text),
        [`${EDITED} Ice.`],
      );

      // Opened again: the service's note, with the text beside it.
      await showVisit(app, other);
      await showVisit(app, visit);
      assert.equal(await app.main.inputValue('#note'), DRAFT);
      assert.equal(await keptNote(app.main).innerText(), `${EDITED} Ice.`);
      assert.equal(saved(app).length, 1);
    });
  }
});

test("a signing's own save clears the not-saved line, also when the signing is refused", async (t) => {
  const visit = reviewVisit();
  const service = { taking: 'offline' };
  const app = await openClinic(pages, t, {
    visits: [visit],
    signing: true,
    answers: {
      save_note: ({ note }) => {
        if (service.taking !== true) return fails(service.taking);
        visit.note = note;
        return null;
      },
      sign_note: fails('server_409'),
    },
  });
  await showVisit(app, visit);
  await app.main.fill('#note', EDITED);
  await app.clock.run(1500);
  assert.equal(await notSavedLine(app.main).count(), 1);

  service.taking = true;
  await app.main.click('#sign');
  await app.main.click('#confirmSign');
  await app.settle();
  assert.equal(visit.note, EDITED);
  assert.equal(
    await app.main.locator('#app [role=alert]').innerText(),
    'Only the clinician who recorded this visit can sign it.',
  );
  assert.equal(await notSavedLine(app.main).count(), 0, 'a save that went through is still said to be unsaved');
  const sends = saved(app).length;
  await app.clock.run(600_000);
  assert.equal(saved(app).length, sends);
});

test('the other window says it holds an unsaved edit of the visit, and this one copies no older draft meanwhile', async (t) => {
  const { app, visit, service } = await openTwo(t);
  const KEPT_THERE = "The other Tallowmere window has an edit of this note that isn't saved yet.";
  await showVisit(app, visit, 'main');
  await showVisit(app, visit, 'ves');
  service.taking = 'offline';
  await app.main.fill('#note', EDITED);
  await app.clock.run(1500);
  await app.settle();
  assert.equal(await notSavedLine(app.main).count(), 1);
  assert.equal(await app.ves.getByRole('status').innerText(), KEPT_THERE);
  assert.ok(!(await heldInStorage(app.ves)).includes('118/76'), 'the kept text reached storage');
  assert.equal(await drawnAsFresh(app.ves), true);

  await app.ves.check('#checked');
  await app.ves.click('#copy');
  await app.settle();
  assert.deepEqual(app.core.calls('copy_note'), [], 'the older draft was copied');
  assert.equal(
    await app.ves.locator('#app [role=alert]').innerText(),
    "Nothing was copied: the other Tallowmere window has a newer edit of this note that isn't saved yet.",
  );
  await app.shot('the other window holds an unsaved edit');

  // Saved at last: the pop-over reads it and copies it.
  service.taking = true;
  await app.clock.run(15_000);
  assert.equal(visit.note, EDITED);
  assert.equal(await app.ves.getByText(KEPT_THERE).count(), 0);
  assert.equal(await app.ves.inputValue('#note'), EDITED);
  await app.ves.click('#copy');
  await app.settle();
  assert.deepEqual(
    app.core.calls('copy_note').map((c) => c.args.text),
    [EDITED],
  );
});
