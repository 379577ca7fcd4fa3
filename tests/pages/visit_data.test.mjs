// One open visit followed on the service: its status poll and its back-off,
// the loading time-out, and the note's edits saved back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { START, fails, pageSuite } from './harness/index.mjs';

const pages = pageSuite();

const visitRow = {
  id: 'v1',
  patient: 'Maya Ortiz',
  patientId: 'p1',
  status: 'transcribing',
  createdAt: new Date(START - 60_000).toISOString(),
};
const working = { id: 'v1', status: 'transcribing', note: '', patient: 'Maya Ortiz', hasAudio: true };
// The window's error line as the views show it (errLine draws S.error).
const errorLine = (page) => page.evaluate(async () => (await import('/runtime.js')).S.error);

const ready = {
  id: 'v1',
  status: 'review',
  note: 'Plan: rest.',
  transcript: 'Rest.',
  checkNumbers: [],
  patient: 'Maya Ortiz',
  hasAudio: true,
};

async function openFirst(app) {
  await app.main.click('.list-pane .item');
  await app.settle();
  return app.clock.now();
}

// The pauses between the page's `status` calls, each from the call before.
// The test clock hands an answer asked for after a wait to the page at the
// next timer, the 200 ms tick at the latest, so a pause may run up to one
// tick long, never short.
const TICK_MS = 200;
function pauses(app, opened) {
  const ats = app.core.calls({ cmd: 'status', window: 'main' }).map((c) => c.at);
  return ats.map((at, i) => at - (i === 0 ? opened : ats[i - 1]));
}

const near = (actual, expected) =>
  assert.ok(
    actual.length === expected.length && actual.every((a, i) => a >= expected[i] - 1 && a <= expected[i] + TICK_MS),
    `pauses ${actual} instead of ${expected}`,
  );

test('the status poll backs off by half each round up to 30 s', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    answers: { visits: [visitRow], visit: working, status: 'transcribing' },
  });
  const opened = await openFirst(app);
  await app.clock.run(3000 + 4500 + 6750 + 10125 + 15187.5 + 22781.25 + 30000 + 30000 + 8 * TICK_MS);
  near(pauses(app, opened), [3000, 4500, 6750, 10125, 15187.5, 22781.25, 30000, 30000]);
});

test('three misses in a row stop the poll; an answer between them starts the count again', async (t) => {
  const miss = fails('offline');
  const app = await pages.open(t, { signedIn: true, answers: { visits: [visitRow], visit: working } });
  app.core.answer('status', miss, fails('server_429'), 'transcribing', miss, fails('server_503'), miss, 'transcribing');
  await openFirst(app);
  await app.clock.run(300_000);
  assert.equal(app.core.calls('status').length, 6, 'the poll went on after the third miss in a row');
  assert.equal(await errorLine(app.main), 'Lost touch with Tallowmere. Come back to this visit to check on it.');
  await app.shot('lost touch');
});

test('a final refusal stops the poll at once and says why', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    answers: { visits: [visitRow], visit: working, status: fails('server_403') },
  });
  await openFirst(app);
  await app.clock.run(60_000);
  assert.equal(app.core.calls('status').length, 1);
  assert.equal(await errorLine(app.main), 'Only the clinician who recorded this visit can do that.');
});

test('a visit that is done is read again, and one that moves on is redrawn without a read', async (t) => {
  const app = await pages.open(t, { signedIn: true, answers: { visits: [visitRow] } });
  app.core.answer('visit', working, ready);
  app.core.answer('status', 'drafting', '');
  await openFirst(app);
  await app.clock.run(3000 + 4500 + 2 * TICK_MS);
  assert.deepEqual(
    app.core.commands({ window: 'main' }).filter((c) => c === 'visit' || c === 'status'),
    ['visit', 'status', 'status', 'visit'],
  );
});

test('a visit that does not load within 15 s says so, once', async (t) => {
  const app = await pages.open(t, { signedIn: true, answers: { visits: [visitRow] } });
  const gate = app.core.hold('visit');
  await app.main.click('.list-pane .item');
  await gate.called;
  const slow = 'This is taking longer than usual. Check your connection, then try again.';
  await app.clock.run(14_900);
  assert.equal(await errorLine(app.main), null);
  await app.clock.run(100);
  assert.equal(await errorLine(app.main), slow);
  await app.shot('taking longer');
  await gate.release(ready);
});

test('a late answer for a visit that was left changes nothing', async (t) => {
  const rows = [visitRow, { ...visitRow, id: 'v2', patient: 'Lena Fischer' }];
  const app = await pages.open(t, { signedIn: true, answers: { visits: rows } });
  const first = app.core.hold('visit');
  await app.main.click('.list-pane .item >> nth=0');
  await first.called;
  app.core.answer('visit', { ...ready, id: 'v2', note: 'Lena: follow up.', patient: 'Lena Fischer' });
  await app.main.click('.list-pane .item >> nth=1');
  await app.settle();
  await first.release({ ...ready, note: 'Maya: knee.' });
  await app.clock.run(15_000);
  const shown = await app.main.evaluate(async () => {
    const { S } = await import('/runtime.js');
    return { note: S.note, error: S.error };
  });
  assert.deepEqual(shown, { note: 'Lena: follow up.', error: null }, 'the first visit drew over the second');
});

// The service's own list lags the visit: until the refresh, only what the
// window learned itself can move the row.
test('the list follows the open visit: its row takes each status learned, and a visit done refreshes the lists once', async (t) => {
  const cases = [
    {
      name: 'learned by the poll',
      visit: [working, ready],
      status: ['drafting', 'review'],
      midway: 'Writing note',
      wait: 3000 + 4500 + 2 * TICK_MS,
    },
    { name: 'learned by the read', visit: [ready], status: [], midway: null, wait: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const app = await pages.open(t, { signedIn: true, answers: { visits: [visitRow] } });
      app.core.answer('visit', ...c.visit);
      if (c.status.length) app.core.answer('status', ...c.status);
      const chip = () => app.main.locator('.list-pane .item .chip').innerText();
      const listed = app.core.calls({ cmd: 'visits', window: 'main' }).length;
      const list = app.core.hold('visits');
      await openFirst(app);
      if (c.midway) {
        await app.clock.run(3000 + TICK_MS);
        assert.equal(await chip(), c.midway);
      }
      await app.clock.run(c.wait);
      assert.equal(await chip(), 'Note ready');
      await app.main.click('#filter-review');
      assert.deepEqual(await app.main.locator('.list-pane .name').allInnerTexts(), ['Maya Ortiz']);
      await list.called;
      await list.release([{ ...visitRow, status: 'review' }]);
      await app.clock.run(30_000);
      assert.equal(app.core.calls({ cmd: 'visits', window: 'main' }).length, listed + 1, 'one refresh');
      if (c.midway) await app.shot('row follows the note');
    });
  }
});
