// A session that ends during a recording (the service answered 401) leaves
// the recording running in the core. Both windows keep showing it above the
// sign-in form, with its clock and a way to finish it for sending after the
// next sign-in, and the quit card still shows when the core asks.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite, visitId } from './harness/index.mjs';
import { KEPT_UNSENT_THEN_QUIT, quitCalls } from './support/quitting.mjs';

const pages = pageSuite();

const primed = { welcomed: '1', micPrimed: '1' };
const card = (page) => page.locator('#stillRecording');

// Records Ann Lee's visit from the main window, then the session ends.
async function signedOutWhileRecording(t) {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.main.fill('#patientName', 'Ann Lee');
  await app.main.click('#start');
  await app.settle();
  await app.clock.run(200);
  await app.clock.run(3000);
  app.core.state.signedIn = false;
  await app.core.emit('session', false);
  await app.clock.run(400);
  return app;
}

test('a recording that outlasts the session shows above the sign-in form and is finished to send later', async (t) => {
  const app = await signedOutWhileRecording(t);
  for (const [window, who] of [
    ['main', 'Still recording the visit with Ann Lee'],
    ['ves', 'Still recording a visit'],
  ]) {
    const page = app[window];
    assert.equal(await page.locator('#signIn').count(), 1, `${window}: the sign-in form`);
    assert.equal(await card(page).locator('b').innerText(), who, window);
    assert.equal(await card(page).locator('#recTime').innerText(), '0:03', window);
  }
  await app.clock.run(2000);
  assert.equal(await card(app.main).locator('#recTime').innerText(), '0:05', 'the clock goes on');
  await app.shot('still recording, signed out');

  app.core.forgetCalls();
  await app.ves.click('#keepRecording');
  await app.settle();
  await app.clock.run(400);
  assert.deepEqual(
    app.core.calls('stop_recording').map((c) => [c.window, c.args]),
    [['ves', { sendNow: false }]],
  );
  assert.equal(app.core.state.waiting.length, 1, 'kept on this computer');
  for (const page of [app.main, app.ves]) assert.equal(await card(page).count(), 0);
  assert.match(await app.ves.locator('#keptRecording').innerText(), /saved on this computer/);
  await app.shot('finished, signed out');

  // The next sign-in sends it: the sending steps, as for any visit waiting.
  await app.main.fill('#email', 'ana@harbor.example');
  await app.main.fill('#password', 'hunter22');
  await app.main.click('#signIn');
  await app.settle();
  assert.equal(await app.main.locator('#app .step.on').innerText(), 'Sending');
  assert.equal(await app.main.locator('#keptRecording').count(), 0);
});

test('signed out, a finish the core was too busy to begin keeps the recording on screen and says so', async (t) => {
  const app = await signedOutWhileRecording(t);
  app.core.once('stop_recording', fails('busy'));
  await app.main.click('#keepRecording');
  await app.settle();
  assert.equal(await card(app.main).count(), 1, 'still recording');
  assert.equal(await app.main.locator('#keepRecording').isDisabled(), false, 'and it can be finished again');
  assert.equal(await app.main.locator('#app p.err').innerText(), 'Tallowmere is busy. Try again in a moment.');
  assert.equal(await app.main.locator('#keptRecording').count(), 0);
  assert.doesNotMatch(await app.main.locator('#app').innerText(), /saved on this computer/);

  await app.main.click('#keepRecording');
  await app.settle();
  assert.equal(await card(app.main).count(), 0);
  assert.match(await app.main.locator('#keptRecording').innerText(), /saved on this computer/);
});

test('signed out during a recording, the quit card shows when the core asks, and a sign-in finds the recording', async (t) => {
  const app = await signedOutWhileRecording(t);
  await app.core.emit('confirm-quit');
  assert.match(await app.main.locator('#app').innerText(), /A visit is still recording\./);
  assert.equal(await app.main.locator('#stopQuit').count(), 1);
  await app.clock.run(400);
  assert.equal(await app.main.locator('#stopQuit').count(), 1, 'the tick leaves the card');
  await app.shot('quit card, signed out');
  await app.main.getByRole('button', { name: 'Keep recording' }).click();
  assert.equal(await app.main.locator('#stopQuit').count(), 0);

  await app.main.fill('#email', 'ana@harbor.example');
  await app.main.fill('#password', 'hunter22');
  await app.main.click('#signIn');
  await app.settle();
  await app.clock.run(400);
  assert.equal(await app.main.locator('#stop').count(), 1, 'the recording view');
  assert.equal(await app.main.locator('#app h2').first().innerText(), 'Ann Lee');
  assert.deepEqual(app.core.calls('stop_recording'), []);

  // Quitting from the quit card signed out finishes the visit without sending it.
  app.core.state.signedIn = false;
  await app.core.emit('session', false);
  await app.core.emit('confirm-quit');
  app.core.forgetCalls();
  await app.main.click('#stopQuit');
  await app.settle();
  assert.deepEqual(quitCalls(app), KEPT_UNSENT_THEN_QUIT);
});

const KEPT = "The visit is saved on this computer. It's sent after you sign in.";
const AT_LIMIT = 'The visit reached 3 hours, so recording stopped. ' + KEPT;

// The core's three-hour stop: the recording reports its limit, then the core
// takes the visit out (nothing records from then on), keeps it on this
// computer (signed out, it can't be sent) and only then says so.
async function reachLimit(app) {
  app.core.state.recording.stats = { elapsed: 10800, limit: true };
  await app.clock.run(200);
}
function stopAtLimit(app) {
  const s = app.core.state;
  const r = s.recording;
  s.recording = null;
  s.waiting = [
    ...s.waiting,
    { at: Math.floor(r.since / 1000), id: visitId(r.since), name: r.name, theirs: false, unowned: false },
  ];
}

// However the window learns that the recording ended (the core's event, or
// its own tick finding nothing recording, whichever comes first), the card
// gives way to where the visit went, and why it ended when that was the limit.
test('a recording that ends while signed out leaves the kept line in both windows, with the three-hour stop as its reason', async (t) => {
  const cases = [
    {
      name: 'the core says so before a tick finds it',
      end: async (app) => {
        await reachLimit(app);
        stopAtLimit(app);
        await app.core.emit('auto-stopped');
      },
      line: AT_LIMIT,
    },
    {
      name: 'a tick finds it before the core says so',
      end: async (app) => {
        await reachLimit(app);
        stopAtLimit(app);
        await app.clock.run(200);
        for (const page of [app.main, app.ves])
          assert.equal(await page.locator('#keptRecording').innerText(), AT_LIMIT);
        await app.core.emit('auto-stopped');
      },
      line: AT_LIMIT,
    },
    {
      name: 'the core says so before the last report reached its limit',
      end: async (app) => {
        stopAtLimit(app);
        await app.core.emit('auto-stopped');
      },
      line: AT_LIMIT,
    },
    {
      name: 'finished in the other window',
      end: async (app) => {
        await app.ves.click('#keepRecording');
        await app.settle();
      },
      line: KEPT,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const app = await signedOutWhileRecording(t);
      await c.end(app);
      await app.clock.run(400);
      for (const window of ['main', 'ves']) {
        const page = app[window];
        assert.equal(await card(page).count(), 0, `${window}: no longer recording`);
        assert.equal(await page.locator('#keptRecording').innerText(), c.line, window);
        assert.equal(await page.locator('#signIn').count(), 1, `${window}: the sign-in form`);
      }
      assert.equal(app.core.state.waiting.length, 1, 'kept on this computer');
      await app.shot('ended, signed out');

      // The next sign-in sends it, and the line has said its part.
      await app.main.fill('#email', 'ana@harbor.example');
      await app.main.fill('#password', 'hunter22');
      await app.main.click('#signIn');
      await app.settle();
      assert.equal(await app.main.locator('#app .step.on').innerText(), 'Sending');
      for (const page of [app.main, app.ves]) assert.equal(await page.locator('#keptRecording').count(), 0);
    });
  }
});
