// The vocabulary and the consent template as files of the page folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { SITE } from '../../dist/site.mjs';

const dist = new URL('../../dist/', import.meta.url);
const bytes = (name) => readFileSync(new URL(name, dist));
const W = JSON.parse(bytes('strings.json').toString('utf8'));
const isNote = (key) => key.startsWith('_');

test('the vocabulary keeps its keys in order', () => {
  assert.deepEqual(
    Object.keys(W).filter((k) => !isNote(k)),
    [
      'visit',
      'visits',
      'newVisit',
      'startVisit',
      'finishVisit',
      'patientField',
      'status',
      'filters',
      'consent',
      'welcome',
      'micPrimer',
      'emptyTitle',
      'tasks',
      'baa',
      'forgotPassword',
      'connect',
      'ask',
      'captureStopped',
      'captureStoppedHelp',
      'switchMic',
      'noAudio',
      'sealed',
      'sinceLastVisit',
    ],
  );
  assert.deepEqual(Object.keys(W.status), ['recording', 'transcribing', 'drafting', 'review', 'signed', 'failed']);
  assert.deepEqual(Object.keys(W.consent), ['verbal', 'written', 'saved']);
  assert.deepEqual(Object.keys(W.tasks), ['title', 'keep', 'notOne', 'done', 'none', 'promise']);
  assert.deepEqual(Object.keys(W.ask), [
    'title',
    'prompt',
    'button',
    'examples',
    'working',
    'nothing',
    'error',
    'busy',
    'limit',
    'privacy',
    'speakers',
  ]);
  assert.deepEqual(W.filters, ['All', 'Note ready', 'Writing', 'Signed', 'Needs attention']);
  assert.deepEqual(W.ask.speakers, ['said by the clinician', 'said by the patient', 'said by someone else']);
});

test('the vocabulary holds only texts, with straight apostrophes and no ellipsis character', () => {
  const texts = [];
  const walk = (value, path) => {
    if (typeof value === 'string') return texts.push([path, value]);
    assert.ok(value !== null && typeof value === 'object', `${path} is neither a text, a list nor an object`);
    for (const [key, inner] of Object.entries(value)) walk(inner, `${path}.${key}`);
  };
  for (const [key, value] of Object.entries(W)) if (!isNote(key)) walk(value, key);
  for (const [path, text] of texts) {
    assert.ok(text.trim() !== '' && text === text.trim(), path);
    assert.doesNotMatch(text, /[\u2018\u2019\u201C\u201D\u2026]/, path);
  }
  assert.equal(W.ask.working, 'Looking through your visits...');
});

test('the build notes: a text on the role of the file and a list of retired words', () => {
  assert.deepEqual(Object.keys(W).filter(isNote), ['_note', '_retired']);
  assert.equal(typeof W._note, 'string');
  assert.ok(Array.isArray(W._retired) && W._retired.length > 0);
  for (const word of W._retired) assert.match(word, /^[A-Za-z]+(?: [A-Za-z]+)*$/, word);
});

const template = bytes('consent.md');
const text = template.toString('utf8');

test('the consent template is UTF-8 with line feeds, ending with one', () => {
  assert.ok(Buffer.from(text, 'utf8').equals(template), 'not valid UTF-8');
  assert.ok(!text.includes('\r'));
  assert.ok(text.endsWith('.*\n') && !text.endsWith('\n\n'));
  assert.doesNotMatch(text, /\n\n\n/);
  assert.doesNotMatch(text, /[\u2018\u2019\u201C\u201D]/);
  assert.doesNotMatch(text, /[ \t]\n/);
});

test('the consent template has its title and sections in order, the e-mail last', () => {
  const headings = text.split('\n').filter((line) => line.startsWith('#'));
  assert.deepEqual(headings, [
    '# Recording consent form and email',
    '## Rules for using it',
    '## The form',
    '## Email the clinician can send (or send to themselves to print)',
  ]);
  const marker = '## Email the clinician can send';
  assert.equal(text.indexOf(marker), text.lastIndexOf(marker));
  const rules = text.slice(text.indexOf('## Rules'), text.indexOf('## The form'));
  assert.deepEqual(
    [...rules.matchAll(/^- \*\*(.+?)\*\*/gm)].map((m) => m[1]),
    [
      'No real patients yet.',
      'All-party consent states.',
      'Minors and representatives.',
      'Written plus spoken.',
      "Keep the signed form with the clinic's records.",
    ],
  );
});

test('the printable form: lead-ins, blanks of 12 after date labels and 22 after the others, tick boxes', () => {
  const form = text.slice(text.indexOf('## The form'), text.indexOf('## Email'));
  assert.deepEqual(
    [...form.matchAll(/^\*\*(.+?)\*\*/gm)].map((m) => m[1]),
    [
      'Consent to record your visit',
      'What is recorded and why.',
      'How the note is written.',
      'How long the recording is kept.',
      'Your choice.',
      'Others in the room.',
    ],
  );
  const blanks = [...form.matchAll(/([A-Za-z ,]+:) (_+)/g)].map((m) => [m[1].trim(), m[2].length]);
  assert.deepEqual(blanks, [
    ['Patient name:', 22],
    ['Date of birth:', 12],
    ['Clinician:', 22],
    ['Clinic:', 22],
    ['Signature:', 22],
    ['Date:', 12],
    ['If signing for the patient, name and relationship:', 22],
  ]);
  // Two fields on one line stand two spaces apart.
  assert.match(form, /^Patient name: _{22} {2}Date of birth: _{12}$/m);
  assert.match(form, /^Clinician: _{22} {2}Clinic: _{22}$/m);
  assert.match(form, /^Signature: _{22} {2}Date: _{12}$/m);
  const ticks = form.split('\n').filter((line) => line.startsWith('\u2610 '));
  assert.deepEqual(ticks, [
    '\u2610 I agree to have my visits with this clinician recorded for writing my notes, until I withdraw this consent.',
    '\u2610 This visit only.',
  ]);
  assert.ok(form.includes(`${SITE}/privacy`));
});

test('the e-mail section stands word for word, the form address on the web host', () => {
  const section = text.slice(text.indexOf('## Email the clinician can send'));
  assert.equal(
    section,
    [
      '## Email the clinician can send (or send to themselves to print)',
      '',
      'Subject: Recording your visit: consent form',
      '',
      'Hi [patient first name],',
      '',
      "At your visit on [date], I'd like to use Tallowmere, a documentation tool that records our conversation so I " +
        'can write your notes accurately. I review and sign every note myself. The recording is deleted as soon as ' +
        "it's turned into text, and it's never used to train AI.",
      '',
      `The consent form is here: ${SITE}/consent-form . You can print and sign it, or sign it at the visit. ` +
        "Saying no is completely fine and won't change your care.",
      '',
      '[Clinician name]',
      '[Clinic name and phone]',
      '',
      "*Don't include anything about the patient's health in this email.*",
      '',
    ].join('\n'),
  );
});
