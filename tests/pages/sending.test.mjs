// Finishing and sending a visit: the sending steps, the unsent list, the
// core's send events, the three-hour stop, expiry and quitting mid-visit.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite, visitId, START } from './harness/index.mjs';
import { KEPT_UNSENT_THEN_QUIT, quitCalls } from './support/quitting.mjs';

const pages = pageSuite();

const primed = { welcomed: '1', micPrimed: '1' };
const KEEPS_TRYING =
  'Your recording is saved on this computer. Tallowmere keeps trying to send it, or press Send again.';
const GENERIC_SEND =
  "Your recording is saved on this computer, but Tallowmere couldn't send it. Try again, or email support@tallowmere.example.";
const OTHER_ACCOUNT = 'A visit recorded by another account is waiting. Sign in as them to send it, or discard it.';
const AUTO_STOPPED = "The visit reached 3 hours, so recording stopped. It's saved and being sent.";

const drafted = (id) => ({ id, status: 'transcribing', patient: 'Ann Lee', note: '', transcript: '' });
const shows = (page) => page.locator('#app').innerText();
// The unsent view's message stands under its heading.
const message = (page) => page.locator('#app h2 + p').innerText();
const stepOn = (page) => page.locator('#app .step.on').innerText();

// Waiting items as the session report lists them, oldest first.
const own = {
  at: START / 1000 - 3600,
  id: visitId(START - 3600_000, 1),
  name: 'Bo Ode',
  theirs: false,
  unowned: false,
};
const ownerless = {
  at: START / 1000 - 1800,
  id: visitId(START - 1800_000, 2),
  name: null,
  theirs: false,
  unowned: true,
};
const theirs = { at: null, id: visitId(START - 900_000, 3), name: 'Cy Park', theirs: true, unowned: false };

async function recording(t, options = {}) {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { recording: true }, ...options });
  await app.clock.run(200);
  return app;
}

test('finish: the sending step, then the note opens in the finishing window, set-up cleared', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.main.fill('#patientName', 'Ann Lee');
  await app.main.click('#consent-written');
  await app.main.click('#start');
  await app.settle();
  await app.clock.run(200);
  app.core.answer('visit', drafted('apt-1'));
  const stop = app.core.hold('stop_recording');
  await app.main.click('#stop');
  await stop.called;
  assert.equal(await stepOn(app.main), 'Sending');
  assert.match(await shows(app.main), /Usually ready in about a minute/);
  await app.shot('sending');
  app.core.state.recording = null;
  await stop.release('apt-1');
  assert.deepEqual(
    app.core.calls('stop_recording').map((c) => c.args),
    [{ sendNow: true }],
  );
  assert.deepEqual(
    app.core.calls({ cmd: 'visit', window: 'main' }).map((c) => c.args),
    [{ id: 'apt-1' }],
  );
  assert.deepEqual(app.core.calls({ cmd: 'visit', window: 'ves' }), []);

  // The next visit starts from a clean set-up.
  await app.main.locator('#nav button', { hasText: 'New visit' }).click();
  assert.equal(await app.main.inputValue('#patientName'), '');
  assert.equal(await app.main.getAttribute('#consent-verbal', 'aria-checked'), 'true');
});

test('a finish that fails leads to the unsent list with words for the failure', async (t) => {
  const cases = [
    { error: 'offline', words: KEEPS_TRYING },
    { error: 'server_503', words: KEEPS_TRYING },
    {
      error: 'server_429',
      words: "Tallowmere is at today's visit limit. Your recording is saved on this computer; send it tomorrow.",
    },
    { error: 'other_account', words: OTHER_ACCOUNT },
    { error: 'busy', words: GENERIC_SEND },
    { error: 'not_recording', words: GENERIC_SEND },
    { error: 'server_404', words: GENERIC_SEND },
    {
      error: "The recording couldn't be saved. Please record the visit again.",
      words: "The recording couldn't be saved. Please record the visit again.",
    },
  ];
  const app = await recording(t);
  for (const c of cases) {
    // The core takes the visit out before its finish can fail.
    app.core.once('stop_recording', (args, call, core) => {
      core.state.recording = null;
      return fails(c.error);
    });
    await app.main.click('#stop');
    await app.settle();
    assert.equal(await message(app.main), c.words, c.error);
    assert.equal(await app.main.locator('#retryUpload').count(), 1, c.error);
    // The next recording, as if started in the other window.
    app.core.state.recording = { since: START, video: false, device: 'USB Headset', name: null, stats: {} };
    await app.clock.run(200);
  }
});

test('a finish the core never began leaves the visit recording on screen, and says so', async (t) => {
  const STILL =
    "Tallowmere couldn't finish the visit just now, so it's still recording. Press Finish visit again in a moment.";
  // The core refuses before its finish takes the visit: it had no hand free
  // for it, no thread could be started, or its body failed at once.
  const refusals = ['busy', 'Tallowmere could not start a background task.', 'internal_error'];
  const app = await recording(t);
  for (const [i, error] of refusals.entries()) {
    // From the sidebar, on another page, as well as from the recording view.
    if (i === 1) await app.main.click('#settingsTab');
    app.core.once('stop_recording', fails(error));
    await app.main.click(i === 1 ? '#sideStop' : '#stop');
    await app.settle();
    // Not even for a moment, before the tick finds the recording again.
    for (const ticks of [0, 2]) {
      await app.clock.run(ticks * 200);
      for (const page of [app.main, app.ves]) {
        assert.equal(await page.locator('#stop').count(), 1, `${error}: the recording view`);
        assert.doesNotMatch(await shows(page), /saved/i, error);
        assert.equal(await page.locator('#retryUpload').count(), 0, error);
      }
      assert.equal(await app.main.locator('#stopError').count(), 1, error);
      assert.equal(await app.main.locator('#stopError').innerText(), STILL, error);
    }
  }
  const shown = await app.main.locator('#app .timer').innerText();
  await app.clock.run(2000);
  assert.notEqual(await app.main.locator('#app .timer').innerText(), shown, 'the clock goes on');
  await app.shot('finish refused, still recording');

  // Pressed again, the finish goes through and the note opens.
  app.core.answer('visit', drafted('apt-1'));
  await app.main.click('#stop');
  await app.settle();
  assert.deepEqual(
    app.core.calls('stop_recording').map((c) => c.args),
    Array(4).fill({ sendNow: true }),
  );
  assert.deepEqual(
    app.core.calls({ cmd: 'visit', window: 'main' }).map((c) => c.args),
    [{ id: 'apt-1' }],
  );
});

test("offline, then the core's sender takes the visit and sends it", async (t) => {
  const app = await recording(t);
  app.core.once('stop_recording', async (args, call, core) => {
    core.state.recording = null;
    core.state.waiting = [own];
    return fails('offline');
  });
  await app.main.click('#stop');
  await app.settle();
  assert.match(await shows(app.main), /Not sent yet/);
  assert.match(await shows(app.main), new RegExp(KEEPS_TRYING.slice(0, 40)));
  await app.shot('offline');

  await app.core.emit('sending');
  assert.equal(await stepOn(app.main), 'Sending');
  app.core.answer('visit', drafted('apt-7'));
  await app.core.emit('sent', 'apt-7');
  assert.deepEqual(
    app.core.calls({ cmd: 'visit', window: 'main' }).map((c) => c.args),
    [{ id: 'apt-7' }],
  );
});

test('Send again: a refusal stays in the list, nothing left to send is the set-up', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { waiting: [own] } });
  // Signed in with a visit waiting, the window starts at the sending step;
  // the core sends nothing, so the sending check settles on the list.
  assert.equal(await stepOn(app.main), 'Sending');
  await app.clock.run(2000);
  assert.match(await shows(app.main), /Not sent yet/);

  app.core.once('send_unsent', fails('busy'));
  await app.main.click('#retryUpload');
  await app.settle();
  assert.equal(await message(app.main), GENERIC_SEND);

  const gate = app.core.hold('send_unsent');
  await app.main.click('#retryUpload');
  await gate.called;
  assert.equal(await stepOn(app.main), 'Sending');
  await gate.release(fails('nothing_unsent'));
  assert.equal(await app.main.locator('#start').count(), 1);
  assert.equal(await app.main.locator('#app .err').count(), 0);
});

test("the unsent list: own, ownerless and another account's visits", async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { waiting: [own, ownerless, theirs] } });
  // The sender reports nothing sending: the sending check settles on the list.
  await app.clock.run(2000);
  assert.match(await app.main.locator('#app h2').innerText(), /^3 visits not sent yet$/);
  const rows = await app.main.locator('#app .list .item .name').allInnerTexts();
  assert.deepEqual(rows, ['Bo Ode', 'Visit', 'Cy Park (recorded by another account)']);
  assert.equal(await app.main.locator(`#claim-${own.id}`).count(), 0);
  assert.equal(await app.main.locator(`#claim-${ownerless.id}`).count(), 1);
  assert.equal(await app.main.locator(`#claim-${theirs.id}`).count(), 0);
  assert.equal(await app.main.locator(`#discard-${theirs.id}`).count(), 1, "another account's row offers only Discard");
  assert.equal(await app.main.locator('#app .list .item').nth(2).locator('button').count(), 1);
  const whens = await app.main.locator('#app .list .item .when').allInnerTexts();
  assert.match(whens[0], /5\/12\/2026, 9:30:00\sAM/);
  assert.equal(whens[2], '');
  assert.equal(await app.main.locator('#retryUpload').count(), 1);
  await app.shot('three kinds of rows');

  // A claim that fails says why and sends nothing.
  app.core.once('claim_visit', fails('offline'));
  await app.main.click(`#claim-${ownerless.id}`);
  await app.settle();
  assert.equal(await message(app.main), "Can't reach Tallowmere. Check your connection and try again.");
  assert.deepEqual(app.core.calls('send_unsent'), []);

  // "It's mine": the claim, then every waiting visit of this account is sent.
  app.core.answer('visit', drafted('apt-2'));
  app.core.once('send_unsent', 'apt-2');
  await app.main.click(`#claim-${ownerless.id}`);
  await app.settle();
  assert.deepEqual(
    app.core
      .calls({ window: 'main' })
      .filter((c) => ['claim_visit', 'send_unsent'].includes(c.cmd))
      .map((c) => [c.cmd, c.args]),
    [
      ['claim_visit', { id: ownerless.id }],
      ['claim_visit', { id: ownerless.id }],
      ['send_unsent', {}],
    ],
  );
});

test('discarding waiting visits asks first; the last one gone is the set-up', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { waiting: [own, theirs] } });
  await app.clock.run(2000);
  await app.main.click(`#discard-${own.id}`);
  assert.match(await shows(app.main), /A discarded recording can't be recovered\./);
  // Opening another row's confirmation closes the first.
  await app.main.click(`#discard-${theirs.id}`);
  assert.equal(await app.main.locator(`#confirmDiscard-${own.id}`).count(), 0);
  await app.main.getByRole('button', { name: 'Keep' }).click();
  assert.doesNotMatch(await shows(app.main), /can't be recovered/);
  assert.deepEqual(app.core.calls('discard'), []);

  for (const item of [own, theirs]) {
    await app.main.click(`#discard-${item.id}`);
    await app.main.click(`#confirmDiscard-${item.id}`);
    await app.settle();
  }
  assert.deepEqual(
    app.core.calls('discard').map((c) => c.args),
    [{ id: own.id }, { id: theirs.id }],
  );
  assert.equal(await app.main.locator('#start').count(), 1);
  assert.equal(await app.main.locator('#app .err').count(), 0);
});

test('auto-stopped and sent reach both windows', async (t) => {
  const app = await recording(t);
  app.core.state.recording = null;
  await app.core.emit('auto-stopped');
  for (const page of [app.main, app.ves]) {
    assert.equal(await stepOn(page), 'Sending');
    assert.match(await shows(page), new RegExp(AUTO_STOPPED.slice(0, 30)));
  }
  // The core's report says nothing records: the tick leaves the steps alone.
  await app.clock.run(400);
  assert.equal(await stepOn(app.ves), 'Sending');
  app.core.answer('visit', drafted('apt-3'));
  await app.core.emit('sent', 'apt-3');
  for (const window of ['main', 'ves'])
    assert.deepEqual(
      app.core.calls({ cmd: 'visit', window }).map((c) => c.args),
      [{ id: 'apt-3' }],
    );
});

// The core seals an auto-stopped recording before it sends it; meanwhile its
// report holds nothing recording, sending or waiting.
test('after the three-hour stop the steps wait for the send, whose note opens with the notice', async (t) => {
  const app = await recording(t);
  app.core.state.recording = null;
  await app.core.emit('auto-stopped');
  await app.clock.run(20_000);
  for (const page of [app.main, app.ves]) {
    assert.equal(await stepOn(page), 'Sending');
    assert.match(await shows(page), new RegExp(AUTO_STOPPED.slice(0, 30)));
  }
  app.core.state.sending = true;
  await app.core.emit('sending');
  await app.clock.run(4000);
  app.core.state.sending = false;
  app.core.answer('visit', drafted('apt-3'));
  await app.core.emit('sent', 'apt-3');
  for (const [window, page] of Object.entries(app.windows)) {
    assert.deepEqual(
      app.core.calls({ cmd: 'visit', window }).map((c) => c.args),
      [{ id: 'apt-3' }],
      window,
    );
    assert.equal(await stepOn(page), 'Transcribing', window);
    assert.equal(await page.locator('#app p.card').innerText(), AUTO_STOPPED, window);
  }
  await app.shot('note opened after the three-hour stop');
});

test('a three-hour stop that nothing answers leaves the steps after a minute', async (t) => {
  const app = await recording(t);
  app.core.state.recording = null;
  await app.core.emit('auto-stopped');
  await app.clock.run(58_000);
  assert.equal(await stepOn(app.main), 'Sending');
  await app.clock.run(4000);
  for (const page of [app.main, app.ves]) {
    assert.equal(await page.locator('#start').count(), 1);
    assert.doesNotMatch(await shows(page), new RegExp(AUTO_STOPPED.slice(0, 30)));
  }
});

test('an auto-stop whose send failed without a retry reaches the list by the sending check', async (t) => {
  const app = await recording(t);
  app.core.state.recording = null;
  app.core.state.waiting = [own];
  await app.core.emit('auto-stopped');
  await app.clock.run(2000);
  for (const page of [app.main, app.ves]) assert.match(await shows(page), /Not sent yet/);
});

test('expired recordings are told in both windows, one and many', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.core.emit('expired', 1);
  await app.settle();
  for (const page of [app.main, app.ves])
    assert.match(
      await shows(page),
      /A recording that couldn't be sent within 3 days was deleted from this computer, to keep patient audio from piling up\./,
    );
  await app.core.emit('expired', 3);
  await app.settle();
  for (const page of [app.main, app.ves])
    assert.match(await shows(page), /3 recordings that couldn't be sent within 3 days were deleted from this computer/);
});

test('a send-failed event other than in a send changes nothing', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.core.emit('send-failed', 'offline');
  assert.equal(await app.main.locator('#start').count(), 1);
});

test('quitting mid-visit: finish without sending, then quit, even when the finish fails', async (t) => {
  for (const finish of ['', fails('Recording failed.')]) {
    await t.test(finish === '' ? 'finished' : 'finish failed', async (t) => {
      const app = await recording(t);
      await app.core.emit('confirm-quit');
      assert.match(await shows(app.main), /A visit is still recording\./);
      if (finish === '') await app.shot('confirm quit');
      app.core.once('stop_recording', finish);
      app.core.forgetCalls();
      await app.main.click('#stopQuit');
      await app.settle();
      assert.deepEqual(quitCalls(app), KEPT_UNSENT_THEN_QUIT);
    });
  }
});

test('"Keep recording" closes the quit card', async (t) => {
  const app = await recording(t);
  await app.core.emit('confirm-quit');
  await app.main.getByRole('button', { name: 'Keep recording' }).click();
  assert.equal(await app.main.locator('#stopQuit').count(), 0);
  assert.deepEqual(app.core.calls('quit_now'), []);
});

// Signing out deletes this account's and the ownerless waiting visits, so a
// plain "Sign out" is offered only when nothing waiting could be sent from here.
test("Sign out is offered only when every waiting visit is another account's", async (t) => {
  const cases = [
    { name: "only another account's", waiting: [theirs], button: '#signOutOther' },
    { name: "own and another account's", waiting: [own, theirs], button: '#retryUpload' },
    { name: "ownerless and another account's", waiting: [ownerless, theirs], button: '#retryUpload' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const app = await pages.open(t, { signedIn: true, storage: primed, session: { waiting: c.waiting } });
      await app.core.emit('send-failed', 'other_account');
      assert.equal(await message(app.main), OTHER_ACCOUNT);
      const other = c.button === '#signOutOther' ? '#retryUpload' : '#signOutOther';
      assert.equal(await app.main.locator(c.button).count(), 1);
      assert.equal(await app.main.locator(other).count(), 0);
      await app.main.click(c.button);
      await app.settle();
      assert.equal(app.core.calls('sign_out').length, c.button === '#signOutOther' ? 1 : 0);
      if (c.button === '#signOutOther') assert.equal(await app.main.locator('#signIn').count(), 1);
    });
  }
});

// The core reports `sending` false until the upload proper begins, so a
// sending check during this window's own finish must not end the steps.
test("the sending steps stay while this window's own finish or send is pending", async (t) => {
  await t.test('finish', async (t) => {
    const app = await recording(t);
    const stop = app.core.hold('stop_recording');
    await app.main.click('#stop');
    await stop.called;
    app.core.state.recording = null; // taken out of the core first, as the real finish does
    await app.clock.run(3000);
    assert.equal(await stepOn(app.main), 'Sending');
    assert.equal(await app.main.locator('#start').count(), 0, 'never the set-up mid-finish');
    app.core.answer('visit', drafted('apt-1'));
    await stop.release('apt-1');
    assert.deepEqual(
      app.core.calls({ cmd: 'visit', window: 'main' }).map((c) => c.args),
      [{ id: 'apt-1' }],
    );
  });
  await t.test('send', async (t) => {
    const app = await pages.open(t, { signedIn: true, storage: primed, session: { waiting: [own] } });
    await app.clock.run(2000);
    const send = app.core.hold('send_unsent');
    await app.main.click('#retryUpload');
    await send.called;
    app.core.state.waiting = [];
    await app.clock.run(3000);
    assert.equal(await stepOn(app.main), 'Sending');
    app.core.answer('visit', drafted('apt-2'));
    await send.release('apt-2');
    assert.deepEqual(
      app.core.calls({ cmd: 'visit', window: 'main' }).map((c) => c.args),
      [{ id: 'apt-2' }],
    );
  });
  await t.test('the other window still settles', async (t) => {
    const app = await recording(t);
    const stop = app.core.hold('stop_recording');
    await app.main.click('#stop');
    await stop.called;
    app.core.state.recording = null;
    await app.clock.run(400);
    assert.equal(await app.ves.locator('#start').count(), 1, 'the window that did not finish goes back to the set-up');
    await stop.release(fails('offline'));
  });
});

// A confirmation opened during one recording must not be one click away in
// the next one, however the first one ended.
test('confirmations of one recording do not survive into the next', async (t) => {
  const endings = {
    'the finish button': async (app) => app.main.click('#stop'),
    'the keyboard': async (app) => app.main.keyboard.press('Control+r'),
    'the three-hour stop': async (app) => {
      app.core.state.recording = null;
      await app.core.emit('auto-stopped');
      await app.core.emit('sent', 'apt-1');
    },
    'the other window': async (app) => app.ves.click('#stop'),
  };
  for (const [name, end] of Object.entries(endings)) {
    await t.test(name, async (t) => {
      const app = await recording(t);
      app.core.answer('visit', drafted('apt-1'));
      await app.main.locator('#app button.link', { hasText: 'Discard' }).click();
      await app.core.emit('confirm-quit');
      assert.equal(await app.main.getByRole('button', { name: 'Discard recording' }).count(), 1);
      assert.equal(await app.main.locator('#stopQuit').count(), 1);

      await end(app);
      await app.settle();
      await app.clock.run(200);
      await app.main.keyboard.press('Control+r');
      await app.settle();
      await app.clock.run(200);
      assert.equal(await app.main.locator('#stop').count(), 1, 'the next recording runs');
      assert.equal(await app.main.getByRole('button', { name: 'Discard recording' }).count(), 0);
      assert.equal(await app.main.locator('#app button.link', { hasText: 'Discard' }).count(), 1);
      assert.equal(await app.main.locator('#stopQuit').count(), 0);
    });
  }
});

test('discarding the running recording asks first', async (t) => {
  const app = await recording(t);
  await app.main.locator('#app button.link', { hasText: 'Discard' }).click();
  assert.match(await shows(app.main), /Discard\? It can't be recovered\./);
  await app.main.getByRole('button', { name: 'Discard recording' }).click();
  await app.settle();
  assert.deepEqual(
    app.core.calls('discard').map((c) => c.args),
    [{}],
  );
  assert.equal(await app.main.locator('#start').count(), 1);
  await app.clock.run(200);
  assert.equal(await app.ves.locator('#start').count(), 1);
});
