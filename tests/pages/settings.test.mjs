// The Settings page: the account, the links, signing in the program, the
// microphone check's meter and picker, and the two ways out with their
// confirmations.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { demoMe, fails, pageSuite, visitId, START } from './harness/index.mjs';

const pages = pageSuite();
const W = JSON.parse(readFileSync(new URL('../../dist/strings.json', import.meta.url), 'utf8'));
const DELETE_FAILED = "Couldn't delete your account. Check your connection and try again.";

// The addresses as the build was configured, read from the build itself, so
// a page that typed its own site would fail here.
function buildSetting(name) {
  const cache = readFileSync(path.join(process.env.TALLOWMERE_BUILD, 'CMakeCache.txt'), 'utf8');
  return cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'))[1];
}

async function openSettings(t, options = {}) {
  const app = await pages.open(t, { signedIn: true, ...options });
  await app.main.click('#settingsTab');
  await app.settle();
  return app;
}

const errorLine = (page) => page.locator('#app p.err[role="alert"]');

test('the account card, and each link opens its exact address; a link that cannot be opened says why', async (t) => {
  const app = await openSettings(t);
  assert.deepEqual(
    await app.main
      .locator('#app .card.row')
      .evaluate((card) => [...card.querySelectorAll('.avatar, b, p')].map((e) => e.textContent)),
    ['AR', demoMe.name, demoMe.email, demoMe.clinic],
  );

  const site = buildSetting('TALLOWMERE_WEB_HOST');
  const cases = [
    ['linkPrivacy', 'Privacy', `${site}/privacy`],
    ['linkTerms', 'Terms', `${site}/terms`],
    ['linkSupport', 'Email support', `mailto:${buildSetting('TALLOWMERE_SUPPORT_EMAIL')}`],
    ['linkHelp', 'Help', `${site}/how-it-works`],
    ['linkConnect', W.connect, `${site}/connect`],
  ];
  for (const [id, text] of cases) assert.equal(await app.main.locator(`#${id}`).textContent(), text);
  for (const [id] of cases) await app.main.click(`#${id}`);
  await app.settle();
  assert.deepEqual(
    app.core.calls('open_link').map((c) => c.args.url),
    cases.map(([, , url]) => url),
  );
  assert.equal(await errorLine(app.main).count(), 0);

  const refusals = [
    [fails('bad_link'), "That link can't be opened from Tallowmere."],
    [
      fails("Couldn't open that. Check that a browser and an email app are set up."),
      "Couldn't open that. Check that a browser and an email app are set up.",
    ],
  ];
  for (const [answer, words] of refusals) {
    app.core.once('open_link', answer);
    await app.main.click('#linkHelp');
    await app.settle();
    assert.equal(await errorLine(app.main).textContent(), words);
  }
});

test('without account details the card shows a blank account, not a failure', async (t) => {
  const app = await openSettings(t, { answers: { me: fails('offline') } });
  assert.deepEqual(
    await app.main
      .locator('#app .card.row')
      .evaluate((card) => [...card.querySelectorAll('.avatar, b, p')].map((e) => e.textContent)),
    ['?', ' ', ''],
  );
  assert.equal(await errorLine(app.main).count(), 0);
});

test('the signing box stores the choice, and the other window redraws from it', async (t) => {
  const app = await openSettings(t);
  const hint = () => app.main.locator('label.check .muted').textContent();
  assert.equal(await app.main.isChecked('#signing'), false);
  assert.match(await hint(), /^Copy each note into your records system/);

  await app.main.click('#signing');
  await app.settle();
  assert.equal(await app.ves.evaluate(() => localStorage.getItem('signing')), '1');
  assert.equal(await app.main.isChecked('#signing'), true);
  assert.equal(await hint(), 'Sign each note here; signed notes are locked.');

  await app.main.click('#signing');
  await app.settle();
  assert.equal(await app.ves.evaluate(() => localStorage.getItem('signing')), '0');
  assert.equal(await app.main.isChecked('#signing'), false);
});

test('the meter follows the microphone check in place, and the picker restarts the check on the microphone chosen', async (t) => {
  const app = await openSettings(t, { storage: { mic: 'USB Headset' } });
  assert.deepEqual(
    app.core.calls('mic_check_start').map((c) => c.args),
    [{ name: 'USB Headset' }],
  );
  assert.equal(await app.main.locator('#micCheck i').count(), 28);

  await app.main.evaluate(() => (window.meter = document.getElementById('micCheck')));
  app.core.answer('mic_check_level', 0.5, 0.126, 0);
  await app.clock.run(600);
  const heights = await app.main.locator('#micCheck i').evaluateAll((bars) => bars.map((b) => b.style.height));
  assert.deepEqual(heights.slice(-4), ['4%', '50%', '13%', '4%']);
  assert.equal(
    await app.main.evaluate(() => window.meter === document.getElementById('micCheck')),
    true,
    'set in place, not redrawn',
  );

  await app.main.selectOption('#micPicker', '');
  await app.settle();
  await app.main.selectOption('#micPicker', 'Built-in Audio Analog Stereo');
  await app.settle();
  assert.deepEqual(
    app.core
      .calls('mic_check_start')
      .map((c) => c.args)
      .slice(1),
    [{ name: null }, { name: 'Built-in Audio Analog Stereo' }],
  );
  assert.equal(await app.main.evaluate(() => localStorage.getItem('mic')), 'Built-in Audio Analog Stereo');

  // Another page stops the check.
  const stops = app.core.calls('mic_check_stop').length;
  await app.main.click('#askTab');
  await app.settle();
  assert.ok(app.core.calls('mic_check_stop').length > stops);
});

test('one confirmation at a time; a failed deletion keeps its confirmation open and says so', async (t) => {
  const app = await openSettings(t);
  await app.main.click('#signout');
  await app.settle();
  assert.equal(
    await app.main.locator('#app .card.stack p.small').last().textContent(),
    'You can sign back in any time.',
  );
  await app.shot('sign-out confirmation');

  await app.main.click('#delete');
  await app.settle();
  assert.equal(await app.main.locator('#confirm-signout').count(), 0);
  assert.equal(await app.main.locator('#signout').count(), 1);
  assert.equal(await app.main.locator('#confirm-delete').textContent(), 'Delete account');

  app.core.once('delete_account', fails('offline'));
  await app.main.click('#confirm-delete');
  await app.settle();
  assert.equal(await errorLine(app.main).textContent(), DELETE_FAILED);
  assert.equal(await app.main.locator('#confirm-delete').count(), 1);
  await app.shot('delete confirmation after a failure');

  // Pressing it again retries; this time the core signs every window out.
  await app.main.click('#confirm-delete');
  await app.settle();
  assert.equal(app.core.calls('delete_account').length, 2);
  for (const page of [app.main, app.ves]) assert.equal(await page.locator('#signIn').count(), 1);
});

test('a sign-out or deletion the core was too busy to begin says so plainly and can be pressed again', async (t) => {
  for (const [name, cmd] of [
    ['signout', 'sign_out'],
    ['delete', 'delete_account'],
  ]) {
    const app = await openSettings(t);
    app.core.once(cmd, fails('busy'));
    await app.main.click(`#${name}`);
    await app.settle();
    await app.main.click(`#confirm-${name}`);
    await app.settle();
    assert.equal(await errorLine(app.main).textContent(), 'Tallowmere is busy. Try again in a moment.', cmd);
    assert.equal(await app.main.locator(`#confirm-${name}`).count(), 1, cmd);

    await app.main.click(`#confirm-${name}`);
    await app.settle();
    assert.equal(app.core.calls(cmd).length, 2, cmd);
    for (const page of [app.main, app.ves]) assert.equal(await page.locator('#signIn').count(), 1, cmd);
  }
});

// Signing out and deleting the account delete the running recording and the
// visits waiting here that are this account's or no one's, in any flow: each
// case, the flow it leaves the window in, and whether something would be lost.
const LOST = "A recording that hasn't been sent will be lost.";
const DELETE_WORDS =
  "This can't be undone. Your login and personal details are deleted. Signed notes are kept as your clinic's clinical records, as the law requires.";
const waitingVisit = (fields = {}) => ({
  at: START / 1000 - 600,
  id: visitId(START - 600_000),
  name: 'Maya Okafor',
  theirs: false,
  unowned: false,
  ...fields,
});
const keep = (fields) => (app) => void (app.core.state.waiting = [waitingVisit(fields)]);
const losses = [
  { name: 'nothing recorded or waiting', flow: 'ready', lost: false },
  { name: 'a recording running', session: { recording: true }, flow: 'recording', lost: true },
  { name: 'a visit of this account being sent', session: { waiting: [waitingVisit()] }, flow: 'sending', lost: true },
  {
    name: 'a visit of this account waiting unsent',
    session: { waiting: [waitingVisit()] },
    // The core's sender gives up for now: the window shows the visit as unsent.
    before: (app) => app.core.emit('send-failed', 'offline'),
    flow: 'unsent',
    lost: true,
  },
  { name: 'a visit with no owner waiting', before: keep({ unowned: true }), flow: 'ready', lost: true },
  {
    name: "only another account's visit waiting",
    session: { waiting: [waitingVisit({ theirs: true })] },
    before: (app) => app.core.emit('send-failed', 'other_account'),
    flow: 'unsent',
    lost: false,
  },
  // A visit finished in the other window that could not be sent, unknown to
  // this one until its confirmation asks.
  { name: 'a visit kept after Settings opened', late: keep({}), flow: 'ready', lost: true },
];

for (const loss of losses) {
  test(`signing out and deleting the account tell what is lost: ${loss.name}`, async (t) => {
    const app = await pages.open(t, { signedIn: true, session: loss.session ?? {} });
    await loss.before?.(app);
    await app.main.click('#settingsTab');
    await app.settle();
    await loss.late?.(app);
    assert.equal(await app.main.evaluate(async () => (await import('/runtime.js')).S.flow), loss.flow);

    const words = () => app.main.locator('#app .card.stack p.small').last().textContent();
    await app.main.click('#signout');
    await app.settle();
    assert.equal(await words(), loss.lost ? LOST : 'You can sign back in any time.');
    await app.shot('sign-out confirmation');
    await app.main.click('#delete');
    await app.settle();
    assert.equal(await words(), loss.lost ? `${DELETE_WORDS} ${LOST}` : DELETE_WORDS);
    await app.shot('delete confirmation');

    await app.main.click('#signout');
    await app.main.click('#confirm-signout');
    await app.settle();
    assert.equal(app.core.calls('sign_out').length, 1);
    assert.equal(await app.main.locator('#signIn').count(), 1);
  });
}

// What the shell's window does when it is closed to the tray and opened again,
// as the page sees it.
async function setVisibility(page, state) {
  await page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(document, 'visibilityState', {
      configurable: true,
      get: () => (hidden ? 'hidden' : 'visible'),
    });
    document.dispatchEvent(new Event('visibilitychange'));
  }, state === 'hidden');
}

test('the microphone check stops while the main window is hidden, and starts again when it is shown on Settings', async (t) => {
  const app = await openSettings(t, { storage: { mic: 'USB Headset' } });
  const checks = () =>
    app.core
      .calls({ window: 'main' })
      .filter((c) => c.cmd === 'mic_check_start' || c.cmd === 'mic_check_stop')
      .map((c) => [c.cmd, c.args]);
  app.core.forgetCalls();

  await setVisibility(app.main, 'hidden');
  await app.settle();
  await app.clock.run(1000);
  assert.deepEqual(checks(), [['mic_check_stop', {}]]);
  await setVisibility(app.main, 'visible');
  await app.settle();
  assert.deepEqual(checks().slice(1), [['mic_check_start', { name: 'USB Headset' }]]);

  // The pop-over comes and goes without touching the check.
  app.core.forgetCalls();
  await setVisibility(app.ves, 'hidden');
  await setVisibility(app.ves, 'visible');
  await app.settle();
  assert.deepEqual(app.core.calls({ cmd: 'mic_check_stop' }).concat(app.core.calls({ cmd: 'mic_check_start' })), []);

  // Hidden while the check is still opening the microphone: stopped once it has.
  await app.main.click('#nav .item >> text=Visits');
  await app.settle();
  const opening = app.core.hold('mic_check_start');
  await app.main.click('#settingsTab');
  await opening.called;
  app.core.forgetCalls();
  await setVisibility(app.main, 'hidden');
  await app.settle();
  await opening.release();
  assert.deepEqual(checks(), [
    ['mic_check_stop', {}],
    ['mic_check_stop', {}],
  ]);

  // Shown again on another page: nothing starts.
  await setVisibility(app.main, 'visible');
  await app.main.click('#nav .item >> text=Visits');
  await app.settle();
  app.core.forgetCalls();
  await setVisibility(app.main, 'hidden');
  await setVisibility(app.main, 'visible');
  await app.settle();
  assert.deepEqual(app.core.calls('mic_check_start'), []);
});

// A confirmation opened at the foot of the page must show its warning whole,
// or the clinician confirms a loss they never read.
test('an opened confirmation is scrolled into sight, its warning and both buttons whole', async (t) => {
  const app = await openSettings(t);
  for (const name of ['signout', 'delete']) {
    await app.main.click(`#${name}`);
    await app.settle();
    const hidden = await app.main.locator(`#confirm-${name}`).evaluate((button) => {
      const card = button.closest('.card');
      const pane = card.closest('.pane');
      const shown = pane.getBoundingClientRect();
      return [card, ...card.querySelectorAll('p, button')]
        .filter((el) => {
          const box = el.getBoundingClientRect();
          return box.top < shown.top || box.bottom > shown.bottom;
        })
        .map((el) => el.textContent);
    });
    assert.deepEqual(hidden, [], `${name}: partly out of sight`);
  }
});

test('the page keeps its place whatever the flow and the open visit do behind it', async (t) => {
  const note = { id: 'apt-1', status: 'review', note: 'Plan: rest.', transcript: 'Rest.', checkNumbers: [] };
  const app = await openSettings(t, { storage: { welcomed: '1', micPrimed: '1' }, answers: { visit: note } });
  await app.main.setViewportSize({ width: 980, height: 360 });
  const pane = app.main.locator('#app .pane');
  await pane.evaluate((el) => {
    el.scrollTop = 150;
  });
  const flow = () => app.main.evaluate(async () => (await import('/runtime.js')).S.flow);
  // [what happens behind the page, the flow it leaves]
  const behind = [
    [
      'a recording started in the pop-over',
      async () => {
        await app.ves.click('#start');
        await app.settle();
        await app.clock.run(200);
      },
      'recording',
    ],
    [
      'the core stopped it at 3 hours',
      async () => {
        app.core.state.recording = null;
        await app.core.emit('auto-stopped');
      },
      'sending',
    ],
    ['its note opened', () => app.core.emit('sent', 'apt-1'), 'visit'],
  ];
  for (const [what, happens, after] of behind) {
    await happens();
    assert.equal(await flow(), after, what);
    assert.equal(await pane.evaluate((el) => Math.round(el.scrollTop)), 150, what);
  }
});
