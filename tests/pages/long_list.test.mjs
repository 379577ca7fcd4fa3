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

async function clinic(t) {
  return pages.open(t, {
    signedIn: true,
    storage: { welcomed: '1', micPrimed: '1', videoPrimed: '1' },
    answers: { visits, patients, visit: ({ id }) => ({ ...visits.find((v) => v.id === id), note: 'Fine.' }) },
  });
}

const LISTS = [
  { name: 'the visit list', list: '#visitList', open: async () => {}, size: COUNT, last: nameOf(COUNT - 1) },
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

// What the list draws: the positions of its rows, its size as announced,
// and the pane's scroll.
function drawn(page, list) {
  return page.evaluate((list) => {
    const el = document.querySelector(list);
    const rows = [...el.querySelectorAll('[role=listitem]')];
    const pane = el.closest('.pane');
    return {
      // A day of visits is a list of its own; patients are one list.
      role: (el.matches('[role=list]') ? el : el.querySelector('[role=list]'))?.getAttribute('role'),
      positions: rows.map((row) => Number(row.getAttribute('aria-posinset'))),
      sizes: [...new Set(rows.map((row) => row.getAttribute('aria-setsize')))],
      scrollHeight: pane.scrollHeight,
      scrollTop: pane.scrollTop,
      clientHeight: pane.clientHeight,
    };
  }, list);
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
  test(`${c.name} of ${COUNT} draws the rows in sight, announced with its full size, as tall as the whole list`, async (t) => {
    const app = await clinic(t);
    await c.open(app);
    const top = await drawn(app.main, c.list);
    assert.equal(top.role, 'list');
    assert.deepEqual(top.sizes, [String(c.size)]);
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
      assert.deepEqual(now.sizes, [String(c.size)]);
      const first = now.positions[0];
      assert.deepEqual(
        now.positions,
        now.positions.map((_, i) => first + i),
      );
      if (where === 'end') {
        assert.equal(now.positions.at(-1), c.size);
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
        const row = document.activeElement.closest('[role=listitem]');
        return row ? Number(row.getAttribute('aria-posinset')) : null;
      });
    await main.locator(`${c.list} [role=listitem] button`).first().focus();
    await main.keyboard.press('ArrowDown');
    assert.equal(await focused(), 2);

    // Tab past the last drawn row brings the next one in.
    const lastDrawn = async () => (await drawn(main, c.list)).positions.at(-1);
    const edge = await lastDrawn();
    await main.locator(`${c.list} [aria-posinset="${edge}"] button`).focus();
    await main.keyboard.press('Tab');
    assert.equal(await focused(), edge + 1);
    await main.keyboard.press('Shift+Tab');
    assert.equal(await focused(), edge);

    await main.keyboard.press('End');
    assert.equal(await focused(), c.size);
    assert.equal(await main.evaluate(() => document.activeElement.querySelector('.name').textContent), c.last);
    await followed(app, c.list);
    assert.equal(await focused(), c.size, 'the focus stays on the last row once the list has followed the scroll');
    await assertDrawnRight(main, c.list, 'at the last row');

    // Shift+Tab before the first drawn row goes back up the list.
    const firstDrawn = (await drawn(main, c.list)).positions[0];
    assert.ok(firstDrawn > 1);
    await main.locator(`${c.list} [aria-posinset="${firstDrawn}"] button`).focus();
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
  for (const [filter, size] of [
    ['review', COUNT / 4],
    ['all', COUNT],
  ]) {
    await main.click(`#filter-${filter}`);
    await followed(app, '#visitList');
    const now = await drawn(main, '#visitList');
    assert.deepEqual(now.sizes, [String(size)], filter);
    assert.ok(now.positions.length < 200, `${filter}: ${now.positions.length} rows drawn`);
    await assertDrawnRight(main, '#visitList', `the filter ${filter}`);
  }
});
