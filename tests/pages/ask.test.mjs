// The Ask page: the question box, following an answer until the service is
// done (or gives up), the answer lines and where they lead, and bringing back
// the last question.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { fails, pageSuite } from './harness/index.mjs';

const pages = pageSuite();
const W = JSON.parse(readFileSync(new URL('../../dist/strings.json', import.meta.url), 'utf8'));
const SLOW = 'Still working. You can wait here.';

const searched = [
  { visitId: 'apt-1', patient: 'Maya Okafor', date: '2026-05-04' },
  { visitId: 'apt-2', patient: 'Tom Reyes', date: '2026-04-28' },
];
const knee = {
  quote: 'It clicks when I take the stairs',
  visitId: 'apt-1',
  patient: 'Maya Okafor',
  date: '2026-05-04',
  start: 95,
  speaker: 'patient',
};
const recheck = {
  quote: 'Recheck in 2 weeks',
  visitId: 'apt-2',
  patient: 'Tom Reyes',
  date: '2026-04-28',
  start: null,
  kind: 'note',
};
const working = (claims = [], extra = {}) => ({ id: 'q-1', status: 'working', claims, ...extra });
const ready = (claims) => ({ id: 'q-1', status: 'ready', claims });

const lines = (page) =>
  page
    .locator('[aria-label="Answer"] .item')
    .evaluateAll((all) => all.map((b) => [b.querySelector('.name').textContent, b.querySelector('.when').textContent]));
const statusLine = (page) => page.locator('#app p[role="status"]').textContent();
const errorLine = (page) => page.locator('#app p.err[role="alert"]');

async function openAsk(t, options = {}) {
  const app = await pages.open(t, { signedIn: true, ...options });
  await app.main.click('#askTab');
  await app.settle();
  return app;
}

async function askQuestion(app, text) {
  await app.main.fill('#askField', text);
  await app.main.click('#askButton');
  await app.settle();
}

test('the question box: under three characters after trimming asks nothing; a question goes out trimmed and the box keeps it as typed', async (t) => {
  const app = await openAsk(t);
  assert.deepEqual(await app.main.locator('#app .filters .chip').allTextContents(), W.ask.examples);
  await app.shot('empty with the examples');

  await app.main.fill('#askField', '  ab  ');
  assert.equal(await app.main.locator('#askButton').isDisabled(), true);
  await app.main.press('#askField', 'Enter');
  await app.settle();
  assert.deepEqual(app.core.calls('ask'), []);
  assert.equal(await app.main.inputValue('#askField'), '  ab  ', 'Enter adds no line break');

  // An example fills the box and asks nothing.
  await app.main.locator('#app .filters .chip').nth(1).click();
  await app.settle();
  assert.equal(await app.main.inputValue('#askField'), W.ask.examples[1]);
  assert.deepEqual(app.core.calls('ask'), []);

  await app.main.fill('#askField', 'knee');
  await app.main.press('#askField', 'Shift+Enter');
  assert.equal(await app.main.inputValue('#askField'), 'knee\n');
  assert.deepEqual(app.core.calls('ask'), []);

  // A first reply that is already complete shows at once, with no poll.
  app.core.answer('ask', ready([knee]));
  await app.main.fill('#askField', '  knee  ');
  assert.equal(await app.main.locator('#askButton').isDisabled(), false);
  await app.main.press('#askField', 'Enter');
  await app.settle();
  assert.deepEqual(
    app.core.calls('ask').map((c) => c.args),
    [{ question: 'knee' }],
  );
  assert.equal(await app.main.inputValue('#askField'), '  knee  ');
  assert.equal(await app.main.locator('#askField').getAttribute('maxlength'), '300');
  await app.clock.run(3000);
  assert.deepEqual(app.core.calls('ask_answer'), []);
  assert.deepEqual(await lines(app.main), [
    ['“It clicks when I take the stairs”', 'Maya Okafor, 5/4/2026, at 1:35, said by the patient'],
  ]);
  assert.equal(await app.main.locator('#app .filters').count(), 0);
  await app.shot('answered');
});

test('an answer is polled every 700 ms, its lines show as they come, the slow line shows past 60 s and the page gives up past 180 s keeping the lines', async (t) => {
  const app = await openAsk(t);
  app.core.answer('ask', working([], { visits: searched }));
  app.core.answer('ask_answer', working([]), working([knee]));
  await askQuestion(app, 'What did she say about her knee?');
  const askedAt = app.core.calls('ask')[0].at;

  assert.equal(await statusLine(app.main), 'Looking in 2 visits:');
  assert.deepEqual(await app.main.locator('#app .list .item').allTextContents(), [
    'Maya Okafor, 5/4/2026',
    'Tom Reyes, 4/28/2026',
  ]);
  assert.equal(await app.main.locator('#askButton').isDisabled(), true);

  await app.clock.run(699);
  assert.deepEqual(app.core.calls('ask_answer'), []);
  await app.clock.run(1);
  await app.clock.run(700);
  const polls = app.core.calls('ask_answer');
  assert.deepEqual(
    polls.map((c) => [c.args, c.at - askedAt]),
    [
      [{ id: 'q-1' }, 700],
      [{ id: 'q-1' }, 1400],
    ],
  );
  assert.deepEqual(
    (await lines(app.main)).map(([quote]) => quote),
    ['“It clicks when I take the stairs”'],
  );
  await app.shot('working with its visits');

  // The poll due at 2100 ms fires at 59.4 s: not yet slow. The next, at 60.1 s, is.
  await app.clock.jump(58_000);
  assert.equal(await statusLine(app.main), 'Looking in 2 visits:');
  await app.clock.run(700);
  assert.equal(await statusLine(app.main), `Looking in 2 visits: ${SLOW}`);

  await app.clock.jump(119_500); // a poll at about 179.6 s still goes out
  const before = app.core.calls('ask_answer').length;
  await app.clock.run(700); // past 180 s: given up, with no further poll
  assert.equal(app.core.calls('ask_answer').length, before);
  assert.equal(await errorLine(app.main).textContent(), `${W.ask.error} Try again`);
  assert.equal(await app.main.locator('#app p[role="status"]').count(), 0);
  assert.deepEqual(
    (await lines(app.main)).map(([quote]) => quote),
    ['“It clicks when I take the stairs”'],
  );
  await app.clock.run(3000);
  assert.equal(app.core.calls('ask_answer').length, before);
});

test('a failure shows the ask words and never the reply; "Try again" asks the same question again', async (t) => {
  const app = await openAsk(t);
  const cases = [
    ['ask busy', { ask: fails('server_429') }, W.ask.busy],
    ['ask offline', { ask: fails('offline') }, W.ask.error],
    ['poll busy', { ask: working(), ask_answer: fails('server_429') }, W.ask.busy],
    ['poll refused', { ask: working(), ask_answer: fails('server_500') }, W.ask.error],
    [
      'answer failed',
      { ask: working(), ask_answer: { id: 'q-1', status: 'failed', claims: [], detail: 'Maya Okafor diabetic' } },
      W.ask.error,
    ],
    ['empty reply', { ask: null }, W.ask.error],
    ['working without an id', { ask: { status: 'working' } }, W.ask.error],
    ['lines not a list', { ask: { id: 'q-1', status: 'ready', claims: 'Maya' } }, W.ask.error],
  ];
  await app.main.fill('#askField', 'knee pain');
  for (const [name, answers, words] of cases) {
    for (const [cmd, answer] of Object.entries(answers)) app.core.answer(cmd, answer);
    const asked = app.core.calls('ask').length;
    const retry = app.main.locator('#app p.err button.link');
    await ((await retry.count()) ? retry.click() : app.main.click('#askButton'));
    await app.settle();
    await app.clock.run(700);
    assert.equal(app.core.calls('ask').length, asked + 1, name);
    assert.equal(await errorLine(app.main).textContent(), `${words} Try again`, name);
    assert.equal(await app.main.locator('#askButton').isDisabled(), false, name);
  }
  assert.ok(app.core.calls('ask').every((c) => c.args.question === 'knee pain'));

  // Asking anew clears the error line.
  app.core.answer('ask', ready([]));
  await app.main.locator('#app p.err button.link').click();
  await app.settle();
  assert.equal(await errorLine(app.main).count(), 0);
  assert.equal(await statusLine(app.main), W.ask.nothing);
});

test('each answer line reads its time in the recording, or that it is from the note, and who said it; pressing one opens its visit on the Ask page', async (t) => {
  const line = (claim) => ({ quote: 'q', visitId: 'apt-2', patient: 'Tom Reyes', date: '2026-04-28', ...claim });
  const cases = [
    [{ start: 0, speaker: 'clinician' }, ', at 0:00, said by the clinician'],
    [{ start: 3725, speaker: 'patient' }, ', at 62:05, said by the patient'],
    [{ start: 59.9 }, ', at 0:59'],
    [{ start: null, kind: 'note' }, ', from the note'],
    [{ kind: 'note', speaker: 'clinician' }, ', from the note, said by the clinician'],
    [{ start: null }, ''],
    [{ start: 12, kind: 'note', speaker: 'other' }, ', at 0:12, said by someone else'],
    [{ start: 12, speaker: 'nurse' }, ', at 0:12'],
    [{ start: 12, speaker: null }, ', at 0:12'],
  ];
  const app = await openAsk(t);
  app.core.answer('ask', ready(cases.map(([claim]) => line(claim))));
  await askQuestion(app, 'recheck');
  assert.deepEqual(
    (await lines(app.main)).map(([, when]) => when),
    cases.map(([, tail]) => `Tom Reyes, 4/28/2026${tail}`),
  );

  app.core.answer('visit', {
    id: 'apt-2',
    status: 'review',
    note: 'Recheck in 2 weeks.',
    patient: 'Tom Reyes',
    checkNumbers: [],
  });
  await app.main.locator('[aria-label="Answer"] .item').first().click();
  await app.settle();
  assert.deepEqual(
    app.core.calls('visit').map((c) => c.args),
    [{ id: 'apt-2' }],
  );
  assert.equal(await app.main.locator('#askTab').getAttribute('class'), 'item on');
  assert.equal(await app.main.locator('#askField').count(), 0, 'the visit shows in place of the Ask page');
});

for (const timeZone of ['Pacific/Auckland', 'America/Los_Angeles']) {
  test(`a visit dated the ninth shows the ninth in ${timeZone}`, async (t) => {
    const app = await openAsk(t, { timeZone });
    app.core.answer('ask', working([], { visits: [{ visitId: 'apt-9', patient: 'Ivy Chen', date: '2024-03-09' }] }));
    app.core.answer('ask_answer', ready([{ ...recheck, visitId: 'apt-9', patient: 'Ivy Chen', date: '2024-03-09' }]));
    await askQuestion(app, 'follow-up');
    assert.deepEqual(await app.main.locator('#app .list .item').allTextContents(), ['Ivy Chen, 3/9/2024']);
    await app.clock.run(700);
    assert.deepEqual(await lines(app.main), [['“Recheck in 2 weeks”', 'Ivy Chen, 3/9/2024, from the note']]);
  });
}

test('the last question comes back only to an empty page, and is followed to its answer', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    answers: { ask_latest: { id: 'q-7', question: 'Who needs a recheck?' }, ask_answer: ready([recheck]) },
  });
  await app.main.click('#askTab');
  await app.settle();
  assert.equal(await app.main.inputValue('#askField'), 'Who needs a recheck?');
  assert.equal(await statusLine(app.main), W.ask.working);
  await app.clock.run(700);
  assert.deepEqual(
    app.core.calls('ask_answer').map((c) => c.args),
    [{ id: 'q-7' }],
  );
  assert.deepEqual(
    (await lines(app.main)).map(([quote]) => quote),
    ['“Recheck in 2 weeks”'],
  );

  // An answer on the page: back to Ask asks for no last question.
  await app.main.click('#nav .item >> text=Visits');
  await app.main.click('#askTab');
  await app.settle();
  assert.equal(app.core.calls('ask_latest').length, 1);

  // Nor while a question is being worked on; its run goes on meanwhile.
  app.core.answer('ask', working());
  app.core.answer('ask_answer', working([knee]));
  await askQuestion(app, 'knee');
  await app.main.click('#nav .item >> text=Visits');
  await app.clock.run(1400);
  await app.main.click('#askTab');
  await app.settle();
  assert.equal(app.core.calls('ask_latest').length, 1);
  assert.deepEqual(
    (await lines(app.main)).map(([quote]) => quote),
    ['“It clicks when I take the stairs”'],
  );
});

test('the last question never writes over a question being typed', async (t) => {
  const cases = [
    [
      'typed before the page was left',
      async (app) => {
        await app.main.click('#askTab');
        await app.settle();
        await app.main.fill('#askField', 'knee pa');
        await app.main.click('#nav .item >> text=Visits');
        app.core.answer('ask_latest', { id: 'q-7', question: 'Who needs a recheck?' });
        await app.main.click('#askTab');
        await app.settle();
      },
    ],
    [
      'typed while the last question was on its way',
      async (app) => {
        const latest = app.core.hold('ask_latest');
        await app.main.click('#askTab');
        await latest.called;
        await app.main.fill('#askField', 'knee pa');
        await latest.release({ id: 'q-7', question: 'Who needs a recheck?' });
      },
    ],
  ];
  for (const [name, type] of cases) {
    await t.test(name, async (t) => {
      const app = await pages.open(t, {
        signedIn: true,
        answers: { ask_latest: null, ask_answer: ready([recheck]) },
      });
      await type(app);
      await app.clock.run(1400);
      assert.equal(await app.main.inputValue('#askField'), 'knee pa');
      assert.equal(await app.main.locator('#askButton').isDisabled(), false, 'nothing is being followed');
      assert.deepEqual(app.core.calls('ask_answer'), []);
    });
  }
});

test('a sign-out stops a question being followed, and nothing of that account reaches the page afterwards', async (t) => {
  const app = await openAsk(t);
  app.core.answer('ask', working());
  app.core.answer('ask_answer', working([knee]));
  await askQuestion(app, 'knee');
  await app.clock.run(700);
  assert.equal(app.core.calls('ask_answer').length, 1);

  await app.core.emit('session', false);
  await app.clock.run(5000);
  assert.equal(app.core.calls('ask_answer').length, 1);
  assert.equal(await app.main.locator('#signIn').count(), 1);

  // Back in, a last question still on its way when that account leaves is dropped.
  app.core.state.signedIn = true;
  await app.core.emit('session', true);
  const latest = app.core.hold('ask_latest');
  await app.main.click('#askTab');
  await latest.called;
  await app.core.emit('session', false);
  await latest.release({ id: 'q-1', question: 'knee' });
  await app.core.emit('session', true);
  app.core.answer('ask_latest', null);
  await app.main.click('#askTab');
  await app.settle();
  assert.equal(await app.main.inputValue('#askField'), '');
  assert.equal(await app.main.locator('#app .filters .chip').count(), 2);
});

// Enough lines that the answer list scrolls, each from a visit of its own.
const manyLines = Array.from({ length: 14 }, (_, i) => ({
  quote: `Recheck her blood pressure, visit ${i + 1}`,
  visitId: `apt-${i + 1}`,
  patient: 'Maya Okafor',
  date: '2026-05-04',
  start: 60 + i,
  speaker: 'clinician',
}));
const noteOf = (id) => ({
  id,
  status: 'review',
  patient: 'Maya Okafor',
  note: 'Plan: recheck her blood pressure in two weeks.',
  // Long enough that the visit runs past the foot of the window.
  transcript: Array.from({ length: 40 }, (_, i) => `Line ${i + 1}: we will recheck your blood pressure.`).join('\n'),
  checkNumbers: [],
  hasAudio: true,
});

test('a visit opened from an answer takes the whole content area and scrolls, and "← Back to the answer" returns to the list as it was', async (t) => {
  const app = await openAsk(t, { answers: { visit: ({ id }) => noteOf(id) } });
  app.core.answer('ask', ready(manyLines));
  await askQuestion(app, 'Who needs a blood pressure recheck?');
  const pane = app.main.locator('#app > .pane');
  await pane.evaluate((p) => (p.scrollTop = p.scrollHeight));
  const scrolled = await pane.evaluate((p) => p.scrollTop);
  assert.ok(scrolled > 0, 'the answer list scrolls');
  await app.main.locator('[aria-label="Answer"] .item').nth(12).click();
  await app.settle();
  assert.deepEqual(
    app.core.calls('visit').map((c) => c.args),
    [{ id: 'apt-13' }],
  );

  // One pane spans both columns of the content area and scrolls in it.
  const area = await app.main.locator('#app').boundingBox();
  const box = await pane.boundingBox();
  assert.equal(await pane.count(), 1);
  assert.deepEqual([box.x, box.width], [area.x, area.width]);
  await app.shot('visit opened from an answer');
  await app.main.getByRole('tab', { name: 'Transcript' }).click();
  await app.settle();
  const inSight = async () => {
    const copy = await app.main.locator('#copy').boundingBox();
    return copy.y >= 0 && copy.y + copy.height <= area.y + area.height;
  };
  assert.equal(await inSight(), false);
  await app.main.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  await app.main.mouse.wheel(0, 3000);
  // The wheel's scroll lands with a later frame.
  for (let i = 0; i < 20 && !(await inSight()); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(await inSight(), true, 'Copy is in reach');
  await app.shot('transcript scrolled to Copy');
  await app.main.getByRole('tab', { name: 'Note' }).click();
  await app.settle();

  // Leaving by the link saves an edit not saved yet, and brings the page back.
  await app.main.fill('#note', 'Plan: recheck in two weeks; low-salt diet.');
  await app.main.getByRole('button', { name: '← Back to the answer' }).click();
  await app.settle();
  assert.deepEqual(
    app.core.calls('save_note').map((c) => c.args),
    [{ id: 'apt-13', note: 'Plan: recheck in two weeks; low-salt diet.' }],
  );
  assert.equal(await app.main.inputValue('#askField'), 'Who needs a blood pressure recheck?');
  assert.equal((await lines(app.main)).length, manyLines.length);
  assert.equal(await pane.evaluate((p) => p.scrollTop), scrolled);
  assert.equal(
    await app.main.evaluate(() => document.activeElement.textContent),
    `“${manyLines[12].quote}”Maya Okafor, 5/4/2026, at 1:12, said by the clinician`,
  );
  assert.equal(await app.main.locator('#copy').count(), 0);
  await app.shot('back at the answer');
});

test("the sidebar's Ask leaves an open visit for the Ask page, from an answer or from the visit list", async (t) => {
  const app = await openAsk(t, {
    answers: {
      visits: [
        { id: 'apt-2', patient: 'Maya Okafor', patientId: null, status: 'review', createdAt: '2026-05-12T14:00:00Z' },
      ],
      visit: ({ id }) => noteOf(id),
    },
  });
  app.core.answer('ask', ready(manyLines.slice(0, 2)));
  await askQuestion(app, 'blood pressure');
  const latest = app.core.calls('ask_latest').length;
  const ways = {
    'an answer': () => app.main.locator('[aria-label="Answer"] .item').nth(1).click(),
    'the visit list': async () => {
      await app.main.click('#nav .item >> text=Visits');
      await app.main.locator('.list-pane .item').click();
    },
  };
  for (const [name, open] of Object.entries(ways)) {
    await open();
    await app.settle();
    assert.equal(await app.main.locator('#note').count(), 1, name);
    await app.main.click('#askTab');
    await app.settle();
    assert.equal(await app.main.locator('#note').count(), 0, name);
    assert.equal((await lines(app.main)).length, 2, name);
    assert.equal(await app.main.locator('#askTab').getAttribute('class'), 'item on', name);
  }
  assert.equal(app.core.calls('ask_latest').length, latest, 'an answer on the page is not asked for again');
});
