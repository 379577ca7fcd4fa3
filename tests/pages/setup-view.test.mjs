// The visit set-up: its cards in order, the choices it keeps, the patient
// field's matching and the consent e-mail.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fails, pageSuite, START, visitId } from './harness/index.mjs';

const pages = pageSuite();

const primed = { welcomed: '1', micPrimed: '1' };
const shows = (page) => page.locator('#app').innerText();
const waiting = (n) =>
  Array.from({ length: n }, (_, i) => ({
    at: START / 1000 - 60 * (i + 1),
    id: visitId(START - 60_000 * (i + 1), i),
    name: null,
    theirs: false,
    unowned: false,
  }));

test('every card, in order', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: { ...primed, mode: 'video' },
    session: { update: '2.4.0', expired: 2, unreadable: 1, diskEncrypted: false, waiting: waiting(2) },
    answers: { templates: [{ id: 'tpl_1', name: 'Follow-up' }] },
  });
  // Signed in with visits waiting, the window first shows the sending step
  // until the sending check finds nothing sending.
  await app.clock.run(2000);
  await app.main.getByRole('button', { name: '← Back' }).click();
  const order = await app.main.evaluate(() => {
    const stack = document.querySelector('#app .detail > .stack');
    return [...stack.children].map((el) => el.id || el.getAttribute('role') || el.className || el.tagName);
  });
  assert.deepEqual(order, [
    'face small',
    'status',
    'status',
    'alert',
    'card stack',
    'radiogroup',
    'band',
    'field',
    'card stack',
    'stack',
    'start',
    'small muted',
    'small muted',
    'small muted',
  ]);
  const words = await shows(app.main);
  for (const line of [
    'Tallowmere 2.4.0 is ready.',
    "2 recordings that couldn't be sent within 3 days were deleted from this computer",
    "Tallowmere can't unlock a waiting visit. Unlock your login keyring, then reopen Tallowmere.",
    "This computer's disk isn't encrypted. Turn on disk encryption so recordings and notes on it stay private.",
    '2 recordings are waiting to send.',
    "Records the call's sound and your microphone together. Headphones are fine.",
    'Ctrl+R starts and stops recording.',
  ])
    assert.ok(words.includes(line), line);
  assert.equal(await app.main.locator('#openSettings').count(), 0, 'no settings pane to open for the disk here');
  assert.equal(await app.main.locator('#template').count(), 1);
  await app.main.setViewportSize({ width: 980, height: 1500 });
  await app.shot('every card');
});

test('the locked warning', async (t) => {
  const cases = [
    {
      session: { unreadable: 1 },
      mac: false,
      words: "Tallowmere can't unlock a waiting visit. Unlock your login keyring, then reopen Tallowmere.",
    },
    {
      session: { unreadable: 3 },
      mac: true,
      words: "Tallowmere can't unlock 3 waiting visits. Unlock your Mac's keychain, then reopen Tallowmere.",
    },
    {
      session: { locked: true },
      mac: false,
      words: "Tallowmere can't unlock its keyring. Unlock your login keyring, then reopen Tallowmere.",
    },
    { session: { locked: false }, mac: false, words: null },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.session), async (t) => {
      const app = await pages.open(t, { signedIn: true, mac: c.mac, storage: primed, session: c.session });
      const card = app.main.locator('#app [role=alert]');
      if (c.words === null) return assert.equal(await card.count(), 0);
      assert.match(await card.innerText(), new RegExp(c.words.replace(/[.()]/g, '\\$&')));
      await app.main.click('#quitToUnlock');
      await app.settle();
      assert.equal(app.core.calls('quit_now').length, 1);
    });
  }
});

test('the macOS disk warning opens the FileVault pane', async (t) => {
  const app = await pages.open(t, { signedIn: true, mac: true, storage: primed, session: { diskEncrypted: false } });
  assert.match(await shows(app.main), /This Mac's disk isn't encrypted\. Turn on FileVault/);
  assert.match(await shows(app.main), /⌘R starts and stops recording\./);
  await app.main.click('#openSettings');
  await app.settle();
  assert.deepEqual(
    app.core.calls('open_privacy').map((c) => c.args),
    [{ what: 'disk' }],
  );
});

test('the update banner: Later hides it in this window only; a refused install says why', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { update: '2.4.0' } });
  app.core.once('install_update', fails('Finish and send the visit first, then update.'));
  await app.main.click('#installUpdate');
  await app.settle();
  assert.match(await shows(app.main), /Finish and send the visit first, then update\./);
  await app.main.getByRole('button', { name: 'Later' }).click();
  await app.core.emit('update', '2.5.0');
  assert.equal(await app.main.locator('#installUpdate').count(), 0);
  assert.match(await shows(app.ves), /Tallowmere 2\.5\.0 is ready\./);
});

test('the kind of visit and the template are kept in storage, shared by both windows', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: { ...primed, template: 'tpl_gone' },
    answers: {
      templates: [
        { id: 'tpl_1', name: 'Follow-up' },
        { id: 'tpl_2', name: 'Annual' },
      ],
    },
  });
  assert.equal(await app.main.inputValue('#template'), '', 'a template that no longer exists shows the default note');
  assert.equal(await app.main.getAttribute('#modeInPerson', 'aria-checked'), 'true');
  await app.main.click('#modeVideo');
  await app.main.selectOption('#template', 'tpl_2');
  await app.settle();
  assert.deepEqual(await app.main.evaluate(() => [localStorage.getItem('mode'), localStorage.getItem('template')]), [
    'video',
    'tpl_2',
  ]);
  assert.equal(await app.ves.getAttribute('#modeVideo', 'aria-checked'), 'true');
  assert.match(await shows(app.ves), /Records the call's sound/);
  await app.main.selectOption('#template', '');
  assert.equal(await app.main.evaluate(() => localStorage.getItem('template')), '');
});

test('patients match by any part of the name, at most five, in list order', async (t) => {
  const names = ['Ann Lee', 'Bob Stone', 'Dana Park', 'JOANNA Fry', 'Hannah Moss', 'Ian Banks', 'Diane Annan'];
  const patients = names.map((name, i) => ({ id: `pat_${i}`, name, dob: i === 0 ? '1980-02-03' : null }));
  const app = await pages.open(t, { signedIn: true, storage: primed, answers: { patients } });
  await app.ves.fill('#patientName', 'AN');
  const listed = await app.ves.locator('#app .list .item .name').allInnerTexts();
  assert.deepEqual(listed, ['Ann Lee', 'Dana Park', 'JOANNA Fry', 'Hannah Moss', 'Ian Banks']);
  assert.match(await shows(app.ves), /Born 1980-02-03/);
  assert.match(await shows(app.ves), /Pick from the list, or "AN" is added as a new patient\./);
  assert.equal(await app.ves.evaluate(() => document.activeElement.id), 'patientName');

  await app.ves.fill('#patientName', '   ');
  assert.equal(await app.ves.locator('#app .list .item').count(), 0);
  assert.match(await shows(app.ves), /Leave empty to add this visit as “Unnamed” with today's date and time\./);

  await app.ves.fill('#patientName', 'hann');
  await app.ves.locator('#app .list .item').first().click();
  assert.match(await app.ves.locator('#app .card.row').innerText(), /Hannah Moss/);
  await app.ves.click('#changePatient');
  assert.equal(await app.ves.inputValue('#patientName'), '');
});

test('written consent offers the consent form by e-mail to the clinician', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed });
  assert.equal(await app.main.locator('#emailConsent').count(), 0);
  await app.main.click('#consent-written');
  assert.match(await shows(app.main), /We don't offer business associate agreements yet/);
  await app.main.click('#emailConsent');
  await app.settle();
  const [link] = app.core.calls('open_link').map((c) => c.args.url);
  assert.match(link, /^mailto:ana\.reyes%40harbor\.example\?subject=/);
  assert.match(decodeURIComponent(link), /Dr\. Ana Reyes/);

  // A refused link says so.
  app.core.once('open_link', fails('bad_link'));
  await app.main.click('#emailConsent');
  await app.settle();
  assert.match(await shows(app.main), /That link can't be opened from Tallowmere\./);

  await app.main.click('#consent-verbal');
  assert.equal(await app.main.locator('#emailConsent').count(), 0);
});

test('the waiting card sends now, or shows the list', async (t) => {
  const app = await pages.open(t, { signedIn: true, storage: primed, session: { waiting: waiting(1) } });
  await app.clock.run(2000); // the sending check finds nothing sending
  await app.main.getByRole('button', { name: '← Back' }).click();
  assert.match(await shows(app.main), /1 recording is waiting to send\./);
  await app.main.getByRole('button', { name: 'See them' }).click();
  assert.match(await shows(app.main), /Not sent yet/);
  await app.main.getByRole('button', { name: '← Back' }).click();
  app.core.answer('visit', { id: 'apt-1', status: 'transcribing' });
  await app.main.click('#sendWaiting');
  await app.settle();
  assert.deepEqual(
    app.core.commands({ window: 'main' }).filter((c) => c === 'send_unsent' || c === 'visit'),
    ['send_unsent', 'visit'],
  );
});
