// A visit while it records: the live tick's hint, the clock and bars written
// in place, the capture-stopped card, and two windows keeping in step.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { START, pageSuite } from './harness/index.mjs';

const pages = pageSuite();

const primed = { welcomed: '1', micPrimed: '1', videoPrimed: '1' };

// The hint line stands just above the device line.
const hintOf = (page) =>
  page.locator('#micNote').evaluate((note) => {
    const line = note.previousElementSibling;
    return { text: line.textContent, cls: line.className };
  });

const faceOf = (page) => page.locator('#app img.face').first().getAttribute('src');

const DISK =
  'This computer is out of space, so recording stopped. What was recorded is saved: stop to send it, then free some space.';
const RECONNECT = 'Your microphone changed. Reconnecting… the recording so far is safe.';
const CAPPED = "A long video visit: from here it's kept as one combined recording, so who said what is estimated.";
const QUIET = 'Not hearing the call. Is the visit playing on this computer?';
const NONE = 'Talk the way you normally do. Say numbers out loud.';

test('the hint: the first that applies', async (t) => {
  const cases = [
    { name: 'a full disk during a reconnect', video: false, stats: { diskFull: true, reconnecting: true }, hint: DISK },
    {
      name: 'the limit warning begins at 15 minutes',
      video: false,
      stats: { elapsed: 9900 },
      hint: 'This visit stops recording at 3 hours, in 15 minutes.',
    },
    { name: 'one second before the warning', video: false, stats: { elapsed: 9899 }, hint: NONE },
    {
      name: 'the last minute',
      video: false,
      stats: { elapsed: 10740 },
      hint: 'This visit stops recording at 3 hours, in 1 minute.',
    },
    {
      name: 'never below one minute',
      video: false,
      stats: { elapsed: 10799.5 },
      hint: 'This visit stops recording at 3 hours, in 1 minute.',
    },
    {
      name: 'the limit warning over a reconnect',
      video: false,
      stats: { elapsed: 10000, reconnecting: true },
      hint: 'This visit stops recording at 3 hours, in 14 minutes.',
    },
    {
      name: 'a reconnect over a quiet call',
      video: true,
      stats: { reconnecting: true, patientQuietSecs: 40 },
      hint: RECONNECT,
    },
    { name: 'capped tracks', video: true, stats: { tracksCapped: true }, hint: CAPPED },
    { name: 'a quiet call in a video visit', video: true, stats: { patientQuietSecs: 15 }, hint: QUIET },
    { name: 'a call quiet for 14 s', video: true, stats: { patientQuietSecs: 14 }, hint: NONE },
    { name: 'a quiet call is no hint in person', video: false, stats: { patientQuietSecs: 60 }, hint: NONE },
  ];
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { recording: true } });
  for (const c of cases) {
    app.core.state.recording.video = c.video;
    app.core.state.recording.stats = c.stats;
    await app.clock.run(200);
    for (const page of [app.main, app.ves]) {
      const hint = await hintOf(page);
      assert.equal(hint.text, c.hint, c.name);
      assert.equal(hint.cls, c.hint === NONE ? 'small muted' : 'err', c.name);
      const paused = c.hint !== NONE || c.stats.reconnecting;
      assert.equal(await faceOf(page), paused ? 'vessa/paused.svg' : 'vessa/recording.svg', c.name);
    }
    if (c.hint === QUIET) await app.shot('recording with a hint');
  }
});

test('an in-person visit has one meter, a video visit two labelled ones, of 28 bars each', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { recording: true } });
  await app.clock.run(200);
  const bars = (page) =>
    page.evaluate(() => [...document.querySelectorAll('#app .meter')].map((m) => [m.id, m.children.length]));
  assert.deepEqual(await bars(app.main), [['you', 28]]);
  assert.equal(await app.main.locator('#app h3', { hasText: 'You' }).count(), 0);

  app.core.state.recording.video = true;
  await app.clock.run(200);
  for (const page of [app.main, app.ves]) {
    assert.deepEqual(await bars(page), [
      ['you', 28],
      ['patient', 28],
    ]);
    assert.deepEqual(await page.locator('#app .meters h3').allInnerTexts(), ['You', 'Patient']);
    assert.match(await page.locator('#app').innerText(), /Recording the video visit/);
  }
  assert.equal(
    await app.ves.locator('#app h2').innerText(),
    'Recording',
    'a window that did not start it knows no name',
  );
});

test('the clock and the bars move in place while a picker and a typed name keep their focus', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: primed,
    session: { recording: { video: true } },
  });
  // Levels that change every report, so every bar moves.
  app.core.answer('rec_stats', (args, call, core) => {
    const step = Math.round((call.at - START) / 200);
    return {
      recording: true,
      elapsed: (call.at - START) / 1000,
      you: (step % 10) / 10,
      patient: ((step + 5) % 10) / 10,
      video: true,
      patientQuietSecs: 0,
      reconnecting: false,
      tracksCapped: false,
      diskFull: false,
      device: 'USB Headset',
      note: null,
      limit: false,
      warnAt: 9900,
      limitAt: 10800,
      silentSecs: 0,
    };
  });
  await app.clock.run(200); // the first report redraws once
  await app.main.focus('#micPicker');
  await app.main.evaluate(() => {
    window.__kept = ['micPicker', 'you', 'patient'].map((id) => document.getElementById(id));
    window.__kept.push(document.querySelector('.timer'), document.getElementById('recTime'));
  });
  const heights = (id) =>
    app.main.evaluate((id) => [...document.getElementById(id).children].map((i) => i.style.height), id);
  const before = [await heights('you'), await heights('patient')];

  await app.clock.run(5000);
  const same = await app.main.evaluate(() => {
    const now = [
      ...['micPicker', 'you', 'patient'].map((id) => document.getElementById(id)),
      document.querySelector('.timer'),
      document.getElementById('recTime'),
    ];
    return now.every((el, i) => el === window.__kept[i]);
  });
  assert.equal(same, true, 'no redraw while only the clock and levels changed');
  assert.equal(await app.main.evaluate(() => document.activeElement.id), 'micPicker');
  assert.equal(await app.main.locator('.timer').innerText(), '0:05');
  assert.match(await app.main.locator('#recTime').innerText(), /^0:0[45]$/);
  const after = [await heights('you'), await heights('patient')];
  assert.notDeepEqual(after, before);
  assert.ok(
    after[0].every((h) => /^\d+%$/.test(h) && parseInt(h) >= 4),
    'never below the floor',
  );
  assert.ok(
    after[0].some((h) => parseInt(h) >= 50),
    after[0].join(' '),
  );

  // A change the view shows does redraw, and the focused picker comes back.
  app.core.answer('rec_stats', (args, call) => ({
    recording: true,
    elapsed: (call.at - START) / 1000,
    video: true,
    reconnecting: true,
    device: 'USB Headset',
  }));
  await app.clock.run(200);
  assert.equal(await hintOf(app.main).then((h) => h.text), RECONNECT);
  assert.equal(await app.main.evaluate(() => document.activeElement.id), 'micPicker');
});

test('typing a patient name keeps its caret through the ticks', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.ves.fill('#patientName', 'Ann Leee');
  await app.ves.locator('#patientName').evaluate((f) => f.setSelectionRange(3, 3));
  await app.clock.run(5000);
  const field = await app.ves.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart]);
  assert.deepEqual(field, ['patientName', 3]);
  // A redraw from the other window (the kind of visit) keeps it too.
  await app.main.click('#modeVideo');
  await app.settle();
  await app.ves.keyboard.type('x');
  assert.equal(await app.ves.inputValue('#patientName'), 'Annx Leee');
});

test('the capture-stopped card: at 3 silent seconds, never while reconnecting or out of disk', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: { ...primed, mic: 'Old Headset' },
    session: { recording: true },
  });
  const cases = [
    { stats: { silentSecs: 2.9 }, card: false },
    { stats: { silentSecs: 3 }, card: true },
    { stats: { silentSecs: 30, reconnecting: true }, card: false },
    { stats: { silentSecs: 30, diskFull: true }, card: false },
    { stats: { silentSecs: 4 }, card: true },
  ];
  for (const c of cases) {
    app.core.state.recording.stats = c.stats;
    await app.clock.run(200);
    for (const page of [app.main, app.ves])
      assert.equal(await page.locator('#captureStopped').count(), c.card ? 1 : 0, JSON.stringify(c.stats));
  }
  const card = await app.main.locator('#captureStopped').innerText();
  assert.match(card, /Tallowmere isn't hearing anything/);
  assert.match(card, /Check it isn't muted in your sound settings\./);
  // The remembered microphone that is gone stays chosen, marked.
  assert.deepEqual(await app.main.locator('#switchMic option').allInnerTexts(), [
    'Automatic',
    'Built-in Audio Analog Stereo',
    'USB Headset',
    'Old Headset (not connected)',
  ]);
  assert.equal(await app.main.inputValue('#switchMic'), 'Old Headset');
  await app.shot('capture stopped');

  await app.main.selectOption('#switchMic', 'USB Headset');
  await app.main.click('#resumeCapture');
  await app.main.selectOption('#micPicker', '');
  await app.main.click('#captureStopped #openSettings');
  await app.settle();
  assert.deepEqual(
    app.core
      .calls({ window: 'main' })
      .filter((c) => ['set_mic', 'resume_capture', 'open_privacy'].includes(c.cmd))
      .map((c) => [c.cmd, c.args]),
    [
      ['set_mic', { name: 'USB Headset' }],
      ['resume_capture', {}],
      ['set_mic', { name: null }],
      ['open_privacy', { what: 'mic' }],
    ],
  );
  assert.equal(await app.main.evaluate(() => localStorage.getItem('mic')), '');
});

test('one window starts, the other follows within a tick; finishing in one sends the other to ready', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.main.click('#start');
  await app.settle();
  assert.equal(await app.ves.locator('#stop').count(), 0);
  await app.clock.run(200);
  assert.equal(await app.ves.locator('#stop').count(), 1);
  assert.equal(await app.ves.locator('#app h2').innerText(), 'Recording');

  app.core.answer('visit', { id: 'apt-1', status: 'transcribing', patient: null });
  const stop = app.core.hold('stop_recording');
  await app.ves.click('#stop');
  await stop.called;
  assert.equal(await app.ves.locator('#stop').count(), 0, 'the finishing window shows the steps');
  app.core.state.recording = null;
  await stop.release('apt-1');
  await app.clock.run(200);
  assert.equal(await app.main.locator('#start').count(), 1, 'the other window is back at the set-up');
  assert.ok(app.core.calls({ cmd: 'visits', window: 'main' }).length >= 2, 'and refreshed');
});

test('a recording this window is still starting is not taken for one started elsewhere', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.main.fill('#patientName', 'Bo Ode');
  const start = app.core.hold('start_recording');
  await app.main.click('#start');
  await start.called;
  // The core records a moment before its answer reaches the page.
  app.core.state.recording = { elapsed: 0.4 };
  await app.clock.run(400);
  const starting = app.main.locator('#start:disabled');
  assert.equal(await starting.count(), 1, 'still "Starting…", not a nameless recording');
  assert.equal(await app.ves.locator('#app h2').innerText(), 'Recording', 'the other window follows at once');
  await start.release();
  await app.clock.run(200);
  assert.equal(await app.main.locator('#app h2').innerText(), 'Bo Ode');
});

// Holds this window's next report of the recording; the other window's go on.
async function holdNextReport(app, window) {
  for (;;) {
    const gate = app.core.hold('rec_stats');
    await app.clock.run(200);
    const call = await gate.called;
    if (call.window === window) return gate;
    await gate.release();
  }
}

test('a report asked for before this window started or stopped its recording, answered after, changes nothing', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.main.fill('#patientName', 'Cy Rowe');
  const beforeStart = await holdNextReport(app, 'main');
  await app.main.click('#start');
  await app.settle();
  await beforeStart.release({ recording: false });
  assert.equal(await app.main.locator('#stop').count(), 1, 'still recording');
  await app.clock.run(400);
  assert.equal(await app.main.locator('#app h2').innerText(), 'Cy Rowe', 'and for the patient named');

  app.core.answer('visit', { id: 'apt-1', status: 'transcribing', patient: null });
  const beforeStop = await holdNextReport(app, 'main');
  await app.main.click('#stop');
  await app.settle();
  await beforeStop.release({ recording: true, elapsed: 1, you: 0.2, patient: 0, video: false });
  assert.equal(await app.main.locator('#stop').count(), 0, 'the finished recording does not come back');
  await app.clock.run(400);
  assert.equal(await app.main.locator('#stop').count(), 0);
});
