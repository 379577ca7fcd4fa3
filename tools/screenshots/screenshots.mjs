// Makes the README's two pictures from the real application: the development
// build driven through WebKitWebDriver, against the local service stand-in,
// on the display, keyring and PulseAudio (with its virtual microphone) that
// scripts/with-services.sh gives it. Run by scripts/screenshots.sh.
//
//   node screenshots.mjs --app BUILD/tallowmere --standin BUILD/.../tallowmere-standin --out FOLDER
//
// It signs in through the form, records a visit while synthetic speech plays
// into the virtual microphone, shows the pop-over by clicking the tray icon
// (a small tray host, trayer, stands in for the desktop's panel) and takes
// its picture while recording, then finishes the visit and takes the main
// window once the drafted note is open.
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { openSync, readFileSync } from 'node:fs';
import { writeFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { Driver, freePort, pause, start, startStandin, stopAll, until } from './driver.mjs';

const DEMO = { email: 'demo@tallowmere.example', password: 'tallowmere-demo' };
const PATIENT = 'Lena Fischer';
const SPEECH =
  'So the cough started about two weeks ago. It is worse at night, and I have not had a fever. ' +
  'Your blood pressure is one hundred and twenty eight over eighty two.';
const RECORD_MS = 9000;

const { values: options } = parseArgs({
  options: { app: { type: 'string' }, standin: { type: 'string' }, out: { type: 'string' } },
});
for (const name of ['app', 'standin', 'out']) if (!options[name]) throw new Error(`--${name} is required`);

const step = (what) => console.log(`screenshots: ${what}`);

// Plays the speech into the virtual microphone again and again until stopped.
function speak(wav) {
  let playing = true;
  (async () => {
    while (playing) {
      const player = start('paplay', ['--device=micfeed', '--latency-msec=30', wav]);
      await once(player, 'exit');
      await pause(300);
    }
  })();
  return () => (playing = false);
}

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

function geometry(window) {
  const text = xdotool('getwindowgeometry', '--shell', window);
  return Object.fromEntries(text.split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

// The application's windows by name, with their geometry.
function windows() {
  let ids = [];
  try {
    ids = xdotool('search', '--name', '^Tallowmere$').split('\n');
  } catch {
    // None yet.
  }
  return ids.map((id) => ({ id, ...geometry(id) }));
}

// Clicks the application's icon in the tray, as a clinician would. With no
// window manager the keyboard focus follows the pointer, and the pop-over
// would lose it the moment it shows: the focus is first given to the main
// window, as a desktop would have it.
async function clickTrayIcon() {
  const icon = await until('the tray icon', () => windows().find((w) => w.WIDTH >= 16 && w.WIDTH <= 64 && w.HEIGHT >= 16));
  const main = windows().find((w) => w.WIDTH === 980);
  if (main) xdotool('windowfocus', main.id);
  xdotool('mousemove', String(icon.X + Math.floor(icon.WIDTH / 2)), String(icon.Y + Math.floor(icon.HEIGHT / 2)), 'click', '1');
}

async function main() {
  const scratch = await mkdtemp(path.join(tmpdir(), 'tallowmere-shots-'));
  const driver = new Driver(`http://127.0.0.1:${await freePort()}`);
  try {
    const service = await startStandin(options.standin);
    start('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32',
      '--SetDockType', 'true', '--transparent', 'false', '--tint', '0xffe9a8']);
    const speech = path.join(scratch, 'speech.wav');
    execFileSync('espeak-ng', ['-v', 'en-us', '-s', '150', '-w', speech, SPEECH]);

    const port = new URL(driver.base).port;
    // The toolkit's warnings go to a log of their own, shown if this fails.
    const log = openSync(path.join(scratch, 'app.log'), 'w');
    start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { TALLOWMERE_SERVICE_URL: service, GIO_USE_VFS: 'local' }, log);
    await until('the driver', () => fetch(`${driver.base}/status`).then((r) => r.ok, () => false));
    await driver.open(path.resolve(options.app));

    step('signing in');
    await driver.use('main.html');
    await driver.waitFor('the sign-in form', "return document.querySelector('#signIn') !== null;");
    await driver.type('#email', DEMO.email);
    await driver.type('#password', DEMO.password);
    await driver.click('#signIn');
    await driver.waitFor('the welcome', "return document.querySelector('#welcomeGo') !== null;");
    await driver.click('#welcomeGo');

    step('setting up a visit');
    await driver.type('#patientName', PATIENT.split(' ')[0]);
    await driver.waitFor('the patient to pick', "return document.querySelector('.detail .list .item') !== null;");
    await driver.click('.detail .list .item');
    await driver.click('#start');
    await driver.waitFor('the microphone primer', "return document.querySelector('#primerGo') !== null;");
    await driver.click('#primerGo');
    await driver.waitFor('the recording', "return document.querySelector('#stop') !== null;");
    step('recording');
    const quiet = speak(speech);
    await pause(RECORD_MS);

    step('showing the pop-over from the tray');
    await clickTrayIcon();
    await driver.use('index.html');
    await driver.waitFor('the pop-over, recording', "return document.visibilityState === 'visible' && document.querySelector('#stop') !== null;");
    await driver.picture(path.join(options.out, 'pop-over-recording.png'));
    await clickTrayIcon();

    step('finishing the visit');
    await driver.use('main.html');
    await driver.click('#stop');
    quiet();
    await driver.waitFor('the drafted note', "return document.querySelector('#note') !== null;");
    // The list was read when the visit was sent and still calls it
    // transcribing; a look at the patients and back reads it again, and the
    // note is opened from it as a clinician would.
    step('opening the note from the visit list');
    await driver.click('#patientsTab');
    await driver.click('#nav .item');
    await driver.waitFor('the list read again', "return document.querySelector('.list-pane .item .chip')?.textContent === 'Note ready';");
    await driver.click('.list-pane .item');
    await driver.waitFor('the note', "return document.querySelector('#note') !== null;");
    await driver.picture(path.join(options.out, 'main-window-note.png'));
  } catch (e) {
    console.error(readFileSync(path.join(scratch, 'app.log'), 'utf8'));
    throw e;
  } finally {
    await driver.close();
    stopAll();
    await rm(scratch, { recursive: true, force: true });
  }
}

await main();
