// The progress steps while the service transcribes a visit and writes its
// note, and the card for a visit that takes much longer than usual.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageSuite, START } from './harness/index.mjs';

const pages = pageSuite();

const TEN_MINUTES = 600_000;
const row = {
  id: 'apt-4',
  patient: 'Ann Lee',
  patientId: 'pat_1',
  status: 'transcribing',
  createdAt: new Date(START).toISOString(),
};
const steps = (page) => page.locator('#app .step').evaluateAll((all) => all.map((s) => [s.textContent, s.className]));

test('the steps follow the visit, and "taking longer" shows only past ten minutes', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: { welcomed: '1' },
    answers: { visits: [row], visit: { ...row, note: '', transcript: null }, status: 'transcribing' },
  });
  await app.main.locator('#app .list .item', { hasText: 'Ann Lee' }).click();
  await app.settle();
  assert.deepEqual(await steps(app.main), [
    ['✓Sending', 'step done'],
    ['Transcribing', 'step on'],
    ['Writing your note', 'step'],
  ]);
  assert.equal(await app.main.locator('#app img.face').first().getAttribute('src'), 'vessa/transcribing.svg');
  await app.shot('transcribing');

  app.core.answer('status', 'drafting');
  await app.clock.run(3000);
  assert.deepEqual(
    (await steps(app.main)).map(([, cls]) => cls),
    ['step done', 'step done', 'step on'],
  );
  assert.doesNotMatch(await app.main.locator('#app').innerText(), /taking longer/);
  await app.shot('writing');

  // Just short of ten minutes, a redraw shows no card; past them it does.
  await app.clock.jump(TEN_MINUTES - 4000);
  await app.core.emit('visits');
  await app.settle();
  assert.doesNotMatch(await app.main.locator('#app').innerText(), /taking longer/);
  await app.clock.jump(2000);
  await app.core.emit('visits');
  await app.settle();
  assert.match(
    await app.main.locator('#app').innerText(),
    /This is taking longer than usual\. Tallowmere keeps checking; your recording is safe on our server\./,
  );
  await app.shot('taking longer');

  app.core.forgetCalls();
  await app.main.getByRole('button', { name: 'Check now' }).click();
  await app.settle();
  assert.deepEqual(
    app.core.calls({ cmd: 'visit', window: 'main' }).map((c) => c.args),
    [{ id: 'apt-4' }],
  );
});

test('the sending step never shows the ten-minute card', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: { welcomed: '1', micPrimed: '1' },
    session: { recording: true },
  });
  await app.clock.run(200);
  app.core.hold('stop_recording');
  await app.main.click('#stop');
  await app.clock.jump(TEN_MINUTES * 2);
  await app.core.emit('visits');
  await app.settle();
  assert.equal(await app.main.locator('#app .step.on').innerText(), 'Sending');
  assert.doesNotMatch(await app.main.locator('#app').innerText(), /taking longer/);
});

test('the "taking longer" card shows when ten minutes pass, though nothing else redraws', async (t) => {
  const app = await pages.open(t, {
    signedIn: true,
    storage: { welcomed: '1' },
    answers: { visits: [row], visit: { ...row, note: '', transcript: null }, status: 'transcribing' },
  });
  await app.main.locator('#app .list .item', { hasText: 'Ann Lee' }).click();
  await app.settle();
  // The poll keeps finding the same status, which draws nothing.
  await app.clock.jump(TEN_MINUTES - 1000);
  assert.doesNotMatch(await app.main.locator('#app').innerText(), /taking longer/);
  await app.clock.jump(2000);
  assert.match(await app.main.locator('#app').innerText(), /This is taking longer than usual\./);
  await app.shot('taking longer, by the clock');
});
