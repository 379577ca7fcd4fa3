// Takes every view of both windows of the real application twice: once with
// WebKit compositing forced on (WEBKIT_FORCE_COMPOSITING_MODE, WebKit's own
// switch, which outranks the application's choice) and once as the
// application chooses on this display (without compositing where GL is
// software). The two sets of pictures must show the same pixels but for
// anti-aliasing; scripts/render-modes.sh compares them.
//
//   node modes.mjs --app BUILD/tallowmere --standin BUILD/.../tallowmere-standin --out FOLDER
//
// Writes FOLDER/<mode>/<view>.png and FOLDER/<mode>/mode.json (what drew:
// whether the web processes loaded a GL driver). Both runs ask for reduced
// motion and a steady caret, and hide the texts that follow the clock (row
// times, the recording clock), so that only the way of drawing differs.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { Driver, freePort, pause, start, startStandin, stopAll, until } from './driver.mjs';

const DEMO = { email: 'demo@tallowmere.example', password: 'tallowmere-demo' };

const { values: options } = parseArgs({
  options: { app: { type: 'string' }, standin: { type: 'string' }, out: { type: 'string' } },
});
for (const name of ['app', 'standin', 'out']) if (!options[name]) throw new Error(`--${name} is required`);

const MODES = { composited: { WEBKIT_FORCE_COMPOSITING_MODE: '1' }, chosen: {} };

// Texts that follow the clock: hidden, keeping their place, before each picture.
const LIVE = ['.when', '.timer', '#recTime'];

// The WebKit web processes below `pid` and whether each has a GL driver mapped.
function webProcesses(pid) {
  const found = [];
  const walk = (parent) => {
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      let stat;
      try {
        stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      } catch {
        continue;
      }
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) !== parent) continue;
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (name.startsWith('WebKitWebProces')) {
        const maps = readFileSync(`/proc/${entry}/maps`, 'utf8');
        found.push({ pid: Number(entry), gl: /dri\.so|gallium|swrast|libGLX_mesa/.test(maps) });
      }
      walk(Number(entry));
    }
  };
  walk(pid);
  return found;
}

async function picture(driver, folder, name) {
  await driver.run(
    `const live = [...document.querySelectorAll(${JSON.stringify(LIVE.join(','))})];` +
      "live.push(...[...document.querySelectorAll('p')].filter((p) => p.textContent.startsWith('Consent:')));" +
      "for (const el of live) el.style.visibility = 'hidden';" +
      'await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));' +
      // A pane's overlay scrollbar shows when its content changes and fades
      // out about a second later: each picture waits until it has gone, or
      // a picture would hold it or not as the timing fell.
      'await new Promise((r) => setTimeout(r, 2000)); return true;',
  );
  // What the display shows of the window, as the clinician sees it (the
  // driver's own screenshot of a composited view never came back here).
  const width = name.startsWith('popover') ? 380 : 980;
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tallowmere$']).toString().trim().split('\n');
  const id = ids.find((w) => execFileSync('xdotool', ['getwindowgeometry', w]).toString().includes(`Geometry: ${width}x`));
  execFileSync('import', ['-window', id, path.join(folder, `${name}.png`)]);
  console.log(`modes: ${path.basename(folder)}/${name}.png`);
}

// Clicks the button that reads `text` (for the few without an id).
const press = (driver, text) =>
  driver.run(`[...document.querySelectorAll('#app button')].find((b) => b.textContent === ${JSON.stringify(text)})?.click(); return true;`);

const shown = (css) => `return document.querySelector(${JSON.stringify(css)}) !== null;`;

// Without a window manager the display shows whatever window is on top: the
// pop-over, once shown, would cover part of every later picture of the main
// window. It goes off the screen instead, still open.
async function putAwayPopover(driver) {
  await driver.use('index.html');
  await driver.request('POST', `${driver.session}/window/rect`, { x: 1280, y: 32 });
}

async function showPopover(driver) {
  await driver.use('index.html');
  await driver.request('POST', `${driver.session}/window/rect`, { x: 880, y: 32, width: 380, height: 600 });
  await driver.waitFor('the pop-over in sight', "return document.visibilityState === 'visible';");
}

async function takeMode(mode, env) {
  const folder = path.join(options.out, mode);
  mkdirSync(folder, { recursive: true });
  const scratch = mkdtempSync(path.join(tmpdir(), `tallowmere-modes-${mode}-`));
  // Still frames and a steady caret; the app's data and storage fresh.
  mkdirSync(path.join(scratch, 'config/gtk-3.0'), { recursive: true });
  writeFileSync(path.join(scratch, 'config/gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\ngtk-cursor-blink=false\n');
  const driver = new Driver(`http://127.0.0.1:${await freePort()}`);
  try {
    const service = await startStandin(options.standin);
    const port = new URL(driver.base).port;
    const log = openSync(path.join(scratch, 'app.log'), 'w');
    const webdriver = start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      ...env,
      TALLOWMERE_SERVICE_URL: service,
      GIO_USE_VFS: 'local',
      NO_AT_BRIDGE: '1',
      XDG_CONFIG_HOME: path.join(scratch, 'config'),
      XDG_DATA_HOME: path.join(scratch, 'data'),
      XDG_CACHE_HOME: path.join(scratch, 'cache'),
    }, log);
    await until('the driver', () => fetch(`${driver.base}/status`).then((r) => r.ok, () => false));
    await driver.open(path.resolve(options.app));

    const main = () => driver.use('main.html');
    await main();
    await driver.waitFor('the sign-in form', shown('#signIn'));
    writeFileSync(path.join(folder, 'mode.json'), JSON.stringify({ mode, env, web: webProcesses(webdriver.pid) }, null, 2));
    await picture(driver, folder, 'main-signin');
    await driver.type('#email', DEMO.email);
    await driver.type('#password', DEMO.password);
    await driver.click('#signIn');
    await driver.waitFor('the welcome', shown('#welcomeGo'));
    await driver.waitFor('the visit list', "return document.querySelectorAll('.list-pane .item').length >= 2;");
    await picture(driver, folder, 'main-welcome');
    await driver.click('#welcomeGo');
    await driver.waitFor('the set-up', shown('#start'));
    await picture(driver, folder, 'main-ready');
    await showPopover(driver);
    await picture(driver, folder, 'popover-ready');
    await putAwayPopover(driver);

    await main();
    await driver.click('#patientsTab');
    await driver.waitFor('the patients', shown('.list-pane .item'));
    await picture(driver, folder, 'main-patients');
    await driver.click('.list-pane .item');
    await pause(500);
    await picture(driver, folder, 'main-patient');
    await driver.click('#askTab');
    await driver.waitFor('the ask page', shown('#askField'));
    await picture(driver, folder, 'main-ask');
    await driver.click('#settingsTab');
    await driver.waitFor('the settings', shown('#micCheck'));
    await picture(driver, folder, 'main-settings');

    await driver.click('#nav .item');
    await driver.waitFor('the visit list', shown('.list-pane .item'));
    await driver.click('.list-pane .item');
    await driver.waitFor('the note', shown('#note'));
    await picture(driver, folder, 'main-note');
    await press(driver, 'Transcript');
    await pause(300);
    await picture(driver, folder, 'main-transcript');

    await driver.click('#nav .item');
    await driver.click('#nav .primary');
    await driver.waitFor('the set-up', shown('#start'));
    await driver.click('#start');
    await driver.waitFor('the microphone primer', shown('#primerGo'));
    await picture(driver, folder, 'main-primer');
    await driver.click('#primerGo');
    await driver.waitFor('the recording', shown('#stop'));
    // The virtual microphone is silent: its card comes within seconds, and
    // each picture waits for it, or it would be in one run and not the other.
    await driver.waitFor('the silent-microphone card', shown('#captureStopped'));
    await picture(driver, folder, 'main-recording');
    await showPopover(driver);
    await driver.waitFor('the pop-over, recording', shown('#captureStopped'));
    await picture(driver, folder, 'popover-recording');
    await press(driver, 'Discard');
    await pause(300);
    await picture(driver, folder, 'popover-discard');
    await putAwayPopover(driver);

    await main();
    await driver.click('#stop');
    await driver.waitFor('the drafted note', shown('#note'));
    await picture(driver, folder, 'main-drafted');
    // The session lives in the keyring, which both runs share.
    await driver.click('#settingsTab');
    await driver.click('#signout');
    await driver.click('#confirm-signout');
    await driver.waitFor('signed out', shown('#signIn'));
  } catch (e) {
    console.error(readFileSync(path.join(scratch, 'app.log'), 'utf8'));
    throw e;
  } finally {
    await driver.close();
    stopAll();
    execFileSync('rm', ['-rf', scratch]);
  }
}

for (const [mode, env] of Object.entries(MODES)) await takeMode(mode, env);
