// One test's two windows: the main window and the pop-over as two pages of
// one browser context, over one stub core and one page clock.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { StubCore } from './core.mjs';
import { installPageCore, nextTask } from './page_script.mjs';
import { watchPage } from './watch.mjs';

export const START = Date.parse('2026-05-12T10:30:00-04:00'); // a Tuesday morning
export const TIME_ZONE = 'America/New_York';
export const LOCALE = 'en-US';
export const GENERIC_ERROR =
  'Something went wrong on this screen. Your recordings are safe. Try again, or reopen Tallowmere.';
export const WINDOWS = {
  main: { page: 'main.html', size: { width: 980, height: 680 } },
  ves: { page: 'index.html', size: { width: 380, height: 600 } },
};
const PLATFORMS = { mac: 'MacIntel', linux: 'Linux x86_64' };
const SETTLE_LIMIT_MS = 15000;
const CLOSING_GRACE_MS = 50;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const slug = (text) =>
  String(text)
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .slice(0, 150);

export class App {
  #t;
  #host;
  #problems = [];
  #genericAllowed = false;
  #inflight = { main: 0, ves: 0 };
  #storageOwed = { main: 0, ves: 0 }; // storage events each window has yet to get

  constructor(t, host, context) {
    this.#t = t;
    this.#host = host;
    this.context = context;
    this.core = new StubCore({
      commands: host.commands,
      emit: (event, payload) => this.#emit(event, payload),
      answerLater: (window, id, reply) =>
        this[window].evaluate(([i, r]) => window.__tmAnswer(i, r), [id, reply]).catch(() => {}),
      problem: (text) => this.#problems.push(text),
      settle: () => this.settle(),
    });
    this.clock = {
      // Runs the page clock forward, firing every timer on the way. A command
      // a timer invokes is answered at the page time it asked (held ones
      // excepted), as in the app.
      run: async (ms) => {
        await context.clock.runFor(ms);
        await this.settle();
      },
      // Jumps forward, firing each timer that fell due at most once.
      jump: async (ms) => {
        await context.clock.fastForward(ms);
        await this.settle();
      },
      now: () => this.main.evaluate(() => Date.now()),
    };
  }

  get windows() {
    return { main: this.main, ves: this.ves };
  }

  async _open({ mac, pages, ready }) {
    const { context } = this;
    const origin = this.#host.url;
    await context.exposeBinding('__tmCall', ({ page }, document, cmd, args, at) =>
      this.core.handle(this.#windowOf(page), document, cmd, args, at),
    );
    await context.exposeBinding('__tmReport', ({ page }, kind, text) => {
      const window = this.#windowOf(page);
      const other = window === 'main' ? 'ves' : 'main';
      if (kind === 'storage-write') return void (this.#storageOwed[other] += 1);
      if (kind === 'storage-event') return void (this.#storageOwed[window] -= 1);
      if (kind === 'generic' && this.#genericAllowed) return;
      this.#problems.push(
        `${this.#windowOf(page)}: ${kind === 'generic' ? 'the generic error line showed' : `policy: ${text}`}`,
      );
    });
    await context.clock.install({ time: START - 60_000 });
    await context.clock.pauseAt(START);
    await context.addInitScript(installPageCore, {
      platform: mac ? PLATFORMS.mac : PLATFORMS.linux,
      generic: GENERIC_ERROR.slice(0, 35),
    });

    for (const window of ['main', 'ves']) {
      const page = await context.newPage();
      await page.setViewportSize(WINDOWS[window].size);
      this[window] = page;
      watchPage(page, window, {
        origin,
        problem: (text) => this.#problems.push(text),
        pageErrorAllowed: () => this.#genericAllowed,
      });
      page.on('request', () => (this.#inflight[window] += 1));
      const done = () => (this.#inflight[window] -= 1);
      page.on('requestfinished', done);
      page.on('requestfailed', done);
      // A new document gets no event for a write made before it.
      page.on('framenavigated', (frame) => frame === page.mainFrame() && (this.#storageOwed[window] = 0));
    }
    await Promise.all(['main', 'ves'].map((w) => this[w].goto(new URL(pages[w], origin).href)));
    if (ready) await this.#waitForCall(ready);
    await this.settle();
  }

  async #waitForCall(cmd) {
    const deadline = Date.now() + SETTLE_LIMIT_MS;
    for (const window of ['main', 'ves']) {
      while (this.core.calls({ cmd, window }).length === 0) {
        if (Date.now() > deadline)
          throw new Error(
            `${window} never invoked "${cmd}" at start-up (did app.js load?)\n${this.#problems.join('\n')}`,
          );
        await pause(5);
      }
    }
  }

  #windowOf(page) {
    return page === this.ves ? 'ves' : 'main';
  }

  async #emit(event, payload) {
    const json = JSON.stringify(payload ?? null);
    for (const page of [this.main, this.ves])
      await page.evaluate(([e, p]) => window.__tallowmereEvent(e, JSON.parse(p)), [event, json]);
  }

  // Waits until both windows have taken in every answer, event and storage
  // change, made no new call, and load nothing; held calls stay held.
  async settle() {
    const deadline = Date.now() + SETTLE_LIMIT_MS;
    let quiet = 0;
    while (quiet < 2) {
      const seen = await Promise.all([this.main.evaluate(nextTask), this.ves.evaluate(nextTask)]);
      const busy = ['main', 'ves'].some((window, i) => {
        const page = seen[i];
        const core = this.core.counts(page.document);
        return (
          core.received < page.sent ||
          core.answered + core.held < core.received ||
          page.received < core.answered ||
          this.#inflight[window] > 0 ||
          this.#storageOwed[window] > 0
        );
      });
      quiet = busy ? 0 : quiet + 1;
      if (busy) {
        if (Date.now() > deadline) throw new Error('the pages never settled: a command or a load never ended');
        await pause(2);
      }
    }
  }

  // The test asks for the generic error line: it, and the uncaught error
  // behind it, do not fail the test.
  expectGenericError() {
    this.#genericAllowed = true;
  }

  // Everything that would fail the test so far, and forgets it.
  takeProblems() {
    return this.#problems.splice(0);
  }

  // With TALLOWMERE_SHOTS=<folder>: a PNG of each window, named after the
  // test file, the test and `name`.
  async shot(name) {
    const folder = process.env.TALLOWMERE_SHOTS;
    if (!folder) return;
    await mkdir(folder, { recursive: true });
    const file = slug(path.basename(process.argv[1] ?? 'pages', '.test.mjs'));
    for (const [window, page] of Object.entries(this.windows)) {
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(folder, `${file}--${slug(this.#t.name)}--${slug(name)}-${window}.png`) });
    }
  }

  async _close() {
    // Reports of what the pages did last may still be on their way.
    await this.settle().catch((e) => this.#problems.push(e.message));
    await pause(CLOSING_GRACE_MS);
    const problems = this.takeProblems();
    await this.context.close();
    if (problems.length) throw new Error(`the pages went wrong:\n  ${problems.join('\n  ')}`);
  }
}
