// Accessibility: axe-core in both windows at every view the pages draw, with
// the cards and confirmations each view can hold. Any moderate, serious or
// critical finding fails, naming the window, the rule and the element:
// nothing is excused, every text is readable on what it stands on.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite, sequence, visitId, START } from './harness/index.mjs';
import { assertAccessible } from './support/axe.mjs';
import { joanna, openClinic, reviewVisit, showVisit } from './support/clinic.mjs';

const pages = pageSuite();

const primed = { welcomed: '1', micPrimed: '1' };
const own = {
  at: START / 1000 - 3600,
  id: visitId(START - 3600_000, 1),
  name: 'Bo Ode',
  theirs: false,
  unowned: false,
};
const ownerless = {
  at: START / 1000 - 1800,
  id: visitId(START - 1800_000, 2),
  name: null,
  theirs: false,
  unowned: true,
};
const theirs = { at: null, id: visitId(START - 900_000, 3), name: 'Cy Park', theirs: true, unowned: false };
const templates = [{ id: 'tpl_1', name: 'Follow-up' }];
const patients = [joanna, { id: 'pat-2', name: 'Joe Marsh' }];

const check = assertAccessible;

test('the check names what a screen reader or a low-vision reader would miss', async (t) => {
  const app = await pages.open(t, {
    pages: { main: '_fixtures/findings.html', ves: '_fixtures/tiny.html' },
    ready: null,
  });
  const error = await assertAccessible(app, 'fixture').then(
    () => null,
    (e) => e,
  );
  assert.ok(error?.findings, 'the fixture has findings');
  assert.deepEqual(error.findings.map((f) => `${f.window} ${f.rule} ${f.impact} ${f.target}`).sort(), [
    'main button-name critical #silent',
    // The error words' shade is dark enough for the page and for cards, not
    // for the butter band.
    'main color-contrast serious #errOnButter',
    'main heading-order moderate #skipped',
    'main label critical #unnamed',
    // A page with no heading and no landmarks, as the tiny fixture is.
    'ves landmark-one-main moderate html',
    'ves page-has-heading-one moderate html',
    'ves region moderate #state',
    'ves region moderate #ticks',
  ]);
});

async function click(app, selector) {
  await app.main.click(selector);
  await app.settle();
}

test('signed out: the sign-in form, and after a wrong password', async (t) => {
  const app = await pages.open(t, { answers: { sign_in: fails('signed_out') } });
  await check(app, 'sign-in');
  await app.main.fill('#email', 'ana@harbor.example');
  await app.main.fill('#password', 'not it');
  await click(app, '#signIn');
  await check(app, 'sign-in, wrong password');
});

test('signed out during a recording: the recording and the quit card above the sign-in form, then kept', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  await app.main.fill('#patientName', 'Ann Lee');
  await click(app, '#start');
  await app.clock.run(400);
  app.core.state.signedIn = false;
  await app.core.emit('session', false);
  await app.clock.run(400);
  await app.core.emit('confirm-quit');
  await check(app, 'signed out, still recording, quit card');
  await app.main.getByRole('button', { name: 'Keep recording' }).click();
  await click(app, '#keepRecording');
  await app.clock.run(400);
  await check(app, 'signed out, recording kept');
});

test('a first video visit: welcome, both primers, recording with its cards, sending and the unsent list', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: { mode: 'video' }, answers: { templates, patients } });
  await check(app, 'welcome');
  await click(app, '#welcomeGo');
  await check(app, 'set-up, video');
  await click(app, '#start');
  await check(app, 'microphone primer');
  await click(app, '#primerGo');
  await check(app, 'video primer');
  await click(app, '#primerGo');
  await app.clock.run(400);
  await check(app, 'recording a video visit');

  await app.core.emit('confirm-quit');
  await app.main.getByRole('button', { name: 'Discard', exact: true }).click();
  await app.settle();
  await check(app, 'recording, the confirm-quit card and the discard confirmation');

  app.core.state.recording.stats = { silentSecs: 5 };
  await app.clock.run(400);
  await check(app, 'recording, the capture-stopped card');

  const finish = app.core.hold('stop_recording');
  await click(app, '#stop');
  await finish.called;
  await check(app, 'sending');
  await finish.release(fails('offline'));
  await check(app, 'not sent yet');
});

test('the set-up with every card, with the macOS texts and their settings buttons', async (t) => {
  const app = await pages.open(t, {
    mac: true,
    signedIn: true,
    storage: { ...primed, videoPrimed: '1', mode: 'video' },
    session: { update: '2.4.0', expired: 2, unreadable: 1, diskEncrypted: false, waiting: [own] },
    answers: { templates, patients, start_recording: fails('screen_permission') },
  });
  await app.clock.run(2000);
  await click(app, 'button:has-text("← Back")');
  await check(app, 'set-up, every card');
  await click(app, '#consent-written');
  await app.main.fill('#patientName', 'jo');
  await app.settle();
  await click(app, '#start');
  await check(app, 'set-up, written consent, patients found, a start refused');
  await click(app, '.list .item:has-text("Joanna Pike")');
  await check(app, 'set-up, a patient chosen');
});

test("the unsent list: own, ownerless and another account's visits, one discard asked", async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { waiting: [own, ownerless, theirs] } });
  await app.clock.run(2000);
  await click(app, `#discard-${own.id}`);
  await check(app, 'unsent list');
});

test('the visit view: loading, working, failed, a note to check, copy and sign, the transcript, a signed note', async (t) => {
  const visits = [
    reviewVisit(),
    reviewVisit({
      id: 'apt-2',
      status: 'transcribing',
      note: '',
      transcript: null,
      patient: 'Joe Marsh',
      patientId: 'pat-2',
    }),
    reviewVisit({
      id: 'apt-3',
      status: 'failed',
      note: '',
      transcript: null,
      patient: 'Lena Ortiz',
      patientId: 'pat-3',
    }),
    reviewVisit({
      id: 'apt-4',
      status: 'signed',
      signedAt: '2026-05-12T14:40:00Z',
      patient: 'Ravi Shah',
      patientId: 'pat-4',
    }),
    // A status the pages don't know: a grey chip, also on the selected row.
    reviewVisit({ id: 'apt-5', status: 'archived', patient: 'Una Known', patientId: 'pat-5' }),
  ];
  const app = await openClinic(pages, t, { visits, patients, signing: true });
  await check(app, 'visit list and recent visits');

  const loading = app.core.hold('visit');
  await app.main.locator('.list-pane .item', { hasText: 'Joe Marsh' }).click();
  await loading.called;
  await check(app, 'visit loading');
  await loading.release();
  await check(app, 'visit transcribing');
  app.core.answer('status', 'drafting');
  await app.clock.jump(600_000);
  await check(app, 'visit drafting, taking longer than usual');

  await showVisit(app, visits[2]);
  await check(app, 'visit failed');

  await showVisit(app, visits[0]);
  await showVisit(app, visits[0], 'ves');
  await check(app, 'note in review, numbers flagged');
  await click(app, '#sign');
  await check(app, 'sign confirmation');
  await click(app, 'button[role="tab"]:has-text("Transcript")');
  await check(app, 'transcript');

  await showVisit(app, visits[3]);
  await check(app, 'signed note');

  await showVisit(app, visits[4]);
  await check(app, 'a note of unknown status, its row selected');
});

test('the Patients, Ask and Settings pages, a note to copy, the confirmations', async (t) => {
  const claim = {
    quote: 'It clicks when I take the stairs',
    visitId: 'apt-1',
    patient: 'Joanna Pike',
    date: '2026-05-04',
    start: 95,
    speaker: 'patient',
  };
  const app = await openClinic(pages, t, {
    visits: [reviewVisit()],
    patients,
    answers: {
      ask_latest: null,
      ask: sequence(
        {
          id: 'q-1',
          status: 'working',
          claims: [],
          visits: [{ visitId: 'apt-1', patient: 'Joanna Pike', date: '2026-05-04' }],
        },
        fails('offline'),
        { id: 'q-3', status: 'ready', claims: [] },
      ),
      ask_answer: { id: 'q-1', status: 'ready', claims: [claim] },
    },
  });
  await click(app, '#patientsTab');
  await check(app, 'patients');
  await click(app, '.list-pane .item:has-text("Joanna Pike")');
  await check(app, 'a patient chosen');
  await click(app, '.detail .item:has-text("Joanna Pike")');
  await check(app, "a patient's note to check and copy");
  await app.main.check('#checked');
  await click(app, '#copy');
  await check(app, "a patient's note copied");
  await click(app, 'button:has-text("← All their visits")');
  await app.main.fill('#patientSearch', 'zz');
  await app.settle();
  await check(app, 'no patient matches');

  await click(app, '#askTab');
  await check(app, 'ask, empty');
  await app.main.fill('#askField', 'Who mentioned knee pain?');
  await click(app, '#askButton');
  await check(app, 'ask, looking in visits');
  await app.clock.run(700);
  await check(app, 'ask, answered');
  await click(app, '#askButton');
  await check(app, 'ask, failed');
  await click(app, '#askButton');
  await check(app, 'ask, nothing found');

  await click(app, '#settingsTab');
  await check(app, 'settings');
  await click(app, '#signout');
  await check(app, 'settings, sign out asked');
  await click(app, '#delete');
  await check(app, 'settings, delete asked');
});

test("a kept edit: not saved yet, the other window's word of it, offered beside a changed note, refused for good", async (t) => {
  const visit = reviewVisit();
  const service = { taking: 'offline' };
  const app = await openClinic(pages, t, {
    visits: [visit],
    answers: {
      save_note: ({ note }) => {
        if (service.taking !== true) return fails(service.taking);
        visit.note = note;
        return null;
      },
    },
  });
  await showVisit(app, visit);
  await showVisit(app, visit, 'ves');
  await app.main.fill('#note', 'BP 118/76, recheck in 3 weeks');
  await app.clock.run(1500);
  await check(app, 'not saved yet, and the other window told');

  service.taking = true;
  visit.note = 'BP 120/80, recheck in 2 weeks. Seen with her daughter.';
  await app.clock.run(15_000);
  await check(app, 'a kept edit offered beside the changed note');

  service.taking = 'server_403';
  await click(app, '#keepEdit');
  await check(app, 'a kept edit refused for good');
});
