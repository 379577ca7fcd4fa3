// axe-core run in the harness's windows: what a screen reader, a keyboard
// or a low-vision user would meet there, as serious and critical findings.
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

// Runs in the page: every serious or critical finding, one per element, with
// the allowance (an index into `allowed`) that covers it, or -1.
async function inPage(allowed) {
  const grave = new Set(['serious', 'critical']);
  const root = getComputedStyle(document.documentElement);
  const token = (name) => root.getPropertyValue(name).trim().toLowerCase();
  const result = await window.axe.run(document, { resultTypes: ['violations'], elementRef: true, preload: false });
  const found = [];
  for (const v of result.violations) {
    for (const n of v.nodes) {
      const impact = n.impact ?? v.impact;
      if (!grave.has(impact)) continue;
      const data = [...n.any, ...n.all, ...n.none].map((c) => c.data).find((d) => d && d.fgColor) ?? {};
      const covers = (a) =>
        a.rule === v.id &&
        n.element.matches(a.selector) &&
        (!a.colours || (data.fgColor === token(a.colours[0]) && data.bgColor === token(a.colours[1])));
      found.push({
        rule: v.id,
        impact,
        target: n.target.join(' '),
        help: v.help,
        summary: n.failureSummary ?? '',
        allowance: allowed.findIndex(covers),
      });
    }
  }
  return found;
}

// Every serious or critical finding in one window, as
// { rule, impact, target, help, summary, allowance }. Leaves the window
// CHECK_HEIGHT tall (its width as it was) for the checks that follow.
export async function graveFindings(page, allowed = []) {
  await ensureAxe(page);
  const { width, height } = page.viewportSize();
  if (height !== CHECK_HEIGHT) await page.setViewportSize({ width, height: CHECK_HEIGHT });
  // No hover colour of wherever the last click left the pointer.
  await page.mouse.move(0, 0);
  return page.evaluate(inPage, allowed.map(({ rule, selector, colours }) => ({ rule, selector, colours })));
}

const describe = (f) =>
  `${f.window}: ${f.rule} (${f.impact}) on ${f.target}: ${f.help}\n      ${f.summary.replace(/\n/g, '\n      ')}`;

// Fails with every serious or critical finding of both windows in the state
// named `state` (listed in the message and as the error's `findings`), except
// those an allowance covers. An allowance is one rule
// on the elements one selector matches, and for contrast the one pair of
// colour tokens (foreground, background) the finding is about:
// { rule, selector, colours: ['--fg', '--bg'], why }. Returns the set of the
// allowances' indexes that covered a finding.
export async function assertAccessible(app, state, allowed = []) {
  const found = [];
  for (const [window, page] of Object.entries(app.windows))
    for (const finding of await graveFindings(page, allowed)) found.push({ window, ...finding });
  const left = found.filter((f) => f.allowance < 0);
  if (left.length) {
    const error = new Error(`${state}: ${left.length} serious or critical accessibility findings\n  ${left.map(describe).join('\n  ')}`);
    throw Object.assign(error, { findings: left });
  }
  return new Set(found.map((f) => f.allowance));
}
