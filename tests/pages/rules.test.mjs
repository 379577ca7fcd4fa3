// The shared rules, imported from the page folder as the pages import them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  unsaidNumbers,
  statusOf,
  working,
  retryable,
  say,
  clock,
  byDay,
  filters,
  filterVisits,
  consentEmail,
  CAPTURE_SILENT_SECS,
  captureStopped,
} from '../../dist/rules.mjs';
import { SITE, SUPPORT_EMAIL } from '../../dist/site.mjs';

// Day labels depend on the zone; this one has both kinds of clock change.
process.env.TZ = 'America/New_York';

const dist = new URL('../../dist/', import.meta.url);
const W = JSON.parse(readFileSync(new URL('strings.json', dist), 'utf8'));
const consentTemplate = readFileSync(new URL('consent.md', dist), 'utf8');

test('unsaidNumbers keeps the flagged numbers of the note, each occurrence, in order', () => {
  const cases = [
    // note, flagged, expected
    ['Take 07 tablets, then 7.0 mg', ['7'], ['7', '7']],
    ['Take 07 tablets, then 7.0 mg', [], []],
    ['Take 07 tablets', ['07'], []], // compared as written back, not as typed
    ['2.50 mg, 00.5 ml, 7.0 kg', ['2.5', '0.5', '7'], ['2.5', '0.5', '7']],
    ['7, 7 and 7', ['7'], ['7', '7', '7']],
    ['1,000 steps', ['1', '0'], ['1', '0']],
    ['-5 degrees', ['5'], ['5']],
    ['version 1.2.3', ['1.2', '3'], ['1.2', '3']],
    ['ends with 5.', ['5'], ['5']],
    ['.5 ml', ['5'], ['5']],
    ['1000000000000000000000 cells', ['1e+21'], ['1e+21']],
    ['1000000000000000000000 cells', ['1000000000000000000000'], []],
    ['999999999999999999999 is the nearest double to 1e21', ['1e+21'], ['1e+21']],
    ['100000000000000000000 is still plain', ['100000000000000000000'], ['100000000000000000000']],
    ['12345678901234567891 rounds', ['12345678901234567000'], ['12345678901234567000']],
    ['٣ and ３ are not ASCII digits', ['3'], []],
    ['7 mg', [7], []], // texts are compared, not numbers
    ['', ['7'], []],
  ];
  for (const [note, flagged, expected] of cases)
    assert.deepEqual(unsaidNumbers(note, flagged), expected, `${note} / ${JSON.stringify(flagged)}`);
});

test('unsaidNumbers without a flagged list finds nothing', () => {
  for (const flagged of [undefined, null, 'x', {}]) assert.deepEqual(unsaidNumbers('7 and 8', flagged), []);
  assert.deepEqual(unsaidNumbers('7 and 8'), []);
  assert.deepEqual(unsaidNumbers(null, ['7']), []);
});

test('statusOf gives the label and the tone of every status', () => {
  const cases = [
    ['recording', 'Recording', 'grey'],
    ['transcribing', 'Transcribing', 'ink'],
    ['drafting', 'Writing note', 'ink'],
    ['review', 'Note ready', 'amber'],
    ['signed', 'Signed', 'leaf'],
    ['failed', 'Needs attention', 'coral'],
    ['queued', 'queued', 'grey'],
    ['constructor', 'constructor', 'grey'], // never a label inherited from Object
    ['', '', 'grey'],
  ];
  for (const [raw, label, tone] of cases) assert.deepEqual(statusOf(raw, W), [label, tone], raw);
});

test('working holds for the three stages of work under way only', () => {
  const yes = ['recording', 'transcribing', 'drafting'];
  for (const s of [...yes, 'review', 'signed', 'failed', 'Recording', '', null, undefined])
    assert.equal(working(s), yes.includes(s), String(s));
});

test('retryable holds for the failures the core sends again on its own', () => {
  const cases = [
    ['offline', true],
    ['server_429', true],
    ['server_500', true],
    ['server_503', true],
    ['server_400', false],
    ['server_409', false],
    ['signed_out', false],
    ['busy', false],
    ['other_account', false],
    ['Updating Tallowmere. One moment.', false],
    [null, false],
    [undefined, false],
  ];
  for (const [code, yes] of cases) assert.equal(retryable(code), yes, String(code));
});

test('say gives fixed words for every code it knows', () => {
  const cases = [
    ['offline', "Can't reach Tallowmere. Check your connection and try again."],
    ['signed_out', 'Please sign in again.'],
    ['no_clinic', `Your account isn't linked to a clinic yet. Email ${SUPPORT_EMAIL} and we'll fix it.`],
    ['server_429', "Tallowmere is at today's visit limit. Your recording is saved on this computer; send it tomorrow."],
    ['server_403', 'Only the clinician who recorded this visit can do that.'],
    [
      'owner_unknown',
      "Which account recorded this visit? If it was you, choose It's mine to send it; otherwise discard it.",
    ],
    [
      'keychain_locked',
      "Tallowmere can't unlock its keychain. Unlock your Mac's keychain (or sign in to Windows again), then reopen Tallowmere.",
    ],
    ['other_account', 'A visit recorded by another account is waiting. Sign in as them to send it, or discard it.'],
    ['unreadable', "This recording can't be opened on this computer any more. Discard it and record the visit again."],
    [
      'server_409',
      "Tallowmere couldn't accept this recording. Send it again, or discard it and record the visit again.",
    ],
    ['bad_link', "That link can't be opened from Tallowmere."],
    // Every slot for the core's work is taken: nothing was done, and nothing is lost.
    ['busy', 'Tallowmere is busy. Try again in a moment.'],
  ];
  for (const [code, words] of cases) assert.equal(say(code), words, code);
});

test('say names the keychain as the platform does', () => {
  const mac =
    "Tallowmere can't unlock its keychain. Unlock your Mac's keychain (or sign in to Windows again), then reopen Tallowmere.";
  const linux = "Tallowmere can't unlock its keyring. Unlock your login keyring, then reopen Tallowmere.";
  assert.equal(say('keychain_locked'), mac);
  assert.equal(say('keychain_locked', undefined), mac);
  assert.equal(say('keychain_locked', 'mac'), mac);
  assert.equal(say('keychain_locked', 'linux'), linux);
  // Only the keychain text depends on the platform.
  for (const code of ['offline', 'no_clinic', 'bad_link', 'busy', 'The core wrote this.'])
    assert.equal(say(code, 'linux'), say(code, 'mac'), code);
});

test('say passes a sentence from the core and turns everything else into the generic words', () => {
  const generic = 'Something went wrong. Please try again.';
  const sentence = "Couldn't open that. Check that a browser and an email app are set up.";
  const cases = [
    [sentence, sentence],
    ['No microphone was found.', 'No microphone was found.'],
    ['server_500 Internal error: patient Jane Doe', generic], // a service error body never shows
    ['server_500', generic],
    ...['not_recording', 'no_update', 'nothing_unsent', 'copy_failed', 'internal'].map((c) => [c, generic]),
    ['', generic],
    ['constructor', generic],
    ['toString', generic],
    ['tab\tseparated', generic], // a space character, not any white space
    [undefined, generic],
    [null, generic],
    [42, generic],
    [true, generic],
    [{ message: 'offline' }, generic],
    [['offline'], generic],
    [new Error('A sentence with spaces'), generic],
  ];
  for (const [code, words] of cases) assert.equal(say(code), words, String(code));
});

test('clock writes the elapsed time with hours only once there are any', () => {
  const cases = [
    [0, '0:00'],
    [5, '0:05'],
    [59.9, '0:59'],
    [754, '12:34'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [7509, '2:05:09'],
    [36000, '10:00:00'],
    [NaN, '0:00'],
    [undefined, '0:00'],
  ];
  for (const [secs, text] of cases) assert.equal(clock(secs), text, String(secs));
});

// Local times in America/New_York; 2026 changes the clocks on Sun 8 March
// (a 23-hour day) and Sun 1 November (a 25-hour day).
const local = (y, mo, d, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi);
const row = (id, at) => ({ id, createdAt: at.toISOString(), status: 'review' });
const labelsAndIds = (groups) => groups.map(([label, rows]) => [label, rows.map((r) => r.id)]);

test('byDay groups rows under Today, Yesterday and the weekday, in the order first seen', () => {
  const now = local(2026, 3, 12, 9);
  const cases = [
    {
      what: 'newest first',
      rows: [
        row('a', local(2026, 3, 12, 8)),
        row('b', local(2026, 3, 12, 0, 1)),
        row('c', local(2026, 3, 11, 23, 59)),
        row('d', local(2026, 3, 9, 10)),
      ],
      expected: [
        ['Today', ['a', 'b']],
        ['Yesterday', ['c']],
        ['Monday, Mar 9', ['d']],
      ],
    },
    {
      what: 'oldest first stays oldest first',
      rows: [row('d', local(2026, 3, 9, 10)), row('c', local(2026, 3, 11, 10)), row('a', local(2026, 3, 12, 8))],
      expected: [
        ['Monday, Mar 9', ['d']],
        ['Yesterday', ['c']],
        ['Today', ['a']],
      ],
    },
    {
      what: 'one label in two years shares the first group',
      rows: [row('x', local(2026, 3, 5)), row('y', local(2026, 3, 4)), row('z', local(2015, 3, 5))],
      expected: [
        ['Thursday, Mar 5', ['x', 'z']],
        ['Wednesday, Mar 4', ['y']],
      ],
    },
    {
      what: 'rows of one earlier day, from its first minute to its last, share its label',
      rows: [row('e', local(2026, 3, 9, 23, 59)), row('f', local(2026, 3, 9, 12)), row('g', local(2026, 3, 9, 0, 0))],
      expected: [['Monday, Mar 9', ['e', 'f', 'g']]],
    },
    {
      what: 'a row without a readable time goes under the words the engine gives it',
      rows: [row('a', local(2026, 3, 12, 8)), { id: 'bad', createdAt: 'not a time', status: 'review' }],
      expected: [
        ['Today', ['a']],
        ['Invalid Date', ['bad']],
      ],
    },
    { what: 'no rows', rows: [], expected: [] },
  ];
  for (const { what, rows, expected } of cases) assert.deepEqual(labelsAndIds(byDay(rows, now)), expected, what);
});

test('byDay takes yesterday as the date 24 hours back, across clock changes', () => {
  const cases = [
    {
      what: 'first hour after the 23-hour day: 24 hours back is two dates back',
      now: local(2026, 3, 9, 0, 30),
      rows: [
        row('mon', local(2026, 3, 9, 0, 10)),
        row('sun', local(2026, 3, 8, 20)),
        row('sat', local(2026, 3, 7, 20)),
      ],
      expected: [
        ['Today', ['mon']],
        ['Sunday, Mar 8', ['sun']],
        ['Yesterday', ['sat']],
      ],
    },
    {
      what: 'later that day yesterday is the day before again',
      now: local(2026, 3, 9, 1, 30),
      rows: [row('sun', local(2026, 3, 8, 20)), row('sat', local(2026, 3, 7, 20))],
      expected: [
        ['Yesterday', ['sun']],
        ['Saturday, Mar 7', ['sat']],
      ],
    },
    {
      what: 'last hour of the 25-hour day: 24 hours back is still today',
      now: local(2026, 11, 1, 23, 30),
      rows: [row('sun', local(2026, 11, 1, 0, 30)), row('sat', local(2026, 10, 31, 20))],
      expected: [
        ['Today', ['sun']],
        ['Saturday, Oct 31', ['sat']],
      ],
    },
  ];
  for (const { what, now, rows, expected } of cases) assert.deepEqual(labelsAndIds(byDay(rows, now)), expected, what);
});

test('byDay takes the time as a date or milliseconds, and the current time when none is given', () => {
  const now = local(2026, 3, 12, 9);
  const rows = [row('a', local(2026, 3, 12, 8)), row('b', local(2026, 3, 11, 8))];
  assert.deepEqual(byDay(rows, now.getTime()), byDay(rows, now));
  assert.deepEqual(labelsAndIds(byDay([row('now', new Date())])), [['Today', ['now']]]);
});

test('filters pairs the five keys with the vocabulary labels by position', () => {
  assert.deepEqual(filters(W), [
    ['all', 'All'],
    ['review', 'Note ready'],
    ['working', 'Writing'],
    ['signed', 'Signed'],
    ['failed', 'Needs attention'],
  ]);
});

test('filterVisits keeps the rows of the filter, in order', () => {
  const statuses = ['review', 'recording', 'signed', 'drafting', 'failed', 'transcribing', 'review', 'queued'];
  const rows = statuses.map((status, i) => ({ id: `v${i}`, status }));
  const ids = (list) => list.map((r) => r.id);
  const cases = [
    ['working', ['v1', 'v3', 'v5']],
    ['review', ['v0', 'v6']],
    ['signed', ['v2']],
    ['failed', ['v4']],
    ['queued', ['v7']],
    ['Review', []],
    ['', []],
  ];
  for (const [filter, expected] of cases) assert.deepEqual(ids(filterVisits(rows, filter)), expected, filter);
  assert.equal(filterVisits(rows, 'all'), rows);
});

const email = (link) => {
  const m = /^mailto:([^?]*)\?subject=([^&]*)&body=([^&]*)$/.exec(link);
  assert.ok(m, link);
  return { to: m[1], subject: m[2], body: m[3], text: decodeURIComponent(m[3]) };
};

test('consentEmail drafts the consent e-mail from the template with the clinician filled in', () => {
  const me = { name: 'Dana Okafor', email: 'dana+clinic@example.org', clinic: 'Harbor Family Practice' };
  const link = consentEmail(consentTemplate, me);
  const { to, subject, body, text } = email(link);
  assert.equal(to, 'dana%2Bclinic%40example.org');
  assert.equal(subject, 'Recording%20your%20visit%3A%20consent%20form');
  assert.equal(
    text,
    'Hi [patient first name],\n\n' +
      "At your visit on [date], I'd like to use Tallowmere, a documentation tool that records our conversation so I " +
      'can write your notes accurately. I review and sign every note myself. The recording is deleted as soon as ' +
      "it's turned into text, and it's never used to train AI.\n\n" +
      `The consent form is here: ${SITE}/consent-form . You can print and sign it, or sign it at the visit. ` +
      "Saying no is completely fine and won't change your care.\n\n" +
      'Dana Okafor\nHarbor Family Practice [phone]',
  );
  assert.ok(
    body.startsWith('Hi%20%5Bpatient%20first%20name%5D%2C%0A%0AAt%20your%20visit%20on%20%5Bdate%5D%2C%20I'),
    body,
  );
  assert.ok(body.endsWith('%0A%0ADana%20Okafor%0AHarbor%20Family%20Practice%20%5Bphone%5D'), body);
  // Only letters, digits and - _ . ~ stand unescaped (the core refuses a draft
  // with anything else, the template's apostrophes included); escapes are upper case.
  assert.match(
    link.slice('mailto:'.length),
    /^(?:[A-Za-z0-9\-_.~]|%[0-9A-F]{2})*\?subject=(?:[A-Za-z0-9\-_.~]|%[0-9A-F]{2})*&body=(?:[A-Za-z0-9\-_.~]|%[0-9A-F]{2})*$/,
  );
});

test('consentEmail builds the whole link from a small template', () => {
  const md =
    '# Form\n\n## Email the clinician can send\n\nSubject:  Hello, you +1  \n\nDear [patient first name],\n\n' +
    "See you.\n\n[Clinician name]\n[Clinic name and phone]\n\n*Don't include health details.*\n";
  assert.equal(
    consentEmail(md, { name: 'Ana Li', email: 'ana@x.org', clinic: 'Elm & Oak' }),
    'mailto:ana%40x.org?subject=Hello%2C%20you%20%2B1&body=Dear%20%5Bpatient%20first%20name%5D%2C%0A%0ASee%20you.' +
      '%0A%0AAna%20Li%0AElm%20%26%20Oak%20%5Bphone%5D',
  );
});

test('consentEmail leaves the placeholders and the address empty without account details', () => {
  const tail = '[Clinician name]\n[Clinic name] [phone]';
  const cases = [
    [null, '', tail],
    [undefined, '', tail],
    [{ name: null, email: null, clinic: null }, '', tail],
    [{ name: '', email: 'a@b.org', clinic: '' }, 'a%40b.org', tail],
    [{ name: 'Dr Ana Li', email: 'a@b.org', clinic: null }, 'a%40b.org', 'Dr Ana Li\n[Clinic name] [phone]'],
    [{ name: null, email: 'a@b.org', clinic: 'Elm Clinic' }, 'a%40b.org', '[Clinician name]\nElm Clinic [phone]'],
  ];
  for (const [me, to, ending] of cases) {
    const draft = email(consentEmail(consentTemplate, me));
    assert.equal(draft.to, to, JSON.stringify(me));
    assert.ok(draft.text.endsWith(`\n\n${ending}`), `${JSON.stringify(me)}: ${draft.text}`);
  }
  assert.ok(consentEmail(consentTemplate, null).startsWith('mailto:?subject='));
});

test('consentEmail inserts names exactly as typed', () => {
  for (const name of ["O'Brien $& $1 $' $` $$", '[Clinician name] Jr', 'Zoë Çelik 李']) {
    const clinic = `${name} Clinic`;
    const { text } = email(consentEmail(consentTemplate, { name, email: 'a@b.org', clinic }));
    assert.ok(text.endsWith(`\n\n${name}\n${clinic} [phone]`), text);
  }
});

test('consentEmail encodes a lone surrogate instead of throwing', () => {
  const me = { name: 'Ana \uD800', email: 'a\uDC00@b.org', clinic: 'Elm \uDBFF' };
  const { to, text } = email(consentEmail(consentTemplate, me));
  assert.equal(to, 'a%EF%BF%BD%40b.org');
  assert.ok(text.endsWith('\n\nAna \uFFFD\nElm \uFFFD [phone]'), text);
});

test('consentEmail falls back when the template lacks a part', () => {
  const section = '## Email the clinician can send (to print)\n\n';
  const cases = [
    {
      what: 'no e-mail section',
      md: '# Form\n\nSubject: Not this one\n\nHi [Clinician name]\n',
      subject: 'Recording your visit: consent form',
      body: '',
    },
    {
      what: 'no closing instruction',
      md: `${section}Subject: Visit\n\nHi,\n\n[Clinician name]\n[Clinic name and phone]\n`,
      subject: 'Visit',
      body: 'Hi,\n\nAna Li\nElm [phone]',
    },
    {
      what: 'no subject line',
      md: `${section}Hi,\n\n[Clinician name]\n\n*Don't include anything.*\n`,
      subject: 'Recording your visit: consent form',
      body: 'Hi,\n\nAna Li',
    },
    {
      what: 'an empty subject line is not one',
      md: `${section}Subject: \nSubject: Second\n\nHi,\n*Don't include it*`,
      subject: 'Second',
      body: 'Subject: Second\n\nHi,',
    },
    {
      what: 'Windows line ends',
      md: `${section}Subject: Visit\r\n\r\nHi,\r\n\r\n[Clinician name]\r\n\r\n*Don't include it*\r\n`,
      subject: 'Visit',
      body: 'Hi,\n\nAna Li',
    },
    {
      what: 'only the first section counts',
      md: `${section}Subject: One\n\nFirst\n*Don't include*\n${section}Subject: Two\n\nSecond\n`,
      subject: 'One',
      body: 'First',
    },
  ];
  const me = { name: 'Ana Li', email: 'a@b.org', clinic: 'Elm' };
  for (const { what, md, subject, body } of cases) {
    const draft = email(consentEmail(md, me));
    assert.equal(decodeURIComponent(draft.subject), subject, what);
    assert.equal(draft.text, body, what);
  }
});

test('captureStopped holds after three seconds of exact silence while recording, unless the disk or the mic explains it', () => {
  assert.equal(CAPTURE_SILENT_SECS, 3);
  const live = { recording: true, diskFull: false, reconnecting: false };
  const cases = [
    [{ ...live, silentSecs: 2.9 }, false],
    [{ ...live, silentSecs: 3 }, true],
    [{ ...live, silentSecs: 120 }, true],
    [{ ...live, silentSecs: 30, reconnecting: true }, false],
    [{ ...live, silentSecs: 30, diskFull: true }, false],
    [{ recording: true, silentSecs: 3 }, true], // absent flags are not true
    [{ ...live, recording: false, silentSecs: 30 }, false],
    [{ ...live, recording: 'yes', silentSecs: 30 }, false],
    [{ ...live }, false],
    [{ recording: false }, false],
    [{}, false],
    [null, false],
    [undefined, false],
  ];
  for (const [rec, stopped] of cases) assert.equal(captureStopped(rec), stopped, JSON.stringify(rec));
  assert.equal(captureStopped(), false);
});
