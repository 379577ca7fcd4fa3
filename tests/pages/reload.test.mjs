// One visit open in both windows: a window that comes back into sight, or
// gets the focus, reads the visit again unless it holds an edit of its own
// not yet saved, and copies only once that read is back; a window that loses
// the focus saves its pending edit at once and tells the other one.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite } from './harness/index.mjs';
import { openClinic, reviewVisit, showVisit } from './support/clinic.mjs';

const pages = pageSuite();

const EDITED = 'BP 120/80, recheck in 3 weeks';

// What the window manager does to a window; headless windows are always
// visible, so being shown again is the event alone.
const comeBack = {
  shown: (page) =>
    page.evaluate(
      () => document.visibilityState === 'visible' && document.dispatchEvent(new Event('visibilitychange')),
    ),
  focused: (page) => page.evaluate(() => window.dispatchEvent(new Event('focus'))),
};
const leave = (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')));

// A clinic whose service keeps the notes saved to it.
async function openBoth(t) {
  const visit = reviewVisit();
  const app = await openClinic(pages, t, {
    visits: [visit],
    answers: {
      save_note: ({ note }) => {
        visit.note = note;
        return null;
      },
    },
  });
  await showVisit(app, visit, 'main');
  await showVisit(app, visit, 'ves');
  return app;
}

const readsBy = (app, window) => app.core.calls({ cmd: 'visit', window }).length;

for (const [how, back] of Object.entries(comeBack)) {
  test(`a window ${how} again shows and copies the note as the other window saved it`, async (t) => {
    const app = await openBoth(t);
    await app.main.fill('#note', EDITED);
    await app.clock.run(1500);
    assert.deepEqual(
      app.core.calls('save_note').map((c) => c.args.note),
      [EDITED],
    );
    assert.equal(await app.ves.inputValue('#note'), 'BP 120/80, recheck in 2 weeks');

    await back(app.ves);
    await app.settle();
    assert.equal(await app.ves.inputValue('#note'), EDITED);
    await app.ves.check('#checked');
    await app.ves.click('#copy');
    await app.settle();
    assert.deepEqual(
      app.core.calls('copy_note').map((c) => c.args.text),
      [EDITED],
    );
    await app.shot('the pop-over after the main window saved');
  });
}

test('a window with an edit of its own keeps it, also one typed while the read was on its way', async (t) => {
  const app = await openBoth(t);
  await app.main.fill('#note', EDITED);
  await app.clock.run(1500);

  await app.ves.fill('#note', 'Typed in the pop-over');
  const reads = readsBy(app, 'ves');
  await comeBack.focused(app.ves);
  await app.settle();
  assert.equal(readsBy(app, 'ves'), reads);
  assert.equal(await app.ves.inputValue('#note'), 'Typed in the pop-over');
  await app.clock.run(1500); // its own autosave

  const read = app.core.hold('visit');
  await comeBack.shown(app.ves);
  await app.settle();
  assert.equal(readsBy(app, 'ves'), reads + 1, 'the pop-over read the visit again');
  await read.called;
  await app.ves.fill('#note', 'Typed again');
  await read.release();
  assert.equal(await app.ves.inputValue('#note'), 'Typed again');
});

test('a window that loses the focus saves its pending edit at once', async (t) => {
  const app = await openBoth(t);
  await app.main.fill('#note', EDITED);
  await leave(app.main);
  await app.settle();
  assert.deepEqual(
    app.core.calls('save_note').map((c) => c.args),
    [{ id: 'apt-1', note: EDITED }],
  );
  await app.clock.run(1500);
  assert.equal(app.core.calls('save_note').length, 1);
});

// Hidden and shown again as the shell's window is, as the page sees it.
async function setHidden(page, hidden) {
  await page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(document, 'visibilityState', {
      configurable: true,
      get: () => (hidden ? 'hidden' : 'visible'),
    });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// The pop-over lists a visit the service is transcribing; the main window
// follows it to its note, and nothing tells the pop-over.
async function noteReadyElsewhere(t) {
  const visit = reviewVisit({ status: 'transcribing' });
  const app = await openClinic(pages, t, { visits: [visit] });
  const chip = () => app.ves.locator('.item .chip').innerText();
  const listed = () => app.core.calls({ cmd: 'visits', window: 'ves' }).length;
  assert.equal(await chip(), 'Transcribing');
  const ready = () => app.core.answer('visits', [{ ...visit, status: 'review', createdAt: '2026-05-12T14:00:00Z' }]);
  return { app, chip, listed, ready };
}

test('a window that comes back reads its list again, at most once in 5 s', async (t) => {
  const { app, chip, listed, ready } = await noteReadyElsewhere(t);
  ready();
  await app.clock.run(5000);
  for (const [how, back] of Object.entries(comeBack)) {
    const before = listed();
    await back(app.ves);
    await back(app.ves);
    await app.settle();
    assert.equal(listed(), before + 1, how);
    assert.equal(await chip(), 'Note ready', how);
    await app.clock.run(4900);
    await comeBack.shown(app.ves);
    await comeBack.focused(app.ves);
    await app.settle();
    assert.equal(listed(), before + 1, `${how}: not again within 5 s`);
    // What came back meanwhile is read once the 5 s are over.
    await app.clock.run(100);
    assert.equal(listed(), before + 2, `${how}: once at the end of the 5 s`);
    await app.clock.run(5000);
  }
});

// A read just before the other window's change, then a return within the
// 5 s: the return is put off to their end, not dropped, or the old status
// would stand for as long as the window stays open. However many returns
// come, one read is put off, and none for a window signed out or out of
// sight by then (shown again, it reads at once).
test('a return within 5 s of the last read is put off to their end, once, and only for a window still signed in and in sight', async (t) => {
  const cases = [
    { name: 'in sight', meanwhile: async () => {}, reads: 1, chip: 'Note ready' },
    {
      name: 'signed out meanwhile',
      meanwhile: async (app) => {
        app.core.state.signedIn = false;
        await app.core.emit('session', false);
      },
      reads: 0,
      chip: null,
    },
    { name: 'out of sight meanwhile', meanwhile: (app) => setHidden(app.ves, true), reads: 0, chip: 'Transcribing' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { app, chip, listed, ready } = await noteReadyElsewhere(t);
      await app.clock.run(5000);
      await comeBack.focused(app.ves);
      await app.settle();
      const before = listed();
      ready();
      await app.clock.run(1000);
      for (const back of [comeBack.shown, comeBack.focused, comeBack.shown]) {
        await back(app.ves);
        await app.clock.run(500);
      }
      assert.equal(listed(), before, 'nothing read within the 5 s');
      await c.meanwhile(app);
      await app.clock.run(2500);
      assert.equal(listed(), before + c.reads, 'read at their end');
      await app.clock.run(10_000);
      assert.equal(listed(), before + c.reads, 'and no more');
      if (c.chip !== null) assert.equal(await chip(), c.chip);
      if (c.name !== 'out of sight meanwhile') return;
      await setHidden(app.ves, false);
      await app.settle();
      assert.equal(listed(), before + 1, 'shown again, it reads at once');
      assert.equal(await chip(), 'Note ready');
    });
  }
});

test('a visit read again in an unexpected shape is drawn as a first read draws it', async (t) => {
  // [what the service sends now, the note shown, the transcript tab]
  const cases = [
    [{ note: 42 }, '', 'Your pressure looks fine today. Come back in a fortnight.'],
    [{ transcript: ['said'] }, 'BP 120/80, recheck in 2 weeks', 'No transcript.'],
    [{ consent: { method: 7 } }, 'BP 120/80, recheck in 2 weeks', null],
  ];
  for (const [fields, note, transcript] of cases) {
    await t.test(JSON.stringify(fields), async (t) => {
      const visit = reviewVisit();
      const app = await openClinic(pages, t, { visits: [visit] });
      await showVisit(app, visit);
      Object.assign(visit, fields);
      await comeBack.focused(app.main);
      await app.settle();
      const detail = app.main.locator('.detail');
      assert.equal(await app.main.inputValue('#note'), note);
      assert.equal(await detail.locator('p', { hasText: 'Consent:' }).count(), fields.consent ? 0 : 1);
      if (transcript === null) return;
      await app.main.getByRole('tab', { name: 'Transcript' }).click();
      assert.equal(await detail.locator('.card.note').innerText(), transcript);
    });
  }
});

// The window shown again reads the visit; a copy made before that read is
// back must not put the older draft on the clipboard.
test('Copy and Ctrl+C wait for the read of the visit on its way', async (t) => {
  const ways = {
    'the Copy button': (page) => page.click('#copy'),
    'Ctrl+C': (page) => page.keyboard.press('Control+c'),
  };
  for (const [way, copy] of Object.entries(ways)) {
    await t.test(way, async (t) => {
      const app = await openBoth(t);
      await app.ves.check('#checked');
      await app.main.fill('#note', EDITED);
      await app.clock.run(1500);

      const read = app.core.hold('visit');
      await comeBack.focused(app.ves);
      await read.called;
      await app.ves.locator('#note').blur();
      await copy(app.ves);
      await app.settle();
      assert.deepEqual(app.core.calls('copy_note'), [], 'nothing copied before the read is back');
      await read.release();
      assert.deepEqual(
        app.core.calls('copy_note').map((c) => c.args.text),
        [EDITED],
      );
    });
  }
});

// The other window may have read the visit again (taking the focus) before
// this window's save at blur landed: once saved, it is told to read again,
// by the visit's id alone.
test('a save at blur makes the other window read the visit again, also while its read is on its way', async (t) => {
  for (const onItsWay of [false, true]) {
    await t.test(onItsWay ? 'read on its way' : 'read answered', async (t) => {
      const app = await openBoth(t);
      await app.ves.evaluate(() => {
        window.told = [];
        window.addEventListener('storage', (e) => window.told.push([e.key, e.newValue]));
      });
      await app.main.fill('#note', EDITED);
      const saving = app.core.hold('save_note');
      await leave(app.main);
      await saving.called;

      const read = onItsWay ? app.core.hold('visit') : null;
      await comeBack.focused(app.ves);
      await app.settle();
      assert.equal(await app.ves.inputValue('#note'), 'BP 120/80, recheck in 2 weeks');
      await saving.release();
      if (read) await read.release(structuredClone(reviewVisit()));
      await app.settle();
      assert.equal(await app.ves.inputValue('#note'), EDITED);

      assert.deepEqual(await app.ves.evaluate(() => window.told), [
        ['noteSaved', 'apt-1'],
        ['noteSaved', null],
      ]);
      assert.equal(await app.main.evaluate(() => localStorage.getItem('noteSaved')), null);
    });
  }
});
