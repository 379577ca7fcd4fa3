// axe-core run in the harness's windows: what a screen reader, a keyboard
// or a low-vision user would meet there, as moderate, serious and critical
// findings.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

// Tall enough that every pane shows all it holds: axe judges the contrast of
// text only where it can see what lies behind it.
const CHECK_HEIGHT = 2400;

// The page clock belongs to the test and stands still, and axe waits on
// timers between its rules: it gets the browser's own timers, so a check
// neither hangs nor moves the page's time.
const injection = `(function () {
  const { setTimeout, clearTimeout, setInterval, clearInterval } = window.__pwClock.builtins;
  ${axeSource}
}).call(window);`;

async function ensureAxe(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(injection);
}

// Runs in the page: every moderate, serious or critical finding, one per
// element. Moderate ones count too: a missing level-one heading or a heading
// that skips a level is what a screen reader's user navigates by.
async function inPage() {
  const counted = new Set(['moderate', 'serious', 'critical']);
  const result = await window.axe.run(document, { resultTypes: ['violations'], preload: false });
  const found = [];
  for (const v of result.violations) {
    for (const n of v.nodes) {
      const impact = n.impact ?? v.impact;
      if (!counted.has(impact)) continue;
      found.push({ rule: v.id, impact, target: n.target.join(' '), help: v.help, summary: n.failureSummary ?? '' });
    }
  }
  return found;
}

// Every moderate, serious or critical finding in one window, as
// { rule, impact, target, help, summary }. Leaves the window CHECK_HEIGHT
// tall (its width as it was) for the checks that follow.
export async function findings(page) {
  await ensureAxe(page);
  const { width, height } = page.viewportSize();
  if (height !== CHECK_HEIGHT) await page.setViewportSize({ width, height: CHECK_HEIGHT });
  // No hover colour of wherever the last click left the pointer.
  await page.mouse.move(0, 0);
  return page.evaluate(inPage);
}

const describe = (f) =>
  `${f.window}: ${f.rule} (${f.impact}) on ${f.target}: ${f.help}\n      ${f.summary.replace(/\n/g, '\n      ')}`;

// Fails with every finding of both windows in the state named `state`
// (listed in the message and as the error's `findings`). Nothing is excused:
// every text meets its contrast on every background it stands on.
export async function assertAccessible(app, state) {
  const found = [];
  for (const [window, page] of Object.entries(app.windows))
    for (const finding of await findings(page)) found.push({ window, ...finding });
  if (found.length) {
    const error = new Error(`${state}: ${found.length} accessibility findings\n  ${found.map(describe).join('\n  ')}`);
    throw Object.assign(error, { findings: found });
  }
}
