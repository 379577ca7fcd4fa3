// The visit view: the number check, copying, autosave, signing and failed visits.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite } from './harness/index.mjs';
import { joanna, openClinic, reviewVisit, showVisit } from './support/clinic.mjs';

const pages = pageSuite();

const NOTE = 'BP 120/80, recheck in 2 weeks';
const BOTH_FLAGGED = "Double-check these numbers. They aren't in what was said: 120, 2";
const NOT_YOURS = 'Only the clinician who recorded this visit can sign it.';

const text = (page, selector) => page.locator(selector).first().textContent();
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');
const faceOf = (page) => page.locator('img.face').getAttribute('src');
const args = (app, cmd) => app.core.calls(cmd).map((c) => c.args);

// A picture of both windows with `selector` scrolled into sight where it shows.
async function shotOf(app, name, selector) {
  for (const page of [app.main, app.ves]) {
    const element = page.locator(selector).first();
    if (await element.count()) await element.scrollIntoViewIfNeeded();
  }
  await app.shot(name);
}

// Redraws the view the way a clinician would, without changing anything.
async function redraw(page) {
  await page.getByRole('tab', { name: 'Transcript' }).click();
  await page.getByRole('tab', { name: 'Note' }).click();
}

test('flagged numbers hold the copy until ticked; then the exact note is copied', async (t) => {
  const visit = reviewVisit();
  const app = await openClinic(pages, t, { visits: [visit] });
  await showVisit(app, visit);
  const main = app.main;

  assert.equal(await text(main, '#flag'), BOTH_FLAGGED);
  assert.equal(await main.locator('#flag').isVisible(), true);
  assert.equal(await main.locator('#copy').isDisabled(), true);
  assert.match(
    await main.locator('label.check').innerText(),
    /^I checked the flagged numbers\nNot in what was said: 120, 2$/,
  );
  assert.equal(await main.inputValue('#note'), NOTE);
  assert.equal(await text(main, '.detail h2'), 'Joanna Pike');
  assert.match(await text(main, 'p.small.muted:has-text("Consent")'), /^Consent: said yes out loud, 10:14\sam$/u);
  assert.equal(await faceOf(main), 'vessa/ready.svg');
  await showVisit(app, visit, 'ves');
  await shotOf(app, 'flagged note, copy layout', '#checked');

  await main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(app.core.calls('copy_note'), []);
  assert.equal(await focusedId(main), 'checked');

  await main.check('#checked');
  await main.click('#copy');
  await app.settle();
  assert.deepEqual(args(app, 'copy_note'), [{ text: NOTE }]);
  assert.equal(await text(main, '#copy'), 'Copied ✓');
  assert.equal(await faceOf(main), 'vessa/copied.svg');
  // Copying is not saving.
  assert.deepEqual(app.core.calls('save_note'), []);

  // A box ticked once lets later copies through, even past a new flagged number.
  await main.fill('#note', `${NOTE}. Seen 2 times.`);
  await main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(args(app, 'copy_note')[1], { text: `${NOTE}. Seen 2 times.` });
});

test('the flag follows the note as typed, in place, and a copy by keys goes through once no number is left', async (t) => {
  const visit = reviewVisit({ checkNumbers: ['120', '2', '7'] });
  const app = await openClinic(pages, t, { visits: [visit] });
  await showVisit(app, visit);
  const main = app.main;

  const cases = [
    ['recheck in 2 weeks', "Double-check this number. It isn't in what was said: 2"],
    ['2 tablets, 2 times a day', "Double-check these numbers. They aren't in what was said: 2, 2"],
    ['07 at night, then 7.0 more', "Double-check these numbers. They aren't in what was said: 7, 7"],
    ['BP 121/80, recheck in 3 weeks', null],
  ];
  for (const [note, flag] of cases) {
    await main.fill('#note', note);
    assert.equal(await main.locator('#flag').isVisible(), flag !== null, note);
    if (flag) assert.equal(await text(main, '#flag'), flag, note);
  }
  // Typing redraws nothing: the caret stays in the note, and the button
  // follows at the next redraw, but the keys already copy.
  assert.equal(await focusedId(main), 'note');
  assert.equal(await main.locator('#copy').isDisabled(), true);
  await main.evaluate(() => document.getElementById('note').setSelectionRange(3, 3));
  await main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(args(app, 'copy_note'), [{ text: 'BP 121/80, recheck in 3 weeks' }]);
  assert.equal(await text(main, '#copy'), 'Copied ✓');
  assert.equal(await main.locator('#checked').count(), 0);
});

test('a visit without a transcript flags nothing; a failed copy says so and keeps the note', async (t) => {
  const visit = reviewVisit({ transcript: null });
  const app = await openClinic(pages, t, { visits: [visit], answers: { copy_note: fails('copy_failed') } });
  await showVisit(app, visit);
  const main = app.main;

  assert.equal(await main.locator('#flag').isVisible(), false);
  assert.equal(await main.locator('#checked').count(), 0);
  await main.click('#copy');
  await app.settle();
  assert.equal(await text(main, 'p.err'), "Couldn't copy the note. Try again.");
  assert.equal(await faceOf(main), 'vessa/oops.svg');
  assert.equal(await text(main, '#copy'), 'Copy note');

  app.core.answer('copy_note', null);
  await main.click('#copy');
  await app.settle();
  assert.deepEqual(args(app, 'copy_note'), [{ text: NOTE }, { text: NOTE }]);
  assert.equal(await main.locator('p.err').count(), 0);
  assert.equal(await faceOf(main), 'vessa/copied.svg');

  await main.getByRole('tab', { name: 'Transcript' }).click();
  assert.equal(await text(main, '.card.note'), 'No transcript.');
});

// Every way from a visit to the set-up of the next one: what the window said
// about that visit (a failed copy, a notice) stays behind with it.
const waysOut = [
  [
    'New visit',
    async (main) => {
      await main.locator('#nav button', { hasText: 'New visit' }).click();
    },
  ],
  [
    'the Patients tab',
    async (main) => {
      await main.click('#patientsTab');
      await main.locator('#nav .item').first().click();
    },
  ],
  [
    '← All their visits',
    async (main) => {
      await main.getByRole('button', { name: '← All their visits' }).click();
      await main.locator('#nav .item').first().click();
    },
    { fromPatients: true },
  ],
  [
    'a patient of the Patients list',
    async (main) => {
      await main.locator('.list-pane .item', { hasText: 'Joanna Pike' }).click();
      await main.locator('#nav .item').first().click();
    },
    { fromPatients: true },
  ],
  [
    'Record again',
    async (main) => {
      await main.getByRole('button', { name: 'Record again' }).click();
    },
    { failed: true },
  ],
];

test("a visit's error and notice stay with it when the clinician leaves it for the set-up", async (t) => {
  const expiredOne =
    "A recording that couldn't be sent within 3 days was deleted from this computer, to keep patient audio from piling up.";
  for (const [name, leave, how = {}] of waysOut) {
    await t.test(name, async (t) => {
      const visit = how.failed
        ? reviewVisit({ status: 'failed', transcript: null, hasAudio: false })
        : reviewVisit({ checkNumbers: [] });
      const app = await openClinic(pages, t, {
        visits: [visit],
        answers: { copy_note: fails('copy_failed') },
      });
      const main = app.main;
      if (how.fromPatients) {
        await main.click('#patientsTab');
        await main.locator('.list-pane .item', { hasText: 'Joanna Pike' }).click();
        await main.locator('.detail .item').click();
        await app.settle();
      } else {
        await showVisit(app, visit);
      }
      await app.core.emit('expired', 1);
      if (!how.failed) {
        await main.click('#copy');
        await app.settle();
      }
      const said = how.failed ? [expiredOne] : ["Couldn't copy the note. Try again.", expiredOne];
      // A failed visit shows no notice; a note shows both.
      const before = await main.locator('.detail').innerText();
      if (!how.failed) for (const words of said) assert.ok(before.includes(words), `"${words}" is not shown`);

      await leave(main);
      await app.settle();
      const setUp = main.locator('.detail');
      assert.equal(await setUp.locator('#start').count(), 1, 'the set-up shows');
      const shown = await setUp.innerText();
      for (const words of said) assert.ok(!shown.includes(words), `"${words}" followed into the set-up`);
      assert.equal(await setUp.locator('[role=alert]').count(), 0);
      assert.equal(await faceOf(main), 'vessa/idle.svg');
    });
  }
});

test('an edit is saved 1.5 s after the last keystroke, once', async (t) => {
  const visit = reviewVisit();
  const app = await openClinic(pages, t, { visits: [visit] });
  await showVisit(app, visit);

  await app.main.fill('#note', 'BP 118/76');
  await app.clock.run(700);
  await app.main.fill('#note', 'BP 118/76, fine');
  await app.clock.run(1400);
  assert.deepEqual(app.core.calls('save_note'), []);
  await app.clock.run(100);
  assert.deepEqual(args(app, 'save_note'), [{ id: 'apt-1', note: 'BP 118/76, fine' }]);
  await app.clock.run(3000);
  assert.equal(app.core.calls('save_note').length, 1);
});

test('leaving a visit within 1.5 s of typing saves the edit for the visit left', async (t) => {
  const other = reviewVisit({ id: 'apt-2', patient: 'Marcus Bell', patientId: 'pat-2', note: 'Knee fine.' });
  const ways = [
    ['the sidebar New visit', 'main', (app) => app.main.locator('#nav button', { hasText: 'New visit' }).click()],
    ['another visit', 'main', (app) => showVisit(app, other)],
    ['the pop-over ← New visit', 'ves', (app) => app.ves.getByRole('button', { name: '← New visit' }).click()],
    [
      'a patient row',
      'main',
      async (app) => {
        await app.main.locator('.detail .item').click(); // Joanna's visit, opened from her page
        await app.settle();
        await app.main.fill('#note', 'Edited on her page');
        await app.main.locator('.list-pane .item', { hasText: 'Marcus Bell' }).click();
      },
    ],
  ];
  for (const [way, window, leave] of ways) {
    await t.test(way, async (t) => {
      const visit = reviewVisit();
      const app = await openClinic(pages, t, {
        visits: [visit, other],
        patients: [joanna, { id: 'pat-2', name: 'Marcus Bell', dob: '' }],
      });
      let edited = 'Edited before leaving';
      if (way === 'a patient row') {
        await app.main.locator('#patientsTab').click();
        await app.settle();
        await app.main.locator('.list-pane .item', { hasText: 'Joanna Pike' }).click();
        await app.settle();
        edited = 'Edited on her page';
      } else {
        await showVisit(app, visit, window);
        await app[window].fill('#note', edited);
        await app.clock.run(1000);
      }
      await leave(app);
      await app.settle();
      assert.deepEqual(args(app, 'save_note'), [{ id: 'apt-1', note: edited }]);
      await app.clock.run(1500);
      assert.equal(app.core.calls('save_note').length, 1);
      assert.equal(await app[window].locator('#note').count(), way === 'another visit' ? 1 : 0);
    });
  }
});

test('signing: Review and sign waits for a note, Sign note for the tick, and an unsaved edit is saved first', async (t) => {
  const visit = reviewVisit();
  let stored = visit.note;
  let signed = false;
  const app = await openClinic(pages, t, {
    visits: [visit],
    signing: true,
    answers: {
      save_note: ({ note }) => ((stored = note), null),
      sign_note: () => ((signed = true), null),
      visit: () => ({
        ...visit,
        note: stored,
        ...(signed ? { status: 'signed', signedAt: '2026-05-12T14:40:00Z' } : {}),
      }),
    },
  });
  await showVisit(app, visit);
  const main = app.main;
  assert.equal(await text(main, 'p:has-text("AI draft")'), 'This is an AI draft. Check every line before you sign.');
  assert.equal(await text(main, 'button.link'), 'Copy note');

  await main.fill('#note', '   ');
  await redraw(main);
  assert.equal(await main.locator('#sign').isDisabled(), true);

  const edited = `${NOTE}. Seen today.`;
  await main.fill('#note', edited);
  await redraw(main);
  await main.click('#sign');
  assert.equal(await text(main, '.card.stack b'), 'Sign this note');
  assert.equal(await main.locator('#confirmSign').isDisabled(), true);
  await shotOf(app, 'signing layout with the check box', '#confirmSign');
  await main.check('#checked');
  assert.equal(await main.locator('#confirmSign').isDisabled(), false);

  const gate = app.core.hold('sign_note');
  await main.click('#confirmSign');
  await gate.called;
  assert.equal(await text(main, '#confirmSign'), 'Signing…');
  assert.equal(await main.locator('#confirmSign').isDisabled(), true);
  await gate.release();
  assert.deepEqual(
    app.core.commands().filter((c) => c === 'save_note' || c === 'sign_note'),
    ['save_note', 'sign_note'],
  );
  assert.deepEqual(args(app, 'save_note'), [{ id: 'apt-1', note: edited }]);
  assert.deepEqual(args(app, 'sign_note'), [{ id: 'apt-1' }]);

  assert.equal(await text(main, '#signedNote'), edited);
  assert.equal(
    await text(main, 'p.small:has-text("Signed")'),
    'Signed 5/12/2026, 10:40:00 AM. This is the final note for the visit.',
  );
  assert.equal(await main.locator('#note').count(), 0);
  assert.equal(await main.locator('#confirmSign').count(), 0);
  // A signed note still holds its flagged numbers: the box was ticked, so it copies.
  assert.equal(await main.locator('#copy').isDisabled(), false);
  await showVisit(app, visit, 'ves');
  await shotOf(app, 'signed note', '#signedNote');
});

test('a refused signature keeps the confirmation open and says why', async (t) => {
  const visit = reviewVisit({ checkNumbers: [] });
  const app = await openClinic(pages, t, { visits: [visit], signing: true });
  await showVisit(app, visit);
  const main = app.main;
  await main.click('#sign');

  const cases = [
    ['server_409', NOT_YOURS],
    ['server_403', NOT_YOURS],
    ['offline', "Can't reach Tallowmere. Check your connection and try again."],
    // Here a signed-out refusal is told, not acted on.
    ['signed_out', 'Please sign in again.'],
  ];
  for (const [code, words] of cases) {
    app.core.answer('sign_note', fails(code));
    await main.click('#confirmSign');
    await app.settle();
    assert.equal(await text(main, 'p.err'), words, code);
    assert.equal(await main.locator('#confirmSign').isDisabled(), false, code);
    assert.equal(await text(main, '#confirmSign'), 'Sign note', code);
  }
  assert.equal(app.core.calls('visit').length, 1);

  // A save that fails stops the signing before the note is signed.
  app.core.forgetCalls();
  app.core.answer('save_note', fails('offline'));
  await main.fill('#note', 'Changed');
  await main.click('#confirmSign');
  await app.settle();
  assert.deepEqual(
    app.core.commands().filter((c) => c === 'save_note' || c === 'sign_note'),
    ['save_note'],
  );
});

test('text typed while the save before signing is on its way is saved and signed too', async (t) => {
  const visit = reviewVisit({ checkNumbers: [] });
  let stored = visit.note;
  let signedText = null;
  const app = await openClinic(pages, t, {
    visits: [visit],
    signing: true,
    answers: {
      save_note: ({ note }) => ((stored = note), null),
      sign_note: () => ((signedText = stored), null),
      visit: () => ({ ...visit, note: stored, ...(signedText !== null ? { status: 'signed' } : {}) }),
    },
  });
  await showVisit(app, visit);
  const main = app.main;
  await main.fill('#note', 'First words');
  await main.click('#sign');
  const gate = app.core.hold('save_note');
  await main.click('#confirmSign');
  await gate.called;
  await main.fill('#note', 'First words, and more typed meanwhile');
  await gate.release();

  assert.deepEqual(
    args(app, 'save_note').map((a) => a.note),
    ['First words', 'First words, and more typed meanwhile'],
  );
  assert.equal(signedText, 'First words, and more typed meanwhile');
  assert.equal(await text(main, '#signedNote'), 'First words, and more typed meanwhile');
});

// The button was enabled at the last redraw; the text signed is what counts.
test('a flagged number back in the note stops the signing at the box, however it came back', async (t) => {
  const WITHOUT = 'BP normal, recheck soon';
  const ways = {
    'typed before Sign note': async (app) => {
      await app.main.fill('#note', NOTE);
      await app.main.click('#confirmSign');
      await app.settle();
    },
    'typed while the save before signing is on its way': async (app) => {
      await app.main.fill('#note', WITHOUT + '.');
      const gate = app.core.hold('save_note');
      await app.main.click('#confirmSign');
      await gate.called;
      await app.main.fill('#note', NOTE);
      await gate.release();
    },
  };
  for (const [way, putBack] of Object.entries(ways)) {
    await t.test(way, async (t) => {
      const visit = reviewVisit();
      const app = await openClinic(pages, t, { visits: [visit], signing: true });
      await showVisit(app, visit);
      const main = app.main;
      await main.fill('#note', WITHOUT);
      await main.click('#sign');
      assert.equal(await main.locator('#checked').count(), 0, 'nothing flagged: no box');
      await putBack(app);

      assert.deepEqual(app.core.calls('sign_note'), [], way);
      assert.equal(await focusedId(main), 'checked', way);
      assert.equal(await main.locator('#confirmSign').isDisabled(), true, way);
      await shotOf(app, 'signing held by the check', '#checked');

      await main.check('#checked');
      await main.click('#confirmSign');
      await app.settle();
      assert.deepEqual(args(app, 'sign_note'), [{ id: 'apt-1' }], way);
    });
  }
});

test('in the signing layout a copy stopped by the check shows the box to tick', async (t) => {
  const visit = reviewVisit();
  const app = await openClinic(pages, t, { visits: [visit], signing: true });
  await showVisit(app, visit);
  const main = app.main;
  assert.equal(await main.locator('#checked').count(), 0);

  await main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(app.core.calls('copy_note'), []);
  assert.equal(await focusedId(main), 'checked');
  await shotOf(app, 'signing layout, copy held by the check', '#checked');

  await main.check('#checked');
  assert.equal(await main.locator('#checked').isChecked(), true);
  await main.getByRole('button', { name: 'Copy note' }).click();
  await app.settle();
  assert.deepEqual(args(app, 'copy_note'), [{ text: NOTE }]);
  assert.equal(await text(main, 'button.link'), 'Copied');
});

test('the transcript tab shows the transcript above the same actions', async (t) => {
  const visit = reviewVisit();
  const app = await openClinic(pages, t, { visits: [visit] });
  await showVisit(app, visit);
  const main = app.main;
  await main.getByRole('tab', { name: 'Transcript' }).click();
  assert.equal(await main.getByRole('tab', { name: 'Transcript' }).getAttribute('aria-selected'), 'true');
  assert.equal(await text(main, '.card.note'), visit.transcript);
  assert.equal(await main.locator('#checked').count(), 1);
  assert.equal(await main.locator('#copy').isDisabled(), true);
  await showVisit(app, visit, 'ves');
  await app.ves.getByRole('tab', { name: 'Transcript' }).click();
  await shotOf(app, 'transcript tab', '#copy');
});

test('a failed visit says what happened and offers the step that can work', async (t) => {
  const failed = (id, patient, fields) =>
    reviewVisit({ id, patient, patientId: id, status: 'failed', note: '', ...fields });
  const cases = [
    [
      failed('apt-1', 'Has Transcript', { hasAudio: false }),
      "The transcript is safe. Vessa couldn't write the note, so try again.",
      'Try again',
    ],
    [
      failed('apt-2', 'Audio Kept', { transcript: null, hasAudio: true }),
      "Vessa couldn't transcribe the recording. Trying again often works.",
      'Try again',
    ],
    [
      failed('apt-3', 'Audio Unknown', { transcript: null, hasAudio: undefined }),
      "Vessa couldn't transcribe the recording. Trying again often works.",
      'Try again',
    ],
    [
      failed('apt-4', 'Audio Gone', { transcript: null, hasAudio: false }),
      "The recording wasn't kept. Record this visit again to get a note.",
      'Record again',
    ],
  ];
  const app = await openClinic(pages, t, { visits: cases.map(([v]) => v), answers: { status: 'transcribing' } });
  const main = app.main;
  for (const [visit, words, button] of cases) {
    await showVisit(app, visit);
    assert.equal(await text(main, '.card.stack b.err'), "This visit didn't finish", visit.patient);
    assert.equal(await text(main, '.card.stack p.muted'), words, visit.patient);
    assert.equal(await text(main, '.card.stack button.primary'), button, visit.patient);
    assert.equal(await faceOf(main), 'vessa/oops.svg');
  }
  await showVisit(app, cases[0][0]);
  await showVisit(app, cases[0][0], 'ves');
  await shotOf(app, 'failed visit', '.card.stack');

  // Try again asks the service, then reads the visit again: now it works on it.
  const again = { ...cases[0][0], status: 'transcribing' };
  app.core.answer('visit', ({ id }) => (id === again.id ? again : cases.find(([v]) => v.id === id)[0]));
  await main.getByRole('button', { name: 'Try again' }).click();
  await app.settle();
  assert.deepEqual(args(app, 'retry'), [{ id: 'apt-1' }]);
  assert.equal(await text(main, '.detail .chip'), 'Transcribing');

  await showVisit(app, cases[3][0]);
  await main.getByRole('button', { name: 'Record again' }).click();
  assert.equal(await main.locator('.detail .item.on').count(), 0);
  assert.equal(await main.locator('#patientName').count(), 1);
});

test('a visit the service still works on shows its steps', async (t) => {
  // Stage 2 while the note is drafted, stage 1 before.
  const cases = [
    ['recording', 'Transcribing'],
    ['transcribing', 'Transcribing'],
    ['drafting', 'Writing your note'],
  ];
  const visits = cases.map(([status], i) =>
    reviewVisit({ id: `apt-${i}`, patient: `Patient ${status}`, status, note: '' }),
  );
  const app = await openClinic(pages, t, { visits });
  for (const [i, [status, step]] of cases.entries()) {
    await showVisit(app, visits[i]);
    assert.equal(await text(app.main, '.step.on'), step, status);
    assert.equal(await app.main.locator('#note').count(), 0);
  }
  // Copy keys do nothing while the service works.
  await app.main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(app.core.calls('copy_note'), []);
});

test('a visit the service sent in an unexpected shape still opens, and an unknown status is never drawn as signed', async (t) => {
  const UNKNOWN = "Tallowmere can't tell whether this note is final, so it can't be copied or signed here.";
  // [fields of the visit, the note shown, the transcript tab, the consent line, drawn as signed]
  const cases = [
    [{ status: 'archived' }, NOTE, null, 'Consent: said yes out loud, 10:14 am', false],
    [{ status: null }, NOTE, null, 'Consent: said yes out loud, 10:14 am', false],
    [{ status: 5 }, NOTE, null, 'Consent: said yes out loud, 10:14 am', false],
    [{ status: 'signed', signedAt: '2026-05-12T14:40:00Z' }, NOTE, null, 'Consent: said yes out loud, 10:14 am', true],
    [
      { note: 42 },
      '',
      'Your pressure looks fine today. Come back in a fortnight.',
      'Consent: said yes out loud, 10:14 am',
      false,
    ],
    [
      { note: { text: 'x' }, transcript: ['said'] },
      '',
      'No transcript.',
      'Consent: said yes out loud, 10:14 am',
      false,
    ],
    [{ consent: { method: 'toString' } }, NOTE, null, 'Consent: tostring', false],
    [
      { consent: { method: '__proto__', at: '2026-05-12T14:14:00Z' } },
      NOTE,
      null,
      'Consent: __proto__, 10:14 am',
      false,
    ],
    [{ consent: { method: 7 } }, NOTE, null, null, false],
    [{ consent: 'yes' }, NOTE, null, null, false],
  ];
  const visits = cases.map(([fields], i) =>
    reviewVisit({ id: `apt-${i}`, patient: `Patient ${i}`, patientId: `pat-${i}`, ...fields }),
  );
  const app = await openClinic(pages, t, { visits });
  const main = app.main;
  for (const [i, [fields, note, transcript, consent, signed]] of cases.entries()) {
    const name = JSON.stringify(fields);
    await showVisit(app, visits[i]);
    assert.equal(await text(main, '.detail h2'), `Patient ${i}`, name);
    const review = fields.status === undefined;
    if (review) assert.equal(await main.inputValue('#note'), note, name);
    else assert.equal(await text(main, '.detail .card.note'), note, name);
    const shown = await main.locator('.detail').innerText();
    assert.equal(/Signed .*This is the final note for the visit\./.test(shown), signed, name);
    assert.equal(shown.includes(UNKNOWN), !review && !signed, name);
    // Nothing offers a copy or a signature of a note whose standing is unknown.
    if (!review && !signed) assert.equal(await main.locator('.detail #copy, .detail #sign').count(), 0, name);
    if (consent === null) assert.equal(await main.locator('.detail p', { hasText: 'Consent:' }).count(), 0, name);
    // Some ICU versions put a narrow space before "am".
    else assert.equal((await text(main, '.detail p:has-text("Consent:")')).replace(/\s/gu, ' '), consent, name);
    if (transcript !== null) {
      await main.getByRole('tab', { name: 'Transcript' }).click();
      assert.equal(await text(main, '.detail .card.note'), transcript, name);
    }
  }
  await showVisit(app, visits[0]);
  await showVisit(app, visits[0], 'ves');
  await app.shot('unknown status');
});
