// What a redraw costs the main window's page thread with a year of visits
// (2,000) and as many patients, in Chromium: script, style and layout of the
// task that redraws, as CPU time of that thread, the median of several
// rounds, printed beside its goal. A benchmark to read, not a test to pass:
//
//   TALLOWMERE_BUILD=$PWD/build/test node tests/pages/redraw_bench.mjs
//   (TALLOWMERE_ROUNDS=<n>, default 15)
import { test } from 'node:test';
import { START, pageSuite } from './harness/index.mjs';

const pages = pageSuite();
const ROUNDS = Number(process.env.TALLOWMERE_ROUNDS ?? 15);
const VISITS = 2000;
const PATIENTS = 2000;

const STATUSES = ['review', 'signed', 'signed', 'transcribing', 'failed'];
const FIRST = ['Maya', 'Samuel', 'Lena', 'Ann', 'Joanna', 'Ravi', 'Tom', 'Ines', 'Kofi', 'Hana'];
const LAST = ['Ortiz', 'Okafor', 'Fischer', 'Lee', 'Park', 'Shah', 'Reyes', 'Silva', 'Mensah', 'Sato'];
const nameOf = (i) => `${FIRST[i % 10]} ${LAST[Math.floor(i / 10) % 10]}-${i}`;

const patients = Array.from({ length: PATIENTS }, (_, i) => ({ id: `pat-${i}`, name: nameOf(i), dob: '1970-01-01' }));
// About eight visits a working day for a year, newest first.
const visits = Array.from({ length: VISITS }, (_, i) => ({
  id: `apt-${i}`,
  patient: nameOf(i % PATIENTS),
  patientId: `pat-${i % PATIENTS}`,
  status: STATUSES[i % STATUSES.length],
  createdAt: new Date(START - i * 3.3 * 3600_000).toISOString(),
}));

const note = (id) => ({
  id,
  patient: 'Maya Ortiz',
  status: 'review',
  note: 'BP 120/80, recheck in 2 weeks',
  transcript: 'Your pressure looks fine today.',
  checkNumbers: ['120'],
  hasAudio: true,
  consent: { method: 'verbal', at: new Date(START).toISOString() },
});

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

test('redraw figures', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: { welcomed: '1', micPrimed: '1', videoPrimed: '1' },
    answers: { visits, patients, visit: ({ id }) => note(id) },
  });
  const page = app.main;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const metrics = async () => {
    const { metrics: list } = await cdp.send('Performance.getMetrics');
    return Object.fromEntries(list.map((m) => [m.name, m.value]));
  };
  // The page thread's time for one task that changes something and redraws,
  // forced through style and layout before it ends. `action` runs in the
  // page with the runtime module and `arg`.
  const measure = async (action, arg) => {
    const before = await metrics();
    await page.evaluate(action, arg);
    const after = await metrics();
    return (after.TaskDuration - before.TaskDuration) * 1000;
  };
  const quietly = (action, arg) => measure(action, arg).then(() => app.settle());
  const laidOut = () => void document.body.offsetHeight;

  const cases = {
    'nothing changed': [],
    'one changed row': [],
    'a typed character (patient field)': [],
    'an opened visit': [],
    'the opened visit drawn': [],
    'a filter change (all to review)': [],
    'a filter change (review to all)': [],
    'a first draw after sign-in': [],
    'a typed character (Patients search)': [],
  };
  const goals = {
    'a filter change (all to review)': 100,
    'a filter change (review to all)': 100,
    'a first draw after sign-in': 100,
  };
  const typeOne = async ([id, round]) => {
    const field = document.getElementById(id);
    field.value = round % 2 ? field.value.slice(0, -1) : field.value + 'a';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    void document.body.offsetHeight;
  };
  const click = async (selector) => {
    document.querySelector(selector).click();
    void document.body.offsetHeight;
  };
  const rows = VISITS;
  for (let round = 0; round < ROUNDS; round++) {
    cases['nothing changed'].push(
      await measure(async () => {
        (await import('/runtime.js')).render();
        void document.body.offsetHeight;
      }),
    );
    cases['one changed row'].push(
      await measure(async () => {
        const { S, render } = await import('/runtime.js');
        S.visits[7] = { ...S.visits[7], status: S.visits[7].status === 'review' ? 'signed' : 'review' };
        render();
        void document.body.offsetHeight;
      }),
    );
    await page.focus('#patientName');
    cases['a typed character (patient field)'].push(await measure(typeOne, ['patientName', round]));
    cases['an opened visit'].push(
      await measure(click, `.list-pane [role=listitem]:nth-child(${2 + (round % 3)}) .item`),
    );
    // The note arrives in a task of its own.
    const before = await metrics();
    await app.settle();
    await page.evaluate(laidOut);
    cases['the opened visit drawn'].push(((await metrics()).TaskDuration - before.TaskDuration) * 1000);
    await quietly(async () => {
      const { S, render } = await import('/runtime.js');
      Object.assign(S, { flow: 'ready', visitId: null, visit: null });
      render();
    });

    cases['a filter change (all to review)'].push(await measure(click, '#filter-review'));
    cases['a filter change (review to all)'].push(await measure(click, '#filter-all'));
    await quietly(async () => {
      const { S, render } = await import('/runtime.js');
      S.signedIn = false;
      render();
    });
    cases['a first draw after sign-in'].push(
      await measure(async () => {
        const { S, render } = await import('/runtime.js');
        S.signedIn = true;
        render();
        void document.body.offsetHeight;
      }),
    );

    await quietly(async () => {
      const { S, render } = await import('/runtime.js');
      S.page = 'patients';
      render();
    });
    await page.focus('#patientSearch');
    cases['a typed character (Patients search)'].push(await measure(typeOne, ['patientSearch', round]));
    await quietly(async () => {
      const { S, render } = await import('/runtime.js');
      S.page = 'visits';
      S.query = '';
      render();
    });
  }
  console.log(
    `\n${rows} visit rows, ${PATIENTS} patients; page-thread CPU per redraw (script, style, layout), median of ${ROUNDS}:`,
  );
  for (const [name, list] of Object.entries(cases)) {
    const goal = goals[name] ?? 16;
    const figure = median(list);
    console.log(
      `  ${name.padEnd(40)} ${figure.toFixed(1).padStart(7)} ms   goal ≤ ${goal} ms   ${(figure / goal).toFixed(2)}× the goal`,
    );
  }
});
