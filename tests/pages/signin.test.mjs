// The sign-in form of both windows: its failures, its busy state, what a
// success does, and that one account's data never reaches the next.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { START, fails, pageSuite, visitId } from './harness/index.mjs';

const pages = pageSuite();

async function fillForm(page, email = 'ana@harbor.example', password = 'correct horse') {
  await page.fill('#email', email);
  await page.fill('#password', password);
}

const failures = [
  ['signed_out', "That email and password don't match. Check them and try again."],
  ['offline', "Can't reach Tallowmere. Check your connection and try again."],
  ['no_clinic', /^Your account isn't linked to a clinic yet\. Email \S+@\S+ and we'll fix it\.$/],
  ['server_500', 'Something went wrong. Please try again.'],
];

test('a refused sign-in keeps the address, empties the password and says why', async (t) => {
  for (const [code, words] of failures) {
    await t.test(code, async (t) => {
      const app = await pages.open(t);
      const gate = app.core.hold('sign_in');
      await fillForm(app.ves);
      await app.ves.click('#signIn');
      await gate.called;
      // Busy: one sign-in at a time, and the button says so.
      const button = app.ves.locator('#signIn');
      assert.equal(await button.isDisabled(), true);
      assert.equal(await button.innerText(), 'Signing in…');
      assert.equal(await app.ves.inputValue('#password'), 'correct horse', 'the busy redraw kept the password');
      await gate.release(fails(code));

      const alert = app.ves.locator('form [role=alert]');
      if (typeof words === 'string') assert.equal(await alert.innerText(), words);
      else assert.match(await alert.innerText(), words);
      assert.equal(await app.ves.inputValue('#email'), 'ana@harbor.example');
      assert.equal(await app.ves.inputValue('#password'), '');
      assert.equal(await button.isDisabled(), false);
      assert.equal(await button.innerText(), 'Sign in');
      assert.match(await app.ves.locator('form img.face').getAttribute('src'), /oops\.svg$/);
      assert.deepEqual(
        app.core.calls('sign_in').map((c) => c.args.email),
        ['ana@harbor.example'],
      );
      if (code === 'signed_out') await app.shot('wrong password');
    });
  }
});

test('the form in both windows', async (t) => {
  const app = await pages.open(t);
  for (const page of [app.main, app.ves]) {
    const form = page.locator('#app form.stack');
    assert.equal(await form.locator('h1').innerText(), 'Sign in');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'email', 'the address field has the focus');
    assert.match(await form.locator('img.face').getAttribute('src'), /idle\.svg$/);
  }
  await app.shot('sign-in form');
});

test('an empty password stops at the browser and invokes nothing', async (t) => {
  const app = await pages.open(t);
  await app.main.fill('#email', 'ana@harbor.example');
  await app.main.click('#signIn');
  await app.settle();
  assert.equal(app.core.calls('sign_in').length, 0);
});

test('a password being typed survives every redraw, and is kept nowhere but its field', async (t) => {
  const app = await pages.open(t);
  for (const page of [app.main, app.ves]) await fillForm(page, 'ana@harbor.example', 'correct horse');
  await app.main.focus('#password');
  await app.main.keyboard.press('ArrowLeft');
  const redraws = [
    ['the start-up update event', () => app.core.emit('update', '2.4.0')],
    [
      'the other window storing a choice',
      async () => {
        await app.ves.evaluate(() => localStorage.setItem('mode', 'video'));
        await app.settle();
      },
    ],
    ['a sign-out event', () => app.core.emit('session', false)],
  ];
  for (const [name, redraw] of redraws) {
    const form = await app.main.evaluateHandle(() => document.querySelector('#app form'));
    // Each redraw of the main window away from Settings asks the core to stop the microphone check.
    const redrawn = app.core.calls({ cmd: 'mic_check_stop', window: 'main' }).length;
    await redraw();
    assert.ok(app.core.calls({ cmd: 'mic_check_stop', window: 'main' }).length > redrawn, `${name} redrew the window`);
    // The redraw keeps the form it draws again, and so what is typed in it.
    assert.equal(await form.evaluate((old) => old.isConnected), true, `${name} kept the form`);
    for (const page of [app.main, app.ves]) {
      assert.equal(await page.inputValue('#password'), 'correct horse', name);
      assert.equal(await page.inputValue('#email'), 'ana@harbor.example', name);
    }
    // The caret stays where it was, one character from the end.
    assert.deepEqual(
      await app.main.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart]),
      ['password', 12],
      name,
    );
  }
  // Once an address was typed, a redraw no longer gives the field autofocus.
  assert.equal(await app.main.locator('#email').evaluate((e) => e.autofocus), false);
  for (const page of [app.main, app.ves]) {
    const kept = await page.evaluate(async () => {
      const { S } = await import('/runtime.js');
      return JSON.stringify(S) + JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });
    });
    assert.doesNotMatch(kept, /correct horse/);
  }
});

const own = (n, extra = {}) => ({
  at: START / 1000 - 60,
  id: visitId(START - 60_000, n),
  name: null,
  theirs: false,
  unowned: false,
  ...extra,
});

test('what a sign-in leads to, by the visits waiting on this computer', async (t) => {
  const cases = [
    { name: 'nothing waits', waiting: [], flow: 'ready' },
    { name: "this account's visit waits", waiting: [own(1)], flow: 'sending' },
    { name: 'an ownerless visit waits', waiting: [own(1, { unowned: true })], flow: 'sending' },
    { name: "only another account's visits wait", waiting: [own(1, { theirs: true })], flow: 'unsent' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const app = await pages.open(t, { session: { waiting: c.waiting } });
      // The other account's visits must not be sent: the core's sender skips them.
      app.core.answer('send_unsent', fails('other_account'));
      await fillForm(app.main);
      await app.main.click('#signIn');
      await app.settle();
      assert.equal(await app.main.locator('form #signIn').count(), 0, 'still signed out');
      assert.ok(app.core.calls({ cmd: 'visits', window: 'main' }).length > 0, 'no refresh after the sign-in');
      const flow = await app.main.evaluate(async () => (await import('/runtime.js')).S.flow);
      assert.equal(flow, c.flow);
      if (c.flow === 'unsent') {
        const error = await app.main.evaluate(async () => (await import('/runtime.js')).S.error);
        assert.equal(
          error,
          'A visit recorded by another account is waiting. Sign in as them to send it, or discard it.',
        );
      }
    });
  }
});

test('a sign-in in one window signs the other in too', async (t) => {
  const app = await pages.open(t);
  await fillForm(app.main);
  await app.main.click('#signIn');
  await app.settle();
  assert.equal(await app.ves.locator('form #signIn').count(), 0);
  assert.ok(app.core.calls({ cmd: 'visits', window: 'ves' }).length > 0);
});

// Account A: a clinic with its own patients, templates, visits and name.
const accountA = {
  visits: [
    {
      id: 'a-1',
      patient: 'Maya Ortiz',
      patientId: 'pa-1',
      status: 'review',
      createdAt: new Date(START - 3600_000).toISOString(),
    },
  ],
  patients: [{ id: 'pa-1', name: 'Maya Ortiz', dob: '1984-03-12' }],
  templates: [{ id: 'tpl-a', name: 'Clinic A note' }],
  me: { name: 'Dr. Ana Reyes', email: 'ana@a.example', clinic: 'Clinic A' },
  visit: { id: 'a-1', status: 'review', note: 'Maya: knee pain, plan rest.', patient: 'Maya Ortiz' },
};
const accountB = {
  visits: [
    {
      id: 'b-1',
      patient: 'Samuel Okafor',
      patientId: 'pb-1',
      status: 'signed',
      createdAt: new Date(START - 7200_000).toISOString(),
    },
  ],
  patients: [{ id: 'pb-1', name: 'Samuel Okafor', dob: '1952-11-02' }],
  templates: [{ id: 'tpl-b', name: 'Clinic B note' }],
  me: { name: 'Dr. Bo Lind', email: 'bo@b.example', clinic: 'Clinic B' },
};

function serve(app, account) {
  for (const [cmd, value] of Object.entries(account)) app.core.answer(cmd, value);
}

const pageState = (page) =>
  page.evaluate(async () => {
    const { S } = await import('/runtime.js');
    return JSON.stringify({ S });
  });

test('switching accounts after a refusal as signed out keeps nothing of the first account', async (t) => {
  const app = await pages.open(t, { signedIn: true });
  serve(app, accountA);
  await app.core.emit('session', true);
  await app.main.click('.list-pane .item'); // A's visit open in the main window
  await app.settle();

  // A's session ends without a `session` event (the core found no session
  // and dropped the credentials): the next command is refused as signed out.
  app.core.state.signedIn = false;
  app.core.answer('visits', fails('signed_out'));
  app.core.answer('me', fails('signed_out'));
  await app.main.locator('#patientsTab').click();
  await app.settle();
  assert.equal(await app.main.locator('form #signIn').count(), 1);

  serve(app, accountB);
  await fillForm(app.main, 'bo@b.example');
  await app.main.click('#signIn');
  await app.settle();

  for (const page of [app.main]) {
    const state = await pageState(page);
    for (const trace of ['Maya', 'pa-1', 'tpl-a', 'Clinic A', 'a-1', 'knee'])
      assert.ok(!state.includes(trace), `"${trace}" of the first account survived: ${state}`);
    assert.ok(state.includes('tpl-b') && state.includes('Clinic B'), 'the second account was not read');
  }
  assert.equal(await app.main.locator('.list-pane .name').innerText(), 'Samuel Okafor');
  await app.shot('second account');
});

test('an answer for the first account that arrives after the switch is dropped', async (t) => {
  const app = await pages.open(t, { signedIn: true });
  serve(app, accountA);
  const late = app.core.hold('me'); // A's details are still on their way
  await app.core.emit('session', true);
  await late.called;

  app.core.state.signedIn = false;
  await app.core.emit('session', false);
  serve(app, accountB);
  await fillForm(app.main, 'bo@b.example');
  await app.main.click('#signIn');
  await app.settle();
  await late.release(accountA.me);

  for (const page of [app.main, app.ves]) {
    const state = await pageState(page);
    assert.ok(!state.includes('Clinic A'), `the first account's details arrived late and stayed: ${state}`);
  }
});
