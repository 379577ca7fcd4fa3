// Every copy or cut of the note leaves through the core's copy (concealed,
// held by the number check, a copy cleared after two minutes): the Copy
// button, the keys with nothing selected, and a selection in the note or the
// transcript copied or cut by the keys or the context menu. No drag carries
// note text out. Any other copy is the platform's own.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite } from './harness/index.mjs';
import { openClinic, reviewVisit, showVisit } from './support/clinic.mjs';

const pages = pageSuite();

const NOTE = 'BP 120/80, recheck in 2 weeks';
const copied = (app) => app.core.calls('copy_note').map((c) => c.args.text);

// Selects `part` of the note's text area (all of it without one), as the
// clinician's mouse or Ctrl+A would.
async function selectInNote(page, part) {
  await page.locator('#note').focus();
  if (part === undefined) return page.keyboard.press('Control+a');
  await page.evaluate((text) => {
    const note = document.getElementById('note');
    const start = note.value.indexOf(text);
    note.setSelectionRange(start, start + text.length);
  }, part);
}

// Selects `part` of the text of the element `selector` (page text, not a field).
function selectText(page, selector, part) {
  return page.evaluate(
    ([css, text]) => {
      const node = document.querySelector(css).firstChild;
      const start = node.data.indexOf(text);
      const range = document.createRange();
      range.setStart(node, start);
      range.setEnd(node, start + text.length);
      document.getSelection().removeAllRanges();
      document.getSelection().addRange(range);
    },
    [selector, part],
  );
}

// The three ways a selection is copied: the keys, the older keys, and the
// context menu's Copy (the same copy command, run by the page here).
const copyWays = [
  ['Ctrl+C', (page) => page.keyboard.press('Control+c')],
  ['Ctrl+Insert', (page) => page.keyboard.press('Control+Insert')],
  ['the context menu', (page) => page.evaluate(() => document.execCommand('copy'))],
];

test('a selection in the note is copied through the core, and one holding a flagged number waits for the tick', async (t) => {
  const visit = reviewVisit();
  const app = await openClinic(pages, t, { visits: [visit] });
  await showVisit(app, visit);
  const main = app.main;

  for (const [way, copy] of copyWays) {
    app.core.forgetCalls();
    await selectInNote(main);
    await copy(main);
    await app.settle();
    assert.deepEqual(copied(app), [], `${way}: the whole note with 120 and 2 unticked`);
    assert.equal(await main.evaluate(() => document.activeElement?.id), 'checked', way);

    await selectInNote(main, '120/80');
    await copy(main);
    await app.settle();
    assert.deepEqual(copied(app), [], `${way}: a part holding 120`);

    await selectInNote(main, 'recheck in');
    await copy(main);
    await app.settle();
    assert.deepEqual(copied(app), ['recheck in'], `${way}: a part without a flagged number`);
    // A part of the note is not the note: the button does not say it was copied.
    assert.equal(await main.locator('#copy').textContent(), 'Copy note', way);
  }
  await app.shot('a selected copy held by the check');

  await main.check('#checked');
  app.core.forgetCalls();
  await selectInNote(main);
  await main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(copied(app), [NOTE]);
  assert.equal(await main.locator('#copy').textContent(), 'Copied ✓');
  await app.shot('the whole note selected and copied');
});

test('a selection in the transcript or a signed note is copied through the core, in either window', async (t) => {
  const review = reviewVisit();
  const signed = reviewVisit({
    id: 'apt-2',
    patient: 'Marcus Bell',
    patientId: 'pat-2',
    status: 'signed',
    note: 'Knee fine. Ice 3 times a day.',
    checkNumbers: ['3'],
    signedAt: '2026-05-12T14:20:00Z',
  });
  const app = await openClinic(pages, t, { visits: [review, signed] });

  for (const window of ['main', 'ves']) {
    const page = app[window];
    app.core.forgetCalls();
    await showVisit(app, review, window);
    await page.getByRole('tab', { name: 'Transcript' }).click();
    await selectText(page, '#app .card.note', 'looks fine today');
    await page.keyboard.press('Control+c');
    await app.settle();
    assert.deepEqual(copied(app), ['looks fine today'], window);

    if (window === 'ves') await page.getByRole('button', { name: '← New visit' }).click();
    await showVisit(app, signed, window);
    await selectText(page, '#signedNote', 'Ice 3 times');
    await page.keyboard.press('Control+c');
    await app.settle();
    assert.deepEqual(copied(app), ['looks fine today'], `${window}: the signed note's flagged 3 is not ticked`);
    await selectText(page, '#signedNote', 'Knee fine.');
    await page.keyboard.press('Control+c');
    await app.settle();
    assert.deepEqual(copied(app), ['looks fine today', 'Knee fine.'], window);
  }
});

test("a copy outside the note is the platform's, and the keys copy the note only while it is on screen", async (t) => {
  const visit = reviewVisit({ transcript: null });
  const app = await openClinic(pages, t, { visits: [visit] });
  const main = app.main;
  // Whether the last copy was left to the platform.
  await main.evaluate(() =>
    window.addEventListener('copy', (event) => (window.leftToPlatform = !event.defaultPrevented)),
  );
  await showVisit(app, visit);

  // Settings over the open visit: nothing of the note is on screen.
  await main.click('#settingsTab');
  await app.settle();
  await main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(copied(app), []);

  await main.locator('#nav button', { hasText: 'Visits' }).click();
  await app.settle();
  await main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(copied(app), [NOTE]);

  await main.click('#patientsTab');
  await app.settle();
  await main.fill('#patientSearch', 'Joanna');
  await main.locator('#patientSearch').selectText();
  await main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(copied(app), [NOTE]);
  assert.equal(await main.evaluate(() => window.leftToPlatform), true);
});

// The clinician moved on while the core copied: what its answer says is
// about the visit left, never the one now open.
test("a copy's answer is applied only to the visit it was asked for", async (t) => {
  for (const [answer, name] of [
    [null, 'copied'],
    [fails('clipboard'), 'failed'],
  ]) {
    await t.test(name, async (t) => {
      const first = reviewVisit({ checkNumbers: [] });
      const second = reviewVisit({ id: 'apt-2', patient: 'Marcus Bell', patientId: 'pat-2', checkNumbers: [] });
      const app = await openClinic(pages, t, { visits: [first, second] });
      await showVisit(app, first);
      const copy = app.core.hold('copy_note');
      await app.main.click('#copy');
      await copy.called;
      await showVisit(app, second);
      await copy.release(answer);
      assert.equal(await app.main.locator('#copy').textContent(), 'Copy note', name);
      assert.equal(await app.main.locator('#app [role=alert]').count(), 0, name);
      assert.equal(await app.main.locator('img.face').getAttribute('src'), 'vessa/ready.svg', name);
    });
  }
});

test('Ctrl+C on a selection in a visit whose status is unknown says why nothing was copied', async (t) => {
  const visit = reviewVisit({ status: 'archived' });
  const app = await openClinic(pages, t, { visits: [visit] });
  await showVisit(app, visit);
  await selectText(app.main, '#app .card.note', 'recheck in');
  await app.main.keyboard.press('Control+c');
  await app.settle();
  assert.deepEqual(copied(app), []);
  assert.equal(
    await app.main.locator('#app [role=alert]').innerText(),
    "Nothing was copied: Tallowmere can't tell whether this note is final.",
  );
});

// A cut is a copy that also takes the text out: through the core, held by
// the number check, and the note loses the part only once the core has it.
test('a cut of note text goes through the core, and one holding a flagged number waits for the tick', async (t) => {
  const cutWays = [
    ['Ctrl+X', (page) => page.keyboard.press('Control+x')],
    ['the context menu', (page) => page.evaluate(() => document.execCommand('cut'))],
  ];
  for (const [way, cut] of cutWays) {
    await t.test(way, async (t) => {
      const visit = reviewVisit();
      const app = await openClinic(pages, t, { visits: [visit] });
      await showVisit(app, visit);
      const main = app.main;

      await selectInNote(main, '120/80');
      await cut(main);
      await app.settle();
      assert.deepEqual(copied(app), [], 'a part holding 120');
      assert.equal(await main.inputValue('#note'), NOTE, 'nothing taken out');
      assert.equal(await main.evaluate(() => document.activeElement?.id), 'checked');

      await selectInNote(main, 'recheck in ');
      const copy = app.core.hold('copy_note');
      await cut(main);
      await copy.called;
      assert.equal(await main.inputValue('#note'), NOTE, 'kept until the core has it');
      await copy.release();
      // Told as a cut, which the core never clears: the note no longer holds it.
      assert.deepEqual(
        app.core.calls('copy_note').map((c) => c.args),
        [{ text: 'recheck in ', cut: true }],
      );
      assert.equal(await main.inputValue('#note'), 'BP 120/80, 2 weeks');
      await app.clock.run(1500);
      assert.deepEqual(
        app.core.calls('save_note').map((c) => c.args.note),
        ['BP 120/80, 2 weeks'],
      );

      // The transcript keeps its text: a cut there is a copy, cleared as any copy is.
      app.core.forgetCalls();
      await main.getByRole('tab', { name: 'Transcript' }).click();
      await selectText(main, '#app .card.note', 'looks fine today');
      await cut(main);
      await app.settle();
      assert.deepEqual(
        app.core.calls('copy_note').map((c) => c.args),
        [{ text: 'looks fine today' }],
      );
    });
  }
});

// The pop-over comes back while the main window saved an edit: its read of
// the visit is on its way when the clinician cuts. The cut waits for it, and
// takes the text out only of the note it was selected in, never leaving it
// both in the note and on the clipboard for good.
test('a cut waits for the read of the visit on its way, and cuts only from the note it was selected in', async (t) => {
  const cases = [
    ['the same note', null, [{ text: 'recheck in ', cut: true }], 'BP 120/80, 2 weeks'],
    [
      'a note edited meanwhile',
      'Seen today. BP 120/80, recheck in 2 weeks',
      [],
      'Seen today. BP 120/80, recheck in 2 weeks',
    ],
  ];
  for (const [name, edited, calls, after] of cases) {
    await t.test(name, async (t) => {
      const visit = reviewVisit();
      const saveNote = ({ note }) => {
        visit.note = note;
        return null;
      };
      const app = await openClinic(pages, t, { visits: [visit], answers: { save_note: saveNote } });
      await showVisit(app, visit, 'main');
      await showVisit(app, visit, 'ves');
      if (edited) {
        await app.main.fill('#note', edited);
        await app.clock.run(1500);
      }
      const read = app.core.hold('visit');
      await app.ves.evaluate(() => window.dispatchEvent(new Event('focus')));
      await read.called;
      await selectInNote(app.ves, 'recheck in ');
      await app.ves.keyboard.press('Control+x');
      await app.settle();
      assert.deepEqual(copied(app), [], 'nothing before the read is back');
      await read.release();
      await app.settle();
      assert.deepEqual(
        app.core.calls('copy_note').map((c) => c.args),
        calls,
      );
      assert.equal(await app.ves.inputValue('#note'), after);
      if (edited) {
        assert.equal(
          await app.ves.locator('#app [role=alert]').innerText(),
          'Nothing was copied: this note changed meanwhile. Check it, then copy again.',
        );
      }
    });
  }
});

// Drags the current selection (pressed on its first characters) and drops
// it on a target of the test's own outside the app's views, which keeps what
// it is given; the text dropped, or null when nothing reached it.
async function dragOut(page) {
  const { from, onto } = await page.evaluate(() => {
    let target = document.getElementById('dropHere');
    if (!target) {
      target = document.createElement('div');
      target.id = 'dropHere';
      Object.assign(target.style, { position: 'fixed', right: '0', bottom: '0', width: '120px', height: '120px' });
      target.addEventListener('dragover', (event) => event.preventDefault());
      target.addEventListener('drop', (event) => {
        event.preventDefault();
        window.dropped = event.dataTransfer.getData('text/plain');
      });
      document.body.append(target);
    }
    window.dropped = null;
    const field = document.activeElement;
    let from;
    if (field?.selectionStart !== undefined && field.selectionStart !== field.selectionEnd) {
      const r = field.getBoundingClientRect();
      const s = getComputedStyle(field);
      const px = (v) => parseFloat(v) || 0;
      const line = px(s.lineHeight) || 20;
      const y = field.tagName === 'INPUT' ? r.height / 2 : px(s.borderTopWidth) + px(s.paddingTop) + line / 2;
      from = { x: r.x + px(s.borderLeftWidth) + px(s.paddingLeft) + 6, y: r.y + y };
    } else {
      const r = document.getSelection().getRangeAt(0).getClientRects()[0];
      from = { x: r.x + 6, y: r.y + r.height / 2 };
    }
    const box = target.getBoundingClientRect();
    return { from, onto: { x: box.x + box.width / 2, y: box.y + box.height / 2 } };
  });
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let step = 1; step <= 5; ++step) {
    await page.mouse.move(from.x + ((onto.x - from.x) * step) / 5, from.y + ((onto.y - from.y) * step) / 5);
  }
  await page.mouse.up();
  return page.evaluate(() => window.dropped);
}

// A drag would hand note text to any program, past the core's copy: none
// leaves the note's view, in either window, whatever part of it is selected.
// The field of the test's own shows the drag itself works.
test('no note text leaves a window by drag', async (t) => {
  const review = reviewVisit({ note: 'Knee fine today. Ice it.' });
  const signed = reviewVisit({
    id: 'apt-2',
    patient: 'Marcus Bell',
    patientId: 'pat-2',
    status: 'signed',
    note: 'Knee fine. Ice it daily.',
    checkNumbers: [],
    signedAt: '2026-05-12T14:20:00Z',
  });
  const app = await openClinic(pages, t, { visits: [review, signed] });
  for (const window of ['main', 'ves']) {
    const page = app[window];
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'elsewhere';
      field.value = 'elsewhere elsewhere elsewhere';
      Object.assign(field.style, { position: 'fixed', left: '0', bottom: '0', width: '200px' });
      document.body.append(field);
    });
    await page.locator('#elsewhere').selectText();
    assert.equal(await dragOut(page), 'elsewhere elsewhere elsewhere', `${window}: the drag itself`);

    await showVisit(app, review, window);
    await page.locator('#note').selectText();
    assert.equal(await dragOut(page), null, `${window}: the note being edited`);
    assert.equal(await page.inputValue('#note'), 'Knee fine today. Ice it.', window);

    await page.getByRole('tab', { name: 'Transcript' }).click();
    await selectText(page, '#app .card.note', 'looks fine today');
    assert.equal(await dragOut(page), null, `${window}: the transcript`);

    if (window === 'ves') await page.getByRole('button', { name: '← New visit' }).click();
    await showVisit(app, signed, window);
    await selectText(page, '#signedNote', 'Knee fine.');
    assert.equal(await dragOut(page), null, `${window}: a signed note`);
    if (window === 'ves') await page.getByRole('button', { name: '← New visit' }).click();
    await app.settle();
  }
  assert.deepEqual(app.core.calls('copy_note'), [], 'nor through the clipboard');
});
