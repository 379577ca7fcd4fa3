// What a window costs while nobody looks at it: the endless decoration rests
// in a window without the focus or out of sight, the tick pauses out of sight
// and catches up once when shown, the tick writes only what changed, and the
// panes contain their own layout without moving.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite } from './harness/index.mjs';

const pages = pageSuite();

const primed = { welcomed: '1', micPrimed: '1', videoPrimed: '1' };

// What the shell's window does when it is hidden and shown again, as the page sees it.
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

// Focus moving to another window and back, as the page sees it.
async function setFocus(page, focused) {
  await page.evaluate((on) => {
    Object.defineProperty(document, 'hasFocus', { configurable: true, value: () => on });
    window.dispatchEvent(new Event(on ? 'focus' : 'blur'));
  }, focused);
}

// The animation each live element runs, by its selector.
const motion = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      ['.face', '.dot', '.step.on b', '.meter i'].map((css) => [
        css,
        [...document.querySelectorAll(css)].slice(0, 1).map((el) => {
          const style = getComputedStyle(el);
          return css === '.meter i' ? style.transitionProperty : style.animationName;
        }),
      ]),
    ),
  );

test("the mascot, the recording dot and the meter's glide rest while their window has no focus or is out of sight, and return with it; the spinner goes on", async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { recording: true } });
  await app.clock.run(200);
  const moving = { '.face': ['bob'], '.dot': ['pulse'], '.step.on b': [], '.meter i': ['height'] };
  // The bars still follow every level, stepping to it without the glide.
  const resting = { '.face': ['none'], '.dot': ['none'], '.step.on b': [], '.meter i': ['none'] };
  const states = [
    ['focused', moving, () => {}],
    ['without the focus', resting, (page) => setFocus(page, false)],
    ['focused again', moving, (page) => setFocus(page, true)],
    ['hidden', resting, (page) => setVisibility(page, 'hidden')],
    ['shown again', moving, (page) => setVisibility(page, 'visible')],
    [
      'shown without the focus',
      resting,
      async (page) => {
        await setVisibility(page, 'hidden');
        await setFocus(page, false);
        await setVisibility(page, 'visible');
      },
    ],
  ];
  for (const [name, expected, act] of states) {
    for (const page of [app.main, app.ves]) {
      await act(page);
      assert.deepEqual(await motion(page), expected, name);
    }
  }
  // The still frame is the one reduced motion shows.
  const face = app.main.locator('#app img.face');
  const still = await face.screenshot();
  await setFocus(app.main, true);
  await app.main.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await face.screenshot(), still);
  await app.main.emulateMedia({ reducedMotion: null });
  await setFocus(app.main, false);

  // Sending: the spinner turns whoever looks.
  const stop = app.core.hold('stop_recording');
  await app.main.click('#stop');
  await stop.called;
  await app.settle();
  assert.deepEqual(await motion(app.main), { '.face': ['none'], '.dot': [], '.step.on b': ['spin'], '.meter i': [] });
  await setFocus(app.main, true);
  assert.deepEqual(await motion(app.main), { '.face': ['bob'], '.dot': [], '.step.on b': ['spin'], '.meter i': [] });
  await app.shot('sending, focused');
  await stop.release(fails('offline'));
});

test('the tick pauses while its window is hidden and catches up once when it is shown', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { recording: true } });
  await app.clock.run(200);
  const stats = (window) => app.core.calls({ cmd: 'rec_stats', window }).length;
  await setVisibility(app.main, 'hidden');
  await app.settle();
  app.core.forgetCalls();
  await app.clock.run(3000);
  assert.equal(stats('main'), 0, 'a hidden window asks nothing');
  assert.equal(stats('ves'), 15, 'the window in sight keeps its pace');

  // The recording ends in the other window while this one is hidden.
  app.core.state.recording = null;
  await app.clock.run(400);
  assert.equal(await app.main.locator('#app #stop').count(), 1);
  app.core.forgetCalls();
  await setVisibility(app.main, 'visible');
  await app.settle();
  assert.equal(stats('main'), 1, 'shown, it catches up at once, once');
  assert.equal(await app.main.locator('#app #stop').count(), 0, 'and shows that the recording ended');
  await app.clock.run(1000);
  assert.equal(stats('main'), 6, 'then keeps its pace');
});

test('the tick writes the clock once a second and a bar only when its height changes', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: primed,
    session: { recording: { video: true, stats: { you: 0, patient: 0 } } },
  });
  await app.clock.run(400);
  // Every write the tick makes: a bar's style, the text of the two clocks.
  await app.main.evaluate(() => {
    window.writes = { bars: [], clocks: 0 };
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'attributes' && r.target.localName === 'i') {
          const meter = r.target.parentElement;
          window.writes.bars.push(`${meter.id}:${[...meter.children].indexOf(r.target)}`);
        } else if (r.type === 'childList' && (r.target.id === 'recTime' || r.target.classList?.contains('timer'))) {
          window.writes.clocks += 1;
        } else {
          window.writes.other = (window.writes.other ?? 0) + 1;
        }
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  const writes = () =>
    app.main.evaluate(() => {
      const seen = window.writes;
      window.writes = { bars: [], clocks: 0 };
      return seen;
    });

  await app.clock.run(1000);
  assert.deepEqual(await writes(), { bars: [], clocks: 2 }, 'quiet: each clock once, no bar');

  // One loud report walks in from the right: each tick moves it one bar on.
  app.core.state.recording.stats = { you: 0.5, patient: 0 };
  await app.clock.run(200);
  app.core.state.recording.stats = { you: 0, patient: 0 };
  assert.deepEqual((await writes()).bars, ['you:27']);
  await app.clock.run(200);
  assert.deepEqual((await writes()).bars, ['you:26', 'you:27']);
  assert.deepEqual(
    await app.main.evaluate(() => [...document.querySelectorAll('#you i')].slice(25).map((bar) => bar.style.height)),
    ['4%', '50%', '4%'],
  );
});

// Each pane's box and what it scrolls, in every layout of the main window.
const boxes = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.pane')].map((pane) => {
      const r = pane.getBoundingClientRect();
      return {
        kind: pane.className,
        box: [r.x, r.y, r.width, r.height],
        scroll: [pane.scrollWidth, pane.scrollHeight],
        first: pane.firstElementChild?.getBoundingClientRect().toJSON(),
      };
    }),
  );

async function withoutContainment(page) {
  await page.evaluate(() => document.querySelectorAll('.pane').forEach((pane) => (pane.style.contain = 'none')));
  const found = await boxes(page);
  await page.evaluate(() => document.querySelectorAll('.pane').forEach((pane) => (pane.style.contain = '')));
  return found;
}

test('panes contain their layout and keep their geometry', async (t) => {
  const visits = Array.from({ length: 60 }, (_, i) => ({
    id: `v${i}`,
    patient: `Patient ${i} with a name long enough to wrap inside its row`,
    patientId: `p${i}`,
    status: ['review', 'signed', 'drafting'][i % 3],
    createdAt: new Date(Date.UTC(2026, 4, 12 - Math.floor(i / 7), 14, i)).toISOString(),
  }));
  const app = await pages.open(t, { signedIn: true, storage: primed, answers: { visits } });
  const layouts = [
    ['visits', async () => {}],
    ['settings', () => app.main.click('#settingsTab')],
    ['ask', () => app.main.click('#askTab')],
    ['patients', () => app.main.click('#patientsTab')],
    [
      'recording',
      async () => {
        await app.main.click('#nav .item >> text=Visits');
        await app.main.click('#start');
      },
    ],
  ];
  for (const [name, show] of layouts) {
    await show();
    await app.settle();
    await app.clock.run(200);
    const contained = await boxes(app.main);
    assert.ok(contained.length > 0, name);
    assert.deepEqual(
      await app.main.evaluate(() =>
        [...document.querySelectorAll('.pane')].map((pane) => getComputedStyle(pane).contain),
      ),
      contained.map(() => 'strict'),
      name,
    );
    assert.deepEqual(contained, await withoutContainment(app.main), name);
    await app.shot(name);
  }
  // The list still scrolls within its own pane.
  await app.main.click('#nav .item >> text=Visits');
  await app.settle();
  const list = app.main.locator('.list-pane');
  assert.ok(await list.evaluate((pane) => pane.scrollHeight > pane.clientHeight * 2));
});
