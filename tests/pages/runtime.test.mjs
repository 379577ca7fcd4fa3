// The page runtime of both windows: the start-up order, text that stays
// text, redraws that keep the clinician's place, the window-wide handlers
// and the keyboard.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { GENERIC_ERROR, START, fails, pageSuite, visitId } from './harness/index.mjs';

const pages = pageSuite();

const MARKUP_NAME = '<img src=x onerror=alert(1)>';
const row = (id, patient, status, hoursAgo = 1) => ({
  id,
  patient,
  patientId: patient ? `pat-${id}` : null,
  status,
  createdAt: new Date(START - hoursAgo * 3600_000).toISOString(),
});

const RECOVERED = 'Tallowmere closed during your last visit, but the recording was saved. Sending it now.';
const RECOVERED_SENT =
  "Tallowmere closed during your last visit, but the recording was saved and sent. Here's the note.";
const waitingVisit = (n, extra = {}) => ({
  at: START / 1000 - 60,
  id: visitId(START - 60_000, n),
  name: 'Maya Ortiz',
  theirs: false,
  unowned: false,
  ...extra,
});

// Each start: what the core reports, which commands each window invokes
// first, and what each window shows.
const starts = [
  {
    name: 'signed out',
    options: {},
    first: { main: ['session', 'mic_check_stop'], ves: ['session'] },
    shows: async (app) => {
      for (const page of [app.main, app.ves]) assert.equal(await page.locator('form #signIn').count(), 1);
      assert.equal(await app.main.locator('#nav > *').count(), 0);
    },
  },
  {
    name: 'waiting visits while signed out',
    options: { session: { waiting: [waitingVisit(1)] } },
    first: { main: ['session', 'mic_check_stop'], ves: ['session'] },
    shows: async (app) => {
      for (const page of [app.main, app.ves]) assert.equal(await page.locator('form #signIn').count(), 1);
    },
  },
  {
    name: 'recovered with waiting visits',
    options: { signedIn: true, session: { recovered: true, waiting: [waitingVisit(1)] } },
    first: { main: ['session', 'mic_check_stop', 'visits'], ves: ['session', 'visits'] },
    shows: async (app) => {
      for (const page of [app.main, app.ves]) await assertText(page, RECOVERED);
      assert.equal(app.core.calls('visit').length, 0);
    },
  },
  {
    name: 'recovered and sent before the window listened',
    options: {
      signedIn: true,
      session: { recovered: true, lastSent: 'apt-7' },
      answers: { visit: { id: 'apt-7', status: 'review', note: 'Plan: rest.', patient: 'Maya Ortiz' } },
    },
    first: { main: ['session', 'mic_check_stop', 'visits'], ves: ['session', 'visits'] },
    shows: async (app) => {
      for (const window of ['main', 'ves'])
        assert.deepEqual(
          app.core.calls({ cmd: 'visit', window }).map((c) => c.args),
          [{ id: 'apt-7' }],
        );
      // The visit view shows the notice; here, that the window holds it.
      for (const page of [app.main, app.ves])
        assert.equal(await page.evaluate(async () => (await import('/runtime.js')).S.notice), RECOVERED_SENT);
    },
  },
  {
    name: 'a recording running',
    options: { signedIn: true, session: { recording: { elapsed: 65 } } },
    first: { main: ['session', 'mic_check_stop', 'visits'], ves: ['session', 'visits'] },
    shows: async (app) => {
      const stop = app.main.locator('#nav #sideStop');
      assert.equal(await stop.getAttribute('title'), 'Finish visit (Ctrl+R)');
      assert.match(await stop.innerText(), /Finish visit/);
    },
  },
];

for (const start of starts) {
  test(`start-up: ${start.name}`, async (t) => {
    const app = await pages.open(t, start.options);
    for (const window of ['main', 'ves']) {
      const first = app.core.commands({ window }).slice(0, start.first[window].length);
      assert.deepEqual(first, start.first[window], `${window} began with ${first}`);
    }
    await start.shows(app);
    await app.shot(start.name);
  });
}

async function assertText(page, text) {
  assert.ok((await page.locator('body').innerText()).includes(text), `"${text}" is not shown`);
}

test('markup in a patient name shows as text in the list and in Recent', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    answers: { visits: [row('v1', MARKUP_NAME, 'review')] },
  });
  for (const page of [app.main, app.ves]) {
    assert.equal(await page.locator('#app .name').first().innerText(), MARKUP_NAME);
    assert.equal(await page.locator('#app img:not(.face)').count(), 0);
  }
  await app.shot('markup as text');
});

test('the sidebar shortcut reads the macOS form on a Mac', async (t) => {
  const app = await pages.open(t, { mac: true, signedIn: true, session: { recording: true } });
  assert.equal(await app.main.locator('#sideStop').getAttribute('title'), 'Finish visit (⌘R)');
});

test('the New visit button names the shortcut of the platform', async (t) => {
  for (const [mac, title] of [
    [false, 'Ctrl+R'],
    [true, '⌘R'],
  ]) {
    const app = await pages.open(t, { mac, signedIn: true });
    assert.equal(await app.main.locator('#nav button.primary').getAttribute('title'), title);
    assert.equal(await app.main.locator('#nav button.primary').innerText(), 'New visit');
  }
});

test('typing in a field while events redraw the window loses no keystroke', async (t) => {
  const app = await pages.open(t);
  await app.main.click('#email');
  await app.main.keyboard.type('ana@har');
  await app.core.emit('session', false); // a redraw from an event
  await app.ves.evaluate(() => localStorage.setItem('mode', 'video')); // one from the other window
  await app.settle();
  await app.main.keyboard.type('bor.example');
  assert.equal(await app.main.inputValue('#email'), 'ana@harbor.example');
  assert.equal(await app.main.evaluate(() => document.activeElement.id), 'email');
});

test('each pane keeps its place through redraws while it shows the same thing', async (t) => {
  // Enough visits that the list scrolls, each with a note that scrolls its pane.
  const rows = Array.from({ length: 40 }, (_, i) => row(`v${i}`, `Patient ${i}`, 'signed', i));
  const longNote = Array.from({ length: 80 }, (_, i) => `Line ${i} of the plan.`).join('\n');
  const app = await pages.open(t, {
    signedIn: true,
    storage: { welcomed: '1' },
    answers: {
      visits: rows,
      visit: ({ id }) => ({ id, status: 'signed', note: longNote, patient: 'Patient', transcript: 'Said.' }),
    },
  });
  const scrolls = () =>
    app.main.evaluate(() => [...document.querySelectorAll('#app .pane')].map((p) => Math.round(p.scrollTop)));
  const list = app.main.locator('.list-pane');
  const redraw = async () => {
    await app.core.emit('visits');
    await app.settle();
  };

  await list.evaluate((pane) => {
    pane.scrollTop = 900;
  });
  await app.ves.evaluate(() => window.scrollTo(0, 300)); // the pop-over scrolls as a whole
  await redraw();
  assert.deepEqual(await scrolls(), [900, 0], 'a redraw kept the list where it was');
  assert.equal(await app.ves.evaluate(() => window.scrollY), 300);

  // The row clicked stays under the pointer while its visit opens and loads.
  const clicked = app.main.locator('.list-pane .item', { hasText: 'Patient 15' });
  const before = (await clicked.boundingBox()).y;
  await clicked.click();
  await app.settle();
  assert.equal((await clicked.boundingBox()).y, before);
  assert.equal(await app.main.locator('.list-pane .item.on .name').innerText(), 'Patient 15');

  const detail = app.main.locator('.pane.detail');
  await detail.evaluate((pane) => {
    pane.scrollTop = 500;
  });
  await redraw();
  assert.deepEqual(await scrolls(), [900, 500], 'a redraw kept both panes where they were');
  await app.shot('scrolled list and note');

  // Another visit is read from its top; the list stays.
  await app.main.locator('.list-pane .item', { hasText: 'Patient 16' }).click();
  await app.settle();
  assert.deepEqual(await scrolls(), [900, 0]);

  // Another page starts at its top, and so does the list on coming back.
  await app.main.click('#patientsTab');
  await app.settle();
  await app.main.locator('#nav .item').first().click();
  await app.settle();
  assert.deepEqual(await scrolls(), [0, 0]);
});

// A redraw mostly keeps the field and the pane in place, and they keep what
// they hold by themselves; where a view changes around them they are built
// anew, and the redraw hands over the password being typed and the pane's
// place. A wrapper keyed by a counter stands for such a view here.
test('a password field and a pane the redraw builds anew take back what was typed and where the pane was scrolled', async (t) => {
  const app = await pages.open(t);
  const main = app.main;
  await main.evaluate(async () => {
    const { h, mount, render } = await import('/runtime.js');
    window.round = 0;
    mount(() =>
      h(
        'section',
        { class: 'pane wide', key: `round ${window.round}` },
        h('input', { type: 'password', id: 'password', autocomplete: 'current-password' }),
        h('div', { style: 'height:4000px' }),
      ),
    );
    render();
  });
  await main.fill('#password', 'correct horse');
  // Out of the focus, which would bring the field back into sight.
  await main.locator('#password').blur();
  await main.locator('.pane').evaluate((pane) => (pane.scrollTop = 700));
  const before = await main.evaluateHandle(() => [
    document.getElementById('password'),
    document.querySelector('.pane'),
  ]);
  await main.evaluate(async () => {
    window.round += 1;
    (await import('/runtime.js')).render();
  });
  assert.equal(await before.evaluate(([field, pane]) => field.isConnected || pane.isConnected), false, 'built anew');
  assert.equal(await main.inputValue('#password'), 'correct horse');
  assert.equal(await main.locator('.pane').evaluate((pane) => pane.scrollTop), 700);
});

test('a change of local storage in one window redraws the other', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: { welcomed: '1' } });
  const chosen = () => app.ves.locator('#modeVideo').getAttribute('aria-checked');
  assert.equal(await chosen(), 'false');
  await app.main.evaluate(() => localStorage.setItem('mode', 'video'));
  await app.settle();
  assert.equal(await chosen(), 'true');
});

test('an answer of an unexpected shape shows the one generic line and the window goes on', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: { welcomed: '1' },
    answers: { visits: [row('v1', 'Maya Ortiz', 'review')] },
  });
  app.expectGenericError();
  app.core.answer('visits', { appointments: 'not a list' });
  await app.core.emit('visits');
  await assertText(app.ves, GENERIC_ERROR);
  // What the window had stays, and it still works.
  assert.equal(await app.main.locator('.list-pane .name').innerText(), 'Maya Ortiz');
  await app.main.click('#filter-signed');
  assert.equal(await app.main.locator('#filter-signed').getAttribute('aria-checked'), 'true');
  assert.equal(await app.main.locator('.list-pane').getByText('No visits here.').count(), 1);
});

test('keyboard shortcuts', async (t) => {
  await t.test('Ctrl+R while signed out starts nothing', async (t) => {
    const app = await pages.open(t);
    await app.main.keyboard.press('Control+r');
    await app.ves.keyboard.press('Control+r');
    await app.settle();
    assert.equal(app.core.calls('start_recording').length, 0);
    assert.equal(await app.main.locator('form #signIn').count(), 1);
  });

  await t.test('Ctrl+C with text selected copies the selection through the core, not the note', async (t) => {
    const app = await pages.open(t, {
      signedIn: true,
      answers: {
        visits: [row('v1', 'Maya Ortiz', 'review')],
        visit: { id: 'v1', status: 'review', note: 'Plan: rest.', patient: 'Maya Ortiz' },
      },
    });
    await app.main.click('.list-pane .item');
    await app.settle();
    // The page's own text is not selectable; the note's text is.
    await app.main.evaluate(() => {
      const note = document.querySelector('#app textarea');
      note.focus();
      note.setSelectionRange(0, 5);
    });
    await app.main.keyboard.press('Control+c');
    await app.settle();
    assert.deepEqual(
      app.core.calls('copy_note').map((c) => c.args),
      [{ text: 'Plan:' }],
    );
  });
});

test('the pop-over button opens the main window', async (t) => {
  const app = await pages.open(t);
  await app.ves.click('#openMain');
  await app.settle();
  assert.deepEqual(app.core.commands({ cmd: 'open_main', window: 'ves' }), ['open_main']);
});

test('a link that cannot be opened says so', async (t) => {
  const app = await pages.open(t, { answers: { open_link: fails('bad_link') } });
  await app.main.click('#forgot');
  await app.settle();
  await assertText(app.main, "That link can't be opened from Tallowmere.");
});

test('the element builder', async (t) => {
  const app = await pages.open(t);
  const built = await app.main.evaluate(async () => {
    const { h, initials } = await import('/runtime.js');
    const field = h('input', {
      id: 'x',
      disabled: false,
      spellcheck: false,
      value: '<b>bold</b>',
      'aria-label': 'Note',
      maxlength: 5,
    });
    const box = h('div', { style: 'max-width:380px', class: 'stack', hidden: false }, 0, null, false, [
      '<i>',
      h('b', {}, 'x'),
    ]);
    const refused = [];
    for (const key of ['innerHTML', 'outerHTML']) {
      try {
        h('div', { [key]: '<img src=x>' });
      } catch {
        refused.push(key);
      }
    }
    return {
      field: [
        field.disabled,
        field.spellcheck,
        field.value,
        field.getAttribute('aria-label'),
        field.getAttribute('maxlength'),
      ],
      styleAttribute: box.getAttribute('style') !== null,
      maxWidth: box.style.maxWidth,
      children: [...box.childNodes].map((n) => n.nodeName + ':' + n.textContent),
      refused,
      initials: [undefined, '', 'Dr. Doctor', 'Dr. Ann Lee', 'ann  lee', 'maya ortiz-vega'].map(initials),
    };
  });
  assert.deepEqual(built, {
    field: [false, false, '<b>bold</b>', 'Note', '5'],
    styleAttribute: true, // set through the style object, which the policy allows
    maxWidth: '380px',
    children: ['#text:0', '#text:<i>', 'B:x'],
    refused: ['innerHTML', 'outerHTML'],
    initials: ['?', '?', '?', 'AL', 'A', 'MO'],
  });
});
