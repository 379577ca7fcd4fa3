// A year of visits and a clinic of patients: the lists draw the rows in sight
// and keep the rest reachable. Each list is announced with its full size,
// its pane scrolls as far as the whole list would, the keyboard reaches the
// last row, and at any scroll the document reads as a fresh build would.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { START, pageSuite } from './harness/index.mjs';

const pages = pageSuite();
const COUNT = 2000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const nameOf = (i) => `Patient ${String(i).padStart(4, '0')}`;
const patients = Array.from({ length: COUNT }, (_, i) => ({ id: `pat-${i}`, name: nameOf(i) }));
const STATUSES = ['review', 'signed', 'signed', 'transcribing'];
// About six visits a day, newest first.
const visits = Array.from({ length: COUNT }, (_, i) => ({
  id: `apt-${i}`,
  patient: nameOf(i),
  patientId: `pat-${i}`,
  status: STATUSES[i % STATUSES.length],
  createdAt: new Date(START - i * 4 * 3600_000).toISOString(),
}));

// The same clinic with ordinary names: one in five is long enough to wrap
// to a second line, so rows differ in height.
const mixedName = (i) => (i % 5 === 2 ? `${nameOf(i)} Featherstonehaugh-Montgomery` : nameOf(i));
const mixed = {
  patients: patients.map((patient, i) => ({ ...patient, name: mixedName(i) })),
  visits: visits.map((visit, i) => ({ ...visit, patient: mixedName(i) })),
};

async function clinic(t, rows = { visits, patients }) {
  return pages.open(t, {
    signedIn: true,
    storage: { welcomed: '1', micPrimed: '1', videoPrimed: '1' },
    answers: {
      ...rows,
      visit: ({ id }) => ({ ...rows.visits.find((v) => v.id === id), note: 'Fine.' }),
    },
  });
}

// The visit list is a list per day, each announced with its own size; the
// Patients list is one list.
const LISTS = [
  { name: 'the visit list', list: '#visitList', open: async () => {}, size: null, last: nameOf(COUNT - 1) },
  {
    name: 'the Patients list',
    list: '#patientList',
    open: async (app) => {
      await app.main.locator('#patientsTab').click();
      await app.settle();
    },
    size: COUNT,
    last: nameOf(COUNT - 1),
  },
];

// What the list draws: the places of its rows in the whole list (from their
// names), each list element's announced positions and sizes, and the pane's
// scroll.
function drawn(page, list) {
  return page.evaluate((list) => {
    const el = document.querySelector(list);
    const rows = [...el.querySelectorAll('[role=listitem]')];
    const pane = el.closest('.pane');
    const lists = el.matches('[role=list]') ? [el] : [...el.querySelectorAll('[role=list]')];
    return {
      role: lists[0]?.getAttribute('role'),
      positions: rows.map((row) => Number(row.querySelector('.name').textContent.match(/\d{4}/)[0]) + 1),
      announced: lists.map((one) =>
        [...one.querySelectorAll('[role=listitem]')].map((row) => [
          Number(row.getAttribute('aria-posinset')),
          Number(row.getAttribute('aria-setsize')),
        ]),
      ),
      scrollHeight: pane.scrollHeight,
      scrollTop: pane.scrollTop,
      clientHeight: pane.clientHeight,
    };
  }, list);
}

// Each list element announces its rows as 1 to n of its own n (the list of
// patients: of all of them, drawn or not).
function assertAnnounced(now, size, why) {
  for (const rows of now.announced) {
    const first = rows[0][0];
    if (size === null) assert.equal(first, 1, `${why}: a day's list is drawn whole`);
    assert.deepEqual(
      rows,
      rows.map((_, i) => [first + i, size ?? rows.length]),
      why,
    );
  }
}

// Scrolls the list's pane and waits until its scroll handler has drawn.
async function scrollTo(app, list, where) {
  await app.main.evaluate(
    ([list, where]) => {
      const pane = document.querySelector(list).closest('.pane');
      pane.scrollTop = where === 'end' ? pane.scrollHeight : where * (pane.scrollHeight - pane.clientHeight);
    },
    [list, where],
  );
  await followed(app, list);
}

// Waits until the list has drawn what its pane shows: the scroll event
// comes with the next frame.
async function followed(app, list) {
  for (let i = 0; i < 40; i++) {
    await sleep(50);
    const shown = await app.main.evaluate((list) => {
      const pane = document.querySelector(list)?.closest('.pane');
      if (!pane) return false;
      const box = pane.getBoundingClientRect();
      return [0.1, 0.5, 0.9].every(
        (f) => !document.elementFromPoint(box.left + box.width / 2, box.top + f * box.height)?.closest('.spacer'),
      );
    }, list);
    if (shown) break;
  }
  await app.settle();
}

// The rows in the pane's view are all drawn, and the document reads as a
// fresh build of the same scene.
async function assertDrawnRight(page, list, why) {
  const seen = await page.evaluate(async (list) => {
    const { scene } = await import('/runtime.js');
    const { build, kidsOf } = await import('/reconcile.js');
    const el = document.querySelector(list);
    const pane = el.closest('.pane');
    const box = pane.getBoundingClientRect();
    const probes = [0.1, 0.5, 0.9].map((f) => {
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + f * box.height);
      return hit?.closest('.spacer') ? 'spacer' : 'drawn';
    });
    const differs = [];
    for (const [container, content] of scene()) {
      const fresh = container.cloneNode(false);
      for (const kid of kidsOf([content])) if (kid !== null) fresh.appendChild(build(kid));
      if (fresh.innerHTML !== container.innerHTML) differs.push(container.id);
    }
    return { probes, differs };
  }, list);
  assert.deepEqual(seen.probes, ['drawn', 'drawn', 'drawn'], `${why}: a spacer shows in the view`);
  assert.deepEqual(seen.differs, [], `${why}: the document differs from a fresh build`);
}

for (const c of LISTS) {
  test(`${c.name} of ${COUNT} draws the rows in sight, each announced in the list it is in, as tall as the whole list`, async (t) => {
    const app = await clinic(t);
    await c.open(app);
    const top = await drawn(app.main, c.list);
    assert.equal(top.role, 'list');
    assertAnnounced(top, c.size, 'at the top');
    assert.ok(top.positions.length > 0 && top.positions.length < 200, `${top.positions.length} rows drawn`);
    assert.deepEqual(
      top.positions,
      top.positions.map((_, i) => i + 1),
    );
    await assertDrawnRight(app.main, c.list, 'at the top');

    let height = top.scrollHeight;
    for (const where of [0.5, 'end', 0.25]) {
      await scrollTo(app, c.list, where);
      const now = await drawn(app.main, c.list);
      assert.equal(now.scrollHeight, height, `the scroll height at ${where}`);
      assertAnnounced(now, c.size, `at ${where}`);
      const first = now.positions[0];
      assert.deepEqual(
        now.positions,
        now.positions.map((_, i) => first + i),
      );
      if (where === 'end') {
        assert.equal(now.positions.at(-1), COUNT);
        assert.ok(Math.abs(now.scrollTop + now.clientHeight - now.scrollHeight) <= 1, 'scrolled to the end');
      } else assert.ok(first > 1, `rows above are left out at ${where}`);
      await assertDrawnRight(app.main, c.list, `scrolled to ${where}`);
      height = now.scrollHeight;
    }
  });

  test(`${c.name}: the keyboard reaches every row, the last of ${COUNT} included`, async (t) => {
    const app = await clinic(t);
    await c.open(app);
    const main = app.main;
    const focused = () =>
      main.evaluate(() => {
        const name = document.activeElement.closest('[role=listitem]')?.querySelector('.name');
        return name ? Number(name.textContent.match(/\d{4}/)[0]) + 1 : null;
      });
    await main.locator(`${c.list} [role=listitem] button`).first().focus();
    await main.keyboard.press('ArrowDown');
    assert.equal(await focused(), 2);

    // Tab past the last drawn row brings the next one in.
    const lastDrawn = async () => (await drawn(main, c.list)).positions.at(-1);
    const edge = await lastDrawn();
    await main.locator(`${c.list} [role=listitem] button`, { hasText: nameOf(edge - 1) }).focus();
    await main.keyboard.press('Tab');
    assert.equal(await focused(), edge + 1);
    await main.keyboard.press('Shift+Tab');
    assert.equal(await focused(), edge);

    await main.keyboard.press('End');
    assert.equal(await focused(), COUNT);
    assert.equal(await main.evaluate(() => document.activeElement.querySelector('.name').textContent), c.last);
    await followed(app, c.list);
    assert.equal(await focused(), COUNT, 'the focus stays on the last row once the list has followed the scroll');
    await assertDrawnRight(main, c.list, 'at the last row');

    // Shift+Tab before the first drawn row goes back up the list.
    const firstDrawn = (await drawn(main, c.list)).positions[0];
    assert.ok(firstDrawn > 1);
    await main.locator(`${c.list} [role=listitem] button`, { hasText: nameOf(firstDrawn - 1) }).focus();
    await main.keyboard.press('Shift+Tab');
    assert.equal(await focused(), firstDrawn - 1);
    await main.keyboard.press('Home');
    assert.equal(await focused(), 1);
  });
}

test('a filter change draws the rows in sight of the filtered list, and back', async (t) => {
  const app = await clinic(t);
  const main = app.main;
  await scrollTo(app, '#visitList', 0.6);
  // Every fourth visit is in review.
  for (const [filter, holds] of [
    ['review', (at) => (at - 1) % 4 === 0],
    ['all', () => true],
  ]) {
    await main.click(`#filter-${filter}`);
    await followed(app, '#visitList');
    const now = await drawn(main, '#visitList');
    assertAnnounced(now, null, filter);
    assert.ok(now.positions.length > 0 && now.positions.every(holds), `${filter}: ${now.positions}`);
    assert.ok(now.positions.length < 200, `${filter}: ${now.positions.length} rows drawn`);
    await assertDrawnRight(main, '#visitList', `the filter ${filter}`);
  }
});

// The row at the top of the pane's view (its place in the whole list, from
// 1), the scroll, and where the focus is.
function inSight(page, list) {
  return page.evaluate((list) => {
    const pane = document.querySelector(list).closest('.pane');
    const top = pane.getBoundingClientRect().top;
    const row = [...pane.querySelectorAll('[role=listitem]')].find(
      (one) => one.getBoundingClientRect().bottom > top + 1,
    );
    const place = (el) => Number(el?.querySelector('.name')?.textContent.match(/\d{4}/)[0] ?? -2) + 1;
    return {
      first: place(row),
      focused: place(document.activeElement.closest('[role=listitem]')),
      scrollTop: pane.scrollTop,
      scrollHeight: pane.scrollHeight,
    };
  }, list);
}

// One turn of the wheel, in pixels.
const WHEEL = 900;

// Waits until a wheel's scroll has come to rest and the list has drawn it.
async function rested(app, list) {
  let was = null;
  for (let i = 0; i < 40; i++) {
    await sleep(30);
    const now = await inSight(app.main, list);
    if (was && now.scrollTop === was.scrollTop && now.first === was.first) return;
    was = now;
  }
}

// Turns the wheel over the list's pane and waits for the scroll it makes:
// its event comes with a frame, which a loaded machine may draw late, and
// the list draws and measures in it. Then until the list has come to rest.
async function wheel(app, list, dy) {
  await app.main.evaluate((list) => {
    window.__wheeled = false;
    const pane = document.querySelector(list).closest('.pane');
    const before = pane.scrollTop;
    pane.addEventListener('scroll', function moved() {
      if (pane.scrollTop === before) return;
      window.__wheeled = true;
      pane.removeEventListener('scroll', moved);
    });
  }, list);
  await app.main.mouse.wheel(0, dy);
  for (let i = 0; i < 200 && !(await app.main.evaluate(() => window.__wheeled)); i++) await sleep(50);
  await rested(app, list);
}

for (const c of LISTS) {
  test(`${c.name} of mixed heights, wheeled from its end to its top: the row in sight only moves up, by about a wheel's step of rows, the scroll height settles, the focus stays`, async (t) => {
    const app = await clinic(t, mixed);
    const main = app.main;
    await c.open(app);
    // Nothing is left to the engine's own scroll anchoring: a web view may lack it.
    await main.evaluate(() => document.styleSheets[0].insertRule('.pane { overflow-anchor: none }'));
    const heights = await main.evaluate(
      (list) => new Set([...document.querySelectorAll(`${list} [role=listitem]`)].map((row) => row.offsetHeight)).size,
      c.list,
    );
    assert.ok(heights > 1, 'rows of more than one height');
    await main.locator(`${c.list} [role=listitem] button`).nth(1).focus();

    await scrollTo(app, c.list, 'end');
    const box = await main.locator(c.list).locator('xpath=ancestor::section').boundingBox();
    await main.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    let was = await inSight(main, c.list);
    assert.ok(was.first > COUNT - 30, `at the end: row ${was.first}`);
    const seen = [];
    const moves = [];
    // The pane's scroll itself may grow as rows above are measured; what
    // the clinician sees is the row in sight.
    for (let step = 0; was.scrollTop > 0 && step < 400; step++) {
      await wheel(app, c.list, -WHEEL);
      const now = await inSight(main, c.list);
      seen.push(now.first);
      assert.ok(now.first <= was.first, `wheeled up, row ${was.first} became row ${now.first}: ${seen.slice(-8)}`);
      assert.equal(now.focused, 2, `the focus stays on its row (step ${step})`);
      // The last step stops at the top, short of a whole one.
      if (now.scrollTop > 0) moves.push(was.first - now.first);
      was = now;
    }
    assert.equal(was.first, 1, 'wheeled to the top');
    // Every row measured, a wheel's step is worth its pixels over the mean
    // height a row takes in the list; a row measured taller or shorter than
    // reckoned must not make the rows in sight jump or stall.
    const expected = WHEEL / (was.scrollHeight / COUNT);
    const off = moves.filter((n) => Math.abs(n - expected) > expected / 4);
    assert.deepEqual(off, [], `each step about ${expected.toFixed(1)} rows: ${moves}`);
    await assertDrawnRight(main, c.list, 'at the top');

    // Every row has been in sight: the scroll height is the whole list's,
    // and neither a redraw nor a jump to the end changes it.
    await main.evaluate(async () => (await import('/runtime.js')).render());
    assert.equal((await inSight(main, c.list)).scrollHeight, was.scrollHeight, 'after a redraw');
    await scrollTo(app, c.list, 'end');
    const end = await drawn(main, c.list);
    assert.equal(end.scrollHeight, was.scrollHeight, 'at the end again');
    assert.equal(end.positions.at(-1), COUNT);
    assert.equal((await inSight(main, c.list)).focused, 2, 'the focus stays on its row at the end');
  });
}

test('each filter remembers the heights of its own days: back on a filter, the same scroll shows the same rows', async (t) => {
  const app = await clinic(t, mixed);
  const main = app.main;
  await main.evaluate(() => document.styleSheets[0].insertRule('.pane { overflow-anchor: none }'));
  // Every day above the middle drawn and measured under "All".
  const step = async (to) => {
    await main.evaluate(
      ([list, to]) => (document.querySelector(list).closest('.pane').scrollTop = to),
      ['#visitList', to],
    );
    await followed(app, '#visitList');
  };
  const middle = Math.floor((await drawn(main, '#visitList')).scrollHeight / 2);
  for (let at = 0; at < middle; at += 500) await step(at);
  await step(middle);
  const before = await inSight(main, '#visitList');

  // The same days hold a quarter of the rows in review, and are measured so.
  await main.click('#filter-review');
  await followed(app, '#visitList');
  const review = (await drawn(main, '#visitList')).scrollHeight;
  for (let at = 0; at < review; at += 500) await step(at);

  await main.click('#filter-all');
  await followed(app, '#visitList');
  await step(before.scrollTop);
  const after = await inSight(main, '#visitList');
  assert.ok(Math.abs(after.first - before.first) <= 1, `row ${before.first} was in sight, row ${after.first} is`);
  await assertDrawnRight(main, '#visitList', 'back on All');
});
