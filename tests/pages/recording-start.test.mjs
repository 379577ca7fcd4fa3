// Starting a visit: the welcome and the primers that come first, what the
// core is asked to record, the keyboard shortcut, and the words of a failed
// start.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite } from './harness/index.mjs';

const pages = pageSuite();

const primed = { welcomed: '1', micPrimed: '1' };
const text = (page, selector) => page.locator(selector).innerText();

async function startArgs(app) {
  const calls = app.core.calls('start_recording');
  assert.equal(calls.length, 1, 'one start');
  return calls[0].args;
}

test('the welcome shows once, and its button starts nothing', async (t) => {
  const app = await pages.open(t, { signedIn: true });
  for (const page of [app.main, app.ves]) assert.match(await text(page, '#app'), /Welcome to Tallowmere/);
  await app.shot('welcome');
  await app.main.click('#welcomeGo');
  await app.settle();
  // The other window follows through the shared storage.
  for (const page of [app.main, app.ves]) assert.equal(await page.locator('#start').count(), 1);
  assert.deepEqual(app.core.calls('start_recording'), []);
  assert.equal(await app.main.evaluate(() => localStorage.getItem('welcomed')), '1');
});

test('the first video visit: the microphone primer, then the video primer, then the recording', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: { welcomed: '1', mode: 'video' } });
  await app.main.click('#start');
  await app.settle();
  assert.deepEqual(app.core.calls('start_recording'), []);
  assert.match(await text(app.main, '#app'), /Before your first visit/);
  assert.doesNotMatch(await text(app.main, '#app'), /macOS/, 'nothing asks on this platform');
  await app.shot('microphone primer');

  await app.main.click('#primerGo');
  await app.settle();
  assert.deepEqual(app.core.calls('start_recording'), []);
  const videoPrimer = await text(app.main, '#app');
  assert.match(videoPrimer, /Hear both sides of a video visit/);
  assert.match(videoPrimer, /everything this computer plays/);
  await app.shot('video primer');

  await app.main.click('#primerGo');
  await app.settle();
  const args = await startArgs(app);
  assert.deepEqual(Object.keys(args).sort(), ['consent', 'mic', 'patientId', 'patientName', 'template', 'video']);
  assert.equal(args.video, true);
  assert.equal(args.consent, 'verbal');
  assert.equal(args.template, null);
  assert.equal(args.mic, null);
  assert.equal(args.patientId, null);
  assert.match(args.patientName, /^Unnamed, May 12, 2026, 10:30\sAM$/);
  assert.equal(await app.main.locator('#stop').count(), 1);
  const marks = await app.main.evaluate(() => [localStorage.getItem('micPrimed'), localStorage.getItem('videoPrimed')]);
  assert.deepEqual(marks, ['1', '1']);
});

test('the macOS primers name the system that asks', async (t) => {
  const app = await pages.open(t, { mac: true, signedIn: true, storage: { welcomed: '1', mode: 'video' } });
  await app.main.click('#start');
  await app.settle();
  assert.match(await text(app.main, '#app'), /macOS will ask to use the microphone\. Choose Allow\./);
  await app.main.click('#primerGo');
  await app.settle();
  const words = await text(app.main, '#app');
  assert.match(words, /everything this Mac plays/);
  assert.match(words, /When macOS asks, choose Open System Settings/);
});

test('"Not now" leaves the primer due and stores nothing', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: { welcomed: '1' } });
  await app.main.click('#start');
  await app.settle();
  await app.main.getByText('Not now').click();
  await app.settle();
  assert.equal(await app.main.locator('#start').count(), 1);
  assert.equal(await app.main.evaluate(() => localStorage.getItem('micPrimed')), null);
  await app.main.click('#start');
  await app.settle();
  assert.equal(await app.main.locator('#primerGo').count(), 1);
  assert.deepEqual(app.core.calls('start_recording'), []);
});

test('an in-person visit after the microphone primer needs no other primer', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.main.click('#start');
  await app.settle();
  assert.equal((await startArgs(app)).video, false);
});

test('the patient sent with a start', async (t) => {
  const patients = [
    { id: 'pat_1', name: 'Ann Lee', dob: '1980-02-03' },
    { id: 'pat_2', name: 'Annika Berg', dob: null },
  ];
  const cases = [
    { typed: '', sent: { patientId: null, patientName: /^Unnamed, May 12, 2026, 10:30\sAM$/ } },
    { typed: '   ', sent: { patientId: null, patientName: /^Unnamed, May 12, 2026, 10:30\sAM$/ } },
    { typed: '  Bo Ode ', sent: { patientId: null, patientName: /^Bo Ode$/ } },
    // An exact name is still a new patient: nothing is matched by name.
    { typed: 'Ann Lee', sent: { patientId: null, patientName: /^Ann Lee$/ } },
    { typed: 'ann', pick: 'Ann Lee', sent: { patientId: 'pat_1', patientName: /^Ann Lee$/ } },
  ];
  const app = await pages.open(t, {
    signedIn: true,
    storage: { ...primed, template: 'tpl_9', mic: 'USB Headset' },
    answers: { patients: patients, templates: [{ id: 'tpl_9', name: 'Follow-up' }] },
  });
  for (const c of cases) {
    const name = JSON.stringify(c.typed) + (c.pick ? ' then ' + c.pick : '');
    await app.main.fill('#patientName', c.typed);
    if (c.pick) {
      await app.main.locator('.list .item', { hasText: c.pick }).click();
      assert.equal(await app.main.locator('#changePatient').count(), 1, name);
    }
    app.core.forgetCalls();
    await app.main.click('#start');
    await app.settle();
    const args = await startArgs(app);
    assert.equal(args.patientId, c.sent.patientId, name);
    assert.match(args.patientName, c.sent.patientName, name);
    assert.equal(args.template, 'tpl_9');
    assert.equal(args.mic, 'USB Headset');
    assert.match(await text(app.main, '#app h2'), c.sent.patientName, 'the heading names the patient recorded');
    // The recording ends elsewhere; this window's choices stay as they were.
    app.core.state.recording = null;
    await app.clock.run(200);
    if (c.pick) await app.main.click('#changePatient');
  }
});

test('the template sent with a start is the one the set-up shows', async (t) => {
  const followUp = { id: 'tpl_9', name: 'Follow-up' };
  // [case, stored template, the account's templates, sent]
  const cases = [
    ['one of the account', 'tpl_9', [followUp], 'tpl_9'],
    ["another account's", 'tpl_4', [followUp], null],
    ['a clinic without templates', 'tpl_9', [], null],
    ['templates not known', 'tpl_9', fails('offline'), null],
  ];
  for (const [name, stored, templates, sent] of cases) {
    await t.test(name, async (t) => {
      const app = await pages.open(t, {
        signedIn: true,
        storage: { ...primed, template: stored },
        answers: { templates },
      });
      const field = app.main.locator('#template');
      if (Array.isArray(templates) && templates.length > 0) assert.equal(await field.inputValue(), sent ?? '');
      else assert.equal(await field.count(), 0);
      await app.main.click('#start');
      await app.settle();
      assert.equal((await startArgs(app)).template, sent);
    });
  }
});

test('Ctrl+R twice quickly makes one recording, for its patient; Ctrl+R while recording finishes it', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.main.fill('#patientName', 'Maya Ortiz');
  await app.settle();
  const first = app.core.hold('start_recording');
  await app.main.keyboard.press('Control+r');
  await first.called;
  assert.equal(await app.main.locator('#start').isDisabled(), true, 'Starting… while the first start runs');
  // Held down: the key repeats while this window's own start is under way.
  for (let i = 0; i < 3; i++) await app.main.keyboard.press('Control+r');
  await app.settle();
  assert.equal(app.core.calls('start_recording').length, 1, 'a start under way ignores the next ones');
  await first.release();
  await app.clock.run(400);
  assert.equal(app.core.calls('start_recording').length, 1);
  for (const page of [app.main, app.ves]) assert.equal(await page.locator('#stop').count(), 1);
  assert.equal(await text(app.main, '.detail h2'), 'Maya Ortiz');
  assert.notEqual(app.core.state.recording, null);

  app.core.answer('visit', { id: 'apt-1', status: 'transcribing' });
  await app.main.keyboard.press('Control+r');
  await app.settle();
  assert.deepEqual(
    app.core.calls('stop_recording').map((c) => c.args),
    [{ sendNow: true }],
  );
});

test('Ctrl+R signed out starts nothing', async (t) => {
  const app = await pages.open(t, { storage: primed });
  await app.main.keyboard.press('Control+r');
  await app.settle();
  assert.deepEqual(app.core.calls('start_recording'), []);
});

const MIC_DENIED = "Tallowmere can't use the microphone. Allow it in your computer's privacy settings, then try again.";

// What a failed start shows, and which settings pane its button opens.
const startErrors = [
  {
    error: 'screen_permission',
    linux: [
      "Tallowmere can't hear the call: your computer's sound couldn't be recorded. Check your sound settings, then try again.",
      null,
    ],
    mac: [
      'Tallowmere needs permission to hear the call. In System Settings > Privacy & Security > Screen & System Audio Recording, turn on Tallowmere, then quit and reopen Tallowmere.',
      'screen',
    ],
  },
  {
    error: MIC_DENIED,
    linux: ["Tallowmere can't use the microphone. Check your sound settings, then try again.", 'mic'],
    mac: [
      "Tallowmere can't use the microphone. In System Settings > Privacy & Security > Microphone, turn on Tallowmere.",
      'mic',
    ],
  },
  {
    // Settings can't plug a microphone in: the core's own sentence says what to do.
    error: 'No microphone found. Plug one in and try again.',
    linux: ['No microphone found. Plug one in and try again.', null],
    mac: ['No microphone found. Plug one in and try again.', null],
  },
  {
    error: 'keychain_locked',
    linux: ["Tallowmere can't unlock its keyring. Unlock your login keyring, then reopen Tallowmere.", null],
    mac: [
      "Tallowmere can't unlock its keychain. Unlock your Mac's keychain (or sign in to Windows again), then reopen Tallowmere.",
      null,
    ],
  },
  { error: 'Updating Tallowmere. One moment.', linux: ['Updating Tallowmere. One moment.', null] },
  {
    error: "This audio device's format isn't supported.",
    linux: ["This audio device's format isn't supported.", null],
  },
  { error: 'Recording could not start.', linux: ['Recording could not start.', null] },
  { error: 'busy', linux: ['Tallowmere is busy. Try again in a moment.', null] },
];

for (const platform of ['linux', 'mac']) {
  test(`a failed start says why (${platform})`, async (t) => {
    const app = await pages.open(t, { mac: platform === 'mac', signedIn: true, storage: primed });
    for (const row of startErrors.filter((r) => r[platform])) {
      const [words, pane] = row[platform];
      app.core.once('start_recording', fails(row.error));
      await app.main.click('#start');
      await app.settle();
      assert.equal(await text(app.main, '#app .err'), words, row.error);
      assert.equal(await app.main.locator('#start').isDisabled(), false, 'the start can be tried again');
      assert.equal(await text(app.main, '#start'), 'They agreed · Start recording');
      assert.equal(await app.main.locator('img.face').first().getAttribute('src'), 'vessa/oops.svg');
      if (pane === null) {
        assert.equal(await app.main.locator('#openSettings').count(), 0, row.error);
      } else {
        app.core.forgetCalls();
        await app.main.click('#openSettings');
        await app.settle();
        assert.deepEqual(
          app.core.calls('open_privacy').map((c) => c.args),
          [{ what: pane }],
          row.error,
        );
      }
      if (row.error === 'screen_permission') await app.shot('start refused: ' + platform);
    }
    // The next start clears the words and the button.
    await app.main.click('#start');
    await app.settle();
    assert.equal(await app.main.locator('#stop').count(), 1);
    assert.equal(await app.main.locator('#app .err').count(), 0);
  });
}
