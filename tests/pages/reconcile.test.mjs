// The redraw reuses what is on screen: after any sequence of the pages' own
// actions (clicks on real buttons and rows, typing, choices, the core's
// events, the tick), each window's document must read exactly as one built
// fresh from the same state. Random sequences from a seeded generator drive
// both windows; a failure prints the seed and the actions that led to it.
//
//   TALLOWMERE_SEED=<n> replays one seed; TALLOWMERE_STEPS=<n> sets its length.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { START, fails, pageSuite } from './harness/index.mjs';

const pages = pageSuite();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A wait that keeps no test waiting once it is over.
const giveUpAfter = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

const SEEDS = process.env.TALLOWMERE_SEED ? [Number(process.env.TALLOWMERE_SEED)] : [1, 2, 3];
const STEPS = Number(process.env.TALLOWMERE_STEPS ?? 45);

// A small, seeded generator (mulberry32): the same seed gives the same run.
function generator(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (n) => Math.floor(next() * n),
    pick: (list) => list[Math.floor(next() * list.length)],
  };
}

const HOUR = 3600_000;
const at = (hoursAgo) => new Date(START - hoursAgo * HOUR).toISOString();
const PATIENTS = [
  { id: 'pat-1', name: 'Joanna Pike', dob: '1961-04-02' },
  { id: 'pat-2', name: 'Maya Ortiz' },
  { id: 'pat-3', name: 'Samuel Okafor', dob: '1990-11-30' },
  { id: 'pat-4', name: 'Dr. Ann Lee' },
  { id: 'pat-5', name: 'Ravi Shah', dob: '1975-01-09' },
  { id: 'pat-6', name: 'Jo <b>Marsh</b>' },
];
const STATUSES = ['review', 'transcribing', 'drafting', 'signed', 'failed', 'recording'];

function visitOf(i, status, hoursAgo) {
  const patient = i % 5 === 4 ? null : PATIENTS[i % PATIENTS.length];
  return {
    id: `apt-v${i}`,
    patient: patient?.name ?? null,
    patientId: patient?.id ?? null,
    status,
    createdAt: at(hoursAgo),
  };
}

// A year of visits and a clinic of patients behind the first few, long
// enough that the lists draw only what is in sight; one name in five wraps
// to a second line, so rows differ in height.
const BULK = 2000;
const bulkName = (i) => `Patient ${String(i).padStart(4, '0')}${i % 5 === 2 ? ' Featherstonehaugh-Montgomery' : ''}`;
const BULK_PATIENTS = Array.from({ length: BULK }, (_, i) => ({ id: `pat-b${i}`, name: bulkName(i) }));

// The clinic the core serves; actions change it and tell the pages.
function clinic() {
  const rows = [];
  for (let i = 0; i < 14; i++) rows.push(visitOf(i, STATUSES[i % STATUSES.length], i * 9 + 1));
  for (let i = 0; i < BULK; i++)
    rows.push({
      id: `apt-b${i}`,
      patient: bulkName(i),
      patientId: `pat-b${i}`,
      status: STATUSES[i % STATUSES.length],
      createdAt: at(130 + i * 4),
    });
  return rows;
}

function fullVisit(row) {
  return {
    ...row,
    patient: row?.patient ?? null,
    status: row?.status ?? 'transcribing',
    note: 'BP 120/80, recheck in 2 weeks',
    transcript: row && row.status !== 'failed' ? 'Your pressure looks fine today.' : null,
    checkNumbers: ['120', '2'],
    hasAudio: true,
    consent: { method: 'verbal', at: at(2) },
    signedAt: row?.status === 'signed' ? at(1) : undefined,
  };
}

// Every element, its attributes in order of name, and the state a control
// holds beyond them. Three things are left out: a password being typed,
// which the redraw carries and no state holds, the heights the tick gives the
// microphone check's bars, which its view draws empty, and autofocus.
//
// The focus stays where the action left it (the last element that took it:
// the one clicked or typed in, or the one the page moved it to), unless that
// element has left the document or can no longer hold it. Then one more
// redraw of the same state, which must change nothing: not the document, not
// the focus, not any pane's scroll.
function serialiseIn(page) {
  return page.evaluate(async () => {
    const { scene, render } = await import('/runtime.js');
    const { Sketch, build, kidsOf } = await import('/reconcile.js');
    // Building writes the nodes into each sketch, and a row's sketch is
    // memoised across redraws: the fresh build is of a copy.
    const copy = (kid) => (kid instanceof Sketch ? new Sketch(kid.tag, kid.props, kid.kids.map(copy)) : kid);
    const read = (node) => {
      if (node.nodeType === Node.TEXT_NODE) return JSON.stringify(node.data);
      if (node.nodeType !== Node.ELEMENT_NODE) return '';
      const tag = node.tagName.toLowerCase();
      const tickOwned = node.parentElement?.id === 'micCheck';
      const attrs = [...node.attributes]
        // Autofocus acts only as its element goes in: typing an address
        // takes it off the next draw without a redraw of its own.
        .filter((a) => !(tickOwned && a.name === 'style') && a.name !== 'autofocus')
        .map((a) => `${a.name}=${JSON.stringify(a.value)}`)
        .sort();
      if ((tag === 'input' && node.type !== 'password') || tag === 'textarea')
        attrs.push(`:value=${JSON.stringify(node.value)}`);
      if (tag === 'input') attrs.push(`:checked=${node.checked}`);
      if (tag === 'select') attrs.push(`:selectedIndex=${node.selectedIndex}`);
      if (tag === 'option') attrs.push(`:selected=${node.selected}`);
      return `<${tag} ${attrs.join(' ')}>${[...node.childNodes].map(read).join('')}</${tag}>`;
    };
    const name = (el) =>
      el === document.body || !el
        ? 'the body'
        : `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''} "${(el.textContent || '').trim().slice(0, 30)}"`;
    const look = () => ({
      focused: document.activeElement,
      scrolls:
        [...document.querySelectorAll('.pane')].map((pane) => Math.round(pane.scrollTop)).join(' ') +
        ` window ${Math.round(window.scrollY)}`,
    });
    const left = window.__focusTaken;
    const lost =
      left?.isConnected && !left.disabled && left.getClientRects().length > 0 && document.activeElement !== left
        ? `the focus the action left on ${name(left)} went to ${name(document.activeElement)}`
        : null;
    const drawn = [];
    const containers = [];
    for (const [container, content] of scene()) {
      const fresh = container.cloneNode(false);
      for (const kid of kidsOf([content])) if (kid !== null) fresh.appendChild(build(copy(kid)));
      drawn.push({ where: `#${container.id}`, live: read(container), fresh: read(fresh) });
      containers.push(container);
    }
    const before = look();
    render();
    const after = look();
    const moved = [];
    if (after.focused !== before.focused)
      moved.push(`the focus went from ${name(before.focused)} to ${name(after.focused)}`);
    if (after.scrolls !== before.scrolls)
      moved.push(`the panes' scroll went from ${before.scrolls} to ${after.scrolls}`);
    containers.forEach((container, i) => {
      if (read(container) !== drawn[i].live) moved.push(`${drawn[i].where} changed`);
    });
    return { drawn, lost, moved };
  });
}

function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && a[i] === b[i]) i++;
  const from = Math.max(0, i - 160);
  // Where each list's spacers and day captions are, in both.
  const outline = (x) =>
    [...x.matchAll(/class="spacer" style="height: [\d.]+px;"|class="caption">"[^"]*"/g)]
      .map((m) => m[0].slice(7, 60))
      .join(' | ');
  return `live:  …${a.slice(from, i + 160)}\nfresh: …${b.slice(from, i + 160)}\nLIVE ${outline(a)}\nFRESH ${outline(b)}`;
}

// The visible, enabled elements of a window an action can use, by selector.
function candidates(page, selector) {
  return page.evaluate((selector) => {
    const all = [...document.querySelectorAll(selector)];
    return all
      .map((el, i) => ({
        i,
        label: `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''} "${(el.textContent || el.placeholder || el.getAttribute('aria-label') || '').trim().slice(0, 30)}"`,
        ok: !el.disabled && el.getClientRects().length > 0,
      }))
      .filter((c) => c.ok);
  }, selector);
}

const BUTTONS = '#app button, #nav button';
const FIELDS = '#app input:not([type=checkbox]), #app textarea';
const WORDS = ['jo', 'Maya', ' ', 'ann', 'knee pain', 'x', '120', 'Ravi'];

// Where the focus goes from the start of an action on: the element that
// took it last.
function followFocus(page) {
  return page.evaluate(() => {
    window.__focusTaken = null;
    if (window.__followingFocus) return;
    window.__followingFocus = true;
    document.addEventListener('focusin', (event) => (window.__focusTaken = event.target), true);
  });
}

// One random action of the pages' own kinds; gives its description.
async function act(app, rnd, state) {
  for (const page of [app.main, app.ves]) await followFocus(page);
  const name = rnd.pick(['main', 'main', 'main', 'ves']);
  const page = app[name];
  const kind = rnd.pick([
    'click',
    'click',
    'click',
    'click',
    'type',
    'type',
    'choose',
    'event',
    'event',
    'tick',
    'storage',
    'key',
    'scroll',
    'scroll',
  ]);
  if (kind === 'click') {
    const found = await candidates(page, BUTTONS);
    if (found.length === 0) return `${name}: no button`;
    const chosen = rnd.pick(found);
    await page
      .locator(BUTTONS)
      .nth(chosen.i)
      .click({ timeout: 2000 })
      .catch(() => {});
    await app.settle();
    return `${name}: click ${chosen.label}`;
  }
  if (kind === 'type') {
    const found = await candidates(page, FIELDS);
    if (found.length === 0) return `${name}: no field`;
    const chosen = rnd.pick(found);
    const field = page.locator(FIELDS).nth(chosen.i);
    await field.click({ timeout: 2000 }).catch(() => {});
    const text = rnd.pick(WORDS);
    if (rnd.next() < 0.3) await page.keyboard.press('Backspace');
    else await page.keyboard.type(text);
    await app.settle();
    return `${name}: type ${JSON.stringify(text)} in ${chosen.label}`;
  }
  if (kind === 'choose') {
    const selects = await candidates(page, '#app select');
    const boxes = await candidates(page, '#app input[type=checkbox]');
    if (selects.length > 0 && (boxes.length === 0 || rnd.next() < 0.5)) {
      const chosen = rnd.pick(selects);
      const select = page.locator('#app select').nth(chosen.i);
      const count = await select.locator('option').count();
      const index = rnd.int(count);
      await select.selectOption({ index });
      await app.settle();
      return `${name}: choose option ${index} of ${chosen.label}`;
    }
    if (boxes.length === 0) return `${name}: nothing to choose`;
    const chosen = rnd.pick(boxes);
    await page
      .locator('#app input[type=checkbox]')
      .nth(chosen.i)
      .click({ timeout: 2000 })
      .catch(() => {});
    await app.settle();
    return `${name}: tick ${chosen.label}`;
  }
  if (kind === 'event') {
    const event = rnd.pick([
      'row',
      'row',
      'new row',
      'sending',
      'sent',
      'send-failed',
      'update',
      'expired',
      'auto-stopped',
      'confirm-quit',
      'session',
      'record',
      'waiting',
    ]);
    if (event === 'row') {
      const row = rnd.pick(state.rows);
      row.status = rnd.pick(STATUSES);
      await app.core.emit('visits');
      return `core: ${row.id} is ${row.status}`;
    }
    if (event === 'new row') {
      const row = visitOf(state.rows.length, rnd.pick(STATUSES), rnd.next() * 4);
      state.rows.unshift(row);
      await app.core.emit('visits');
      return `core: new row ${row.id}`;
    }
    if (event === 'sent') {
      await app.core.emit('sent', rnd.pick(state.rows).id);
      return 'core: sent';
    }
    if (event === 'send-failed') {
      await app.core.emit('send-failed', rnd.pick(['offline', 'server_500', 'other_account']));
      return 'core: send-failed';
    }
    if (event === 'update') {
      app.core.state.update = '2.1.0';
      await app.core.emit('update', '2.1.0');
      return 'core: update';
    }
    if (event === 'expired') {
      await app.core.emit('expired', 1 + rnd.int(3));
      return 'core: expired';
    }
    if (event === 'session') {
      const signedIn = rnd.next() < 0.6;
      app.core.state.signedIn = signedIn;
      if (!signedIn) app.core.state.recording = null;
      await app.core.emit('session', signedIn);
      return `core: session ${signedIn}`;
    }
    if (event === 'record') {
      // A recording started or ended elsewhere (the other window, the tray).
      const s = app.core.state;
      if (s.recording) s.recording = null;
      else if (s.signedIn)
        s.recording = {
          since: await app.clock.now(),
          video: rnd.next() < 0.5,
          device: 'USB Headset',
          name: null,
          stats: {},
        };
      await app.clock.run(200);
      return `core: recording ${s.recording !== null}`;
    }
    if (event === 'waiting') {
      const s = app.core.state;
      s.waiting = s.waiting.length
        ? []
        : [
            {
              at: Math.floor(START / 1000),
              id: '000001778596200000-a0000001',
              name: 'Maya Ortiz',
              theirs: rnd.next() < 0.3,
              unowned: rnd.next() < 0.3,
            },
          ];
      await app.core.emit('visits');
      return `core: ${s.waiting.length} waiting`;
    }
    await app.core.emit(event);
    return `core: ${event}`;
  }
  if (kind === 'tick') {
    const ms = 200 * (1 + rnd.int(16));
    await app.clock.run(ms);
    return `clock: ${ms} ms`;
  }
  if (kind === 'storage') {
    const [key, value] = rnd.pick([
      ['mode', 'video'],
      ['mode', 'person'],
      ['signing', '1'],
      ['signing', '0'],
      ['mic', 'USB Headset'],
      ['mic', ''],
    ]);
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [key, value]);
    await app.settle();
    return `${name}: storage ${key}=${value}`;
  }
  if (kind === 'scroll') {
    const panes = await page.evaluate(() => document.querySelectorAll('#app .pane').length);
    if (panes === 0) return `${name}: no pane`;
    const i = rnd.int(panes);
    const where = rnd.next();
    // The scroll event comes with a frame, which a loaded machine may be
    // slow to draw: it is waited for, the list's own handler having run
    // before this one. A scroll that moves nothing has no event.
    const moved = await page.evaluate(
      ([i, where]) => {
        const pane = document.querySelectorAll('#app .pane')[i];
        const before = pane.scrollTop;
        window.__scrolled = new Promise((resolve) => pane.addEventListener('scroll', resolve, { once: true }));
        pane.scrollTop = where * (pane.scrollHeight - pane.clientHeight);
        return pane.scrollTop !== before;
      },
      [i, where],
    );
    if (moved) await Promise.race([page.evaluate(() => window.__scrolled.then(() => true)), giveUpAfter(10_000)]);
    await app.settle();
    return `${name}: scroll pane ${i} to ${where.toFixed(2)}`;
  }
  await page.keyboard.press(rnd.pick(['Control+r', 'Control+c']));
  await app.settle();
  return `${name}: keys`;
}

for (const seed of SEEDS) {
  test(`seed ${seed}: after every action both windows read as a fresh build`, async (t) => {
    const rnd = generator(seed);
    const state = { rows: clinic() };
    const byId = (id) => state.rows.find((row) => row.id === id);
    const app = await pages.open(t, {
      signedIn: true,
      storage: rnd.next() < 0.7 ? { welcomed: '1', micPrimed: '1', videoPrimed: '1' } : {},
      answers: {
        visits: (args, call, core) => (core.state.signedIn ? structuredClone(state.rows) : fails('signed_out')),
        patients: [...PATIENTS, ...BULK_PATIENTS],
        templates: [
          { id: 'tpl-1', name: 'Follow-up' },
          { id: 'tpl-2', name: 'Physical' },
        ],
        visit: ({ id }) => fullVisit(byId(id)),
        status: ({ id }) => byId(id)?.status ?? 'review',
        ask: {
          id: 'q-1',
          status: 'working',
          visits: [{ visitId: 'apt-v1', patient: 'Maya Ortiz', date: '2026-05-04' }],
        },
        ask_answer: {
          id: 'q-1',
          status: 'ready',
          claims: [
            {
              quote: 'It clicks on the stairs',
              visitId: 'apt-v2',
              patient: 'Samuel Okafor',
              date: '2026-05-04',
              start: 95,
              speaker: 'patient',
            },
          ],
        },
      },
    });
    const done = [];
    // A refresh of 2,000 rows may still be on its way between two answers
    // when the harness first finds both windows quiet: it is waited for,
    // never redrawn past.
    const check = async (step) => {
      await sleep(100);
      await app.settle();
      for (const name of ['main', 'ves']) {
        const { drawn, lost, moved } = await serialiseIn(app[name]);
        const history = `actions:\n${done.map((a, i) => `  ${i + 1}. ${a}`).join('\n')}`;
        for (const { where, live, fresh } of drawn) {
          if (live === fresh) continue;
          assert.fail(
            `seed ${seed}: ${name} ${where} differs from a fresh build after step ${step}\n` +
              `${history}\n${firstDifference(live, fresh)}`,
          );
        }
        if (lost) assert.fail(`seed ${seed}: in ${name} after step ${step}, ${lost}\n${history}`);
        if (moved.length > 0)
          assert.fail(`seed ${seed}: in ${name} after step ${step}, one more redraw: ${moved.join('; ')}\n${history}`);
      }
    };
    await check(0);
    for (let step = 1; step <= STEPS; step++) {
      done.push(await act(app, rnd, state));
      await check(step);
    }
  });
}
