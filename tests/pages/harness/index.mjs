// The page tests' harness: see README.md beside this file.
import { after } from 'node:test';
import { App, GENERIC_ERROR, LOCALE, START, TIME_ZONE, WINDOWS } from './app.mjs';
import { launchBrowser } from './browser.mjs';
import { startHost } from './host.mjs';

export { fails } from './answers.mjs';
export { demoMe, demoMics, sessionReport, visitId } from './defaults.mjs';
export { GENERIC_ERROR, LOCALE, START, TIME_ZONE, WINDOWS };

// One browser and one host per test file, started by the first open() and
// stopped when the file's tests are done; a fresh context per test.
export function pageSuite() {
  let shared = null;
  const started = () =>
    (shared ??= Promise.all([launchBrowser(), startHost()]).then(([browser, host]) => ({ browser, host })));
  after(async () => {
    if (!shared) return;
    const { browser, host } = await shared;
    await browser.close();
    await host.stop();
  });

  return {
    // Opens both windows for test `t` and waits until each has asked for the
    // session and settled. The test fails at its end on anything the pages
    // got wrong (see README.md).
    async open(t, options = {}) {
      const {
        mac = false,
        signedIn = false,
        session = {},
        answers = {},
        storage = {},
        pages = {},
        ready = 'session',
        timeZone = TIME_ZONE,
      } = options;
      const { browser, host } = await started();
      const context = await browser.newContext({
        locale: LOCALE,
        timezoneId: timeZone,
        viewport: WINDOWS.main.size,
        storageState: {
          cookies: [],
          origins: [
            {
              origin: new URL(host.url).origin,
              localStorage: Object.entries(storage).map(([name, value]) => ({ name, value: String(value) })),
            },
          ],
        },
      });
      const app = new App(t, host, context);
      t.after(() => app._close());

      Object.assign(app.core.state, { signedIn }, withRecording(session));
      for (const [cmd, answer] of Object.entries(answers))
        Array.isArray(answer) && answer.sequence ? app.core.answer(cmd, ...answer) : app.core.answer(cmd, answer);
      await app._open({
        mac,
        pages: { main: pages.main ?? WINDOWS.main.page, ves: pages.ves ?? WINDOWS.ves.page },
        ready,
      });
      return app;
    },
  };
}

// `recording: true`, or { elapsed (s), video, device, stats }, becomes the
// core's running recording at START.
function withRecording(session) {
  if (!('recording' in session)) return session;
  const r = session.recording;
  if (!r) return { ...session, recording: null };
  const {
    elapsed = 0,
    video = false,
    device = 'Built-in Audio Analog Stereo',
    name = null,
    stats = {},
  } = r === true ? {} : r;
  return { ...session, recording: { since: START - elapsed * 1000, video, device, name, stats } };
}

// A sequence of answers for `answers` in open(): the calls take them in
// order and the last one stays.
export function sequence(...answers) {
  return Object.assign(answers, { sequence: true });
}
