// The harness itself: what page tests rely on it to catch and control.
import assert from 'node:assert/strict';
import { mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fails, pageSuite, START } from './harness/index.mjs';

const pages = pageSuite();
const tiny = { pages: { main: '_fixtures/tiny.html', ves: '_fixtures/tiny.html' } };
const text = (page, id) => page.locator(`#${id}`).textContent();

test('a fixture page gets the app policy, which refuses inline script and style, and each refusal fails the test', async (t) => {
  const app = await pages.open(t, {
    pages: { main: '_fixtures/policy.html', ves: '_fixtures/tiny.html' },
    ready: null,
  });
  const served = await app.main.request.get(new URL('main.html', app.main.url()).href);
  const appPolicy = served.headers()['content-security-policy'];
  assert.match(appPolicy, /^default-src 'self'; style-src 'self'; .*; script-src 'self'/);
  const fixture = await app.main.request.get(app.main.url());
  assert.equal(fixture.headers()['content-security-policy'], appPolicy);
  assert.equal(fixture.headers()['x-content-type-options'], 'nosniff');

  const seen = await app.main.evaluate(() => {
    const color = (id) => getComputedStyle(document.getElementById(id)).color;
    return {
      inline: window.inlineRan ?? false,
      module: window.moduleRan,
      styled: color('styled'),
      attributed: color('attributed'),
      scripted: color('scripted'),
      weight: getComputedStyle(document.getElementById('scripted')).fontWeight,
    };
  });
  assert.deepEqual(seen, {
    inline: false,
    module: 'imported',
    styled: 'rgb(0, 0, 0)',
    attributed: 'rgb(0, 0, 0)',
    scripted: 'rgb(0, 0, 0)',
    weight: '700',
  });
  const refused = app.takeProblems().filter((p) => p.startsWith('main: policy:'));
  for (const directive of ['script-src-elem', 'style-src-elem', 'style-src-attr'])
    assert.ok(
      refused.some((p) => p.includes(directive)),
      `${directive} refusal reported in ${refused.join(' | ')}`,
    );
});

test('the stub core answers like the shell: bare error strings, sequences, and every call recorded with passwords masked', async (t) => {
  const app = await pages.open(t, { ...tiny, signedIn: true });
  app.core.answer('status', 'transcribing', 'drafting', 'review');
  app.core.once('me', fails('offline'));
  const run = (page) =>
    page.evaluate(async () => {
      const settle = (p) =>
        p.then(
          (ok) => ({ ok }),
          (error) => ({ error, type: typeof error }),
        );
      const out = [];
      for (let i = 0; i < 4; i++) out.push(await settle(window.core.invoke('status', { id: 'apt-1' })));
      out.push(await settle(window.core.invoke('me')));
      out.push(await settle(window.core.invoke('me')));
      out.push(await settle(window.core.invoke('sign_in', { email: 'a@b.example', password: 'hunter2' })));
      return out;
    });
  assert.deepEqual(await run(app.main), [
    { ok: 'transcribing' },
    { ok: 'drafting' },
    { ok: 'review' },
    { ok: 'review' },
    { error: 'offline', type: 'string' },
    { ok: { name: 'Dr. Ana Reyes', email: 'ana.reyes@harbor.example', clinic: 'Harbor Family Clinic' } },
    { ok: null },
  ]);
  await app.ves.evaluate(() => window.core.invoke('open_main'));

  assert.deepEqual(app.core.commands({ window: 'ves' }), ['session', 'open_main']);
  assert.deepEqual(
    app.core.calls('sign_in').map((c) => c.args),
    [{ email: 'a@b.example', password: '••••••' }],
  );
  assert.equal(app.core.calls('session')[0].at, START);

  // What a page must never do reaches it as the shell's refusal and fails the test.
  const refused = await app.main.evaluate(() =>
    Promise.all([
      window.core.invoke('no_such_command').catch((e) => e),
      window.core.invoke('stop_recording', {}).catch((e) => e),
    ]),
  );
  assert.deepEqual(refused, [
    'command no_such_command not found',
    'invalid args for command `stop_recording`: missing required key `sendNow`',
  ]);
  assert.equal(app.takeProblems().length, 2);
});

test('a held answer reaches the page only when released, and events reach both windows', async (t) => {
  const app = await pages.open(t, { ...tiny, signedIn: true });
  const gate = app.core.hold('visits');
  await app.main.evaluate(() => {
    window.core.invoke('visits').then((rows) => (window.rows = rows));
  });
  const call = await gate.called;
  assert.equal(call.window, 'main');
  await app.settle();
  assert.equal(await app.main.evaluate(() => window.rows), undefined);
  await gate.release([{ id: 'apt-9', status: 'review' }]);
  assert.deepEqual(await app.main.evaluate(() => window.rows), [{ id: 'apt-9', status: 'review' }]);

  await app.core.emit('visits');
  for (const page of [app.main, app.ves]) assert.equal(await text(page, 'events'), 'visits null\n');
});

test('the stub keeps the session and recording reports in step with what the pages did', async (t) => {
  const app = await pages.open(t, { ...tiny, session: { recording: { elapsed: 65, video: true } } });
  const ask = (page, cmd, args) =>
    page.evaluate(([c, a]) => window.core.invoke(c, a).catch((e) => `failed: ${e}`), [cmd, args]);
  assert.equal((await ask(app.ves, 'session')).recording, true);
  await app.clock.run(2000);
  assert.deepEqual(
    (({ recording, elapsed, video }) => ({ recording, elapsed, video }))(await ask(app.main, 'rec_stats')),
    { recording: true, elapsed: 67, video: true },
  );
  assert.equal(await ask(app.main, 'visits'), 'failed: signed_out');

  await ask(app.main, 'sign_in', { email: 'ana@harbor.example', password: 'pw' });
  assert.equal(await ask(app.ves, 'stop_recording', { sendNow: true }), 'apt-1');
  for (const page of [app.main, app.ves])
    assert.equal(await text(page, 'events'), 'session true\nrecording false\nsending null\nvisits null\n');
  const report = await ask(app.main, 'session');
  assert.deepEqual([report.signedIn, report.recording, report.lastSent, report.waiting], [true, false, 'apt-1', []]);
  assert.deepEqual(await ask(app.main, 'rec_stats'), { recording: false });
  assert.equal(await ask(app.main, 'stop_recording', { sendNow: false }), 'failed: not_recording');

  // A visit left waiting is another account's: sending it stops there.
  await ask(app.main, 'start_recording', { video: false, consent: 'verbal', patientName: 'Lee' });
  assert.equal(await ask(app.main, 'stop_recording', { sendNow: false }), '');
  app.core.state.waiting[0].theirs = true;
  assert.equal(await ask(app.ves, 'send_unsent'), 'failed: other_account');
  assert.equal((await ask(app.ves, 'session')).waiting[0].name, 'Lee');
});

test('the page clock moves only when the test moves it, for both windows, and answers arrive when asked', async (t) => {
  const app = await pages.open(t, {
    pages: { main: '_fixtures/tiny.html?poll', ves: '_fixtures/tiny.html' },
    answers: { status: 'transcribing' },
  });
  assert.equal(await text(app.main, 'state'), 'signed out');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await text(app.main, 'ticks'), '0');
  await app.clock.run(1000);
  assert.deepEqual([await text(app.main, 'ticks'), await text(app.ves, 'ticks')], ['5', '5']);
  assert.equal(await app.clock.now(), START + 1000);
  const local = await app.ves.evaluate(() =>
    new Date().toLocaleString(undefined, { timeStyle: 'short', dateStyle: 'medium' }),
  );
  assert.equal(local, 'May 12, 2026, 10:30 AM');

  // 3 s, then 4.5 s and 6.75 s after each answer: no answer comes late.
  await app.clock.run(13250);
  assert.deepEqual(
    app.core.calls('status').map((c) => c.at - START),
    [3000, 7500, 14250],
  );
  assert.equal(await text(app.main, 'polls'), '3000 7500 14250');
  // A held answer does not stop the clock; it arrives when released.
  const gate = app.core.hold('status');
  await app.clock.run(10125);
  assert.equal((await gate.called).at - START, 24375);
  await app.clock.run(5000);
  assert.equal(await text(app.main, 'ticks'), String((29375 / 200) | 0));
  await gate.release();
  assert.equal(await text(app.main, 'polls'), '3000 7500 14250 29375');

  await app.clock.jump(60_000);
  assert.equal(await text(app.main, 'ticks'), String(((29375 / 200) | 0) + 1));
});

test('both windows share local storage, and a change in one has reached the other once the pages settle', async (t) => {
  const app = await pages.open(t, { ...tiny, storage: { mode: 'video' } });
  assert.equal(await app.ves.evaluate(() => localStorage.getItem('mode')), 'video');
  await app.main.evaluate(() => localStorage.setItem('mode', 'person'));
  await app.settle();
  assert.equal(await text(app.ves, 'said'), 'mode=person');
  await app.ves.evaluate(() => localStorage.removeItem('mode'));
  await app.settle();
  assert.equal(await text(app.main, 'said'), 'mode=null');
});

test('a page error, the generic line or a file the pages lack fails the test unless asked for', async (t) => {
  const shots = await mkdtemp(path.join(tmpdir(), 'shots-'));
  t.after(() => rm(shots, { recursive: true, force: true }));
  const app = await pages.open(t, { ...tiny, mac: true });
  assert.equal(await app.main.evaluate(() => navigator.platform), 'MacIntel');

  const generic = 'Something went wrong on this screen. Your recordings are safe. Try again, or reopen Tallowmere.';
  const showGeneric = (page) =>
    page.evaluate((line) => {
      const p = document.createElement('p');
      p.textContent = line;
      document.body.append(p);
      setTimeout(() => p.remove(), 100);
    }, generic);
  await showGeneric(app.main);
  await app.clock.run(200);
  await app.ves.evaluate(() =>
    setTimeout(() => {
      throw new Error('boom');
    }, 0),
  );
  await app.clock.run(100);
  const refused = app.ves.waitForEvent('requestfailed');
  await app.ves.goto(new URL('missing_style.html', app.ves.url()).href);
  await refused;
  const problems = app.takeProblems();
  for (const expected of [
    /^main: the generic error line showed$/,
    /^ves: uncaught Error: boom$/,
    /^ves: \/_fixtures\/nowhere.css did not load/,
    /^ves: console error: Refused to apply style .*nowhere.css.*MIME type \('text\/html'\)/,
  ])
    assert.ok(
      problems.some((p) => expected.test(p)),
      `${expected} in ${problems.join(' | ')}`,
    );

  app.expectGenericError();
  await showGeneric(app.main);
  await app.main.evaluate(() =>
    setTimeout(() => {
      throw new Error('asked for');
    }, 0),
  );
  await app.clock.run(200);
  assert.deepEqual(app.takeProblems(), []);

  process.env.TALLOWMERE_SHOTS = shots;
  try {
    await app.shot('both windows');
  } finally {
    delete process.env.TALLOWMERE_SHOTS;
  }
  assert.deepEqual((await readdir(shots)).sort(), [
    'harness--a-page-error-the-generic-line-or-a-file-the-pages-lack-fails-the-test-unless-asked-for--both-windows-main.png',
    'harness--a-page-error-the-generic-line-or-a-file-the-pages-lack-fails-the-test-unless-asked-for--both-windows-ves.png',
  ]);
});
