// The rules both windows share: what the pages show for the data they hold.
// Every export is a function of its arguments (byDay reads the clock only when
// no time is passed) and touches no document, storage or command, so the
// pop-over and the main window always agree and Node can import this module
// as it is.
import { SUPPORT_EMAIL } from './site.mjs';

// The numbers in the note as edited that the service flagged as never said,
// in the order of the note, each occurrence counted. Numbers are compared as
// the shortest text of their value, so "07" and "7.0" both match a flagged "7".
export function unsaidNumbers(note, flagged = []) {
  if (!Array.isArray(flagged) || flagged.length === 0) return [];
  const wanted = new Set(flagged.filter((f) => typeof f === 'string'));
  const found = [];
  for (const [digits] of String(note ?? '').matchAll(/[0-9]+(?:\.[0-9]+)?/g)) {
    const text = String(Number(digits));
    if (wanted.has(text)) found.push(text);
  }
  return found;
}

const TONES = new Map([
  ['recording', 'grey'],
  ['transcribing', 'ink'],
  ['drafting', 'ink'],
  ['review', 'amber'],
  ['signed', 'leaf'],
  ['failed', 'coral'],
]);

// A visit status as [label, tone]; the tone is also the chip's style class.
// A status the vocabulary doesn't know shows as itself, in grey.
export function statusOf(raw, words) {
  const labels = words?.status ?? {};
  const label = typeof raw === 'string' && Object.hasOwn(labels, raw) ? labels[raw] : raw;
  return [label, TONES.get(raw) ?? 'grey'];
}

// True while the service still works on the visit.
export function working(s) {
  return s === 'recording' || s === 'transcribing' || s === 'drafting';
}

// A failure the core's sender tries again on its own: no connection, the
// day's limit, or a fault of the service.
export function retryable(e) {
  return e === 'offline' || e === 'server_429' || (typeof e === 'string' && e.startsWith('server_5'));
}

const GENERIC = 'Something went wrong. Please try again.';
const KEYCHAIN_LOCKED = {
  mac: "Tallowmere can't unlock its keychain. Unlock your Mac's keychain (or sign in to Windows again), then reopen Tallowmere.",
  other: "Tallowmere can't unlock its keyring. Unlock your login keyring, then reopen Tallowmere.",
};
const WORDS = new Map([
  ['offline', "Can't reach Tallowmere. Check your connection and try again."],
  ['busy', 'Tallowmere is busy. Try again in a moment.'],
  ['signed_out', 'Please sign in again.'],
  ['no_clinic', `Your account isn't linked to a clinic yet. Email ${SUPPORT_EMAIL} and we'll fix it.`],
  ['server_429', "Tallowmere is at today's visit limit. Your recording is saved on this computer; send it tomorrow."],
  ['server_403', 'Only the clinician who recorded this visit can do that.'],
  [
    'owner_unknown',
    "Which account recorded this visit? If it was you, choose It's mine to send it; otherwise discard it.",
  ],
  ['other_account', 'A visit recorded by another account is waiting. Sign in as them to send it, or discard it.'],
  ['unreadable', "This recording can't be opened on this computer any more. Discard it and record the visit again."],
  ['server_409', "Tallowmere couldn't accept this recording. Send it again, or discard it and record the visit again."],
  ['bad_link', "That link can't be opened from Tallowmere."],
]);

// A command's rejection as words for the clinician. A service error body never
// gets here (it could hold patient text): only a code, or a sentence the core
// wrote itself, which is anything with a space that isn't a server status.
// `platform` ("mac", the default, or another platform's name such as
// "linux") picks the form of the texts that name the keychain.
export function say(code, platform = 'mac') {
  if (typeof code !== 'string') return GENERIC;
  if (code === 'keychain_locked') return platform === 'mac' ? KEYCHAIN_LOCKED.mac : KEYCHAIN_LOCKED.other;
  if (WORDS.has(code)) return WORDS.get(code);
  if (!code.startsWith('server_') && code.includes(' ')) return code;
  return GENERIC;
}

// Elapsed recording time: 0:05, 59:59, 1:00:00.
export function clock(secs) {
  const s = Number.isFinite(secs) && secs > 0 ? Math.floor(secs) : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const two = (n) => String(n).padStart(2, '0');
  return h === 0 ? `${m}:${two(s % 60)}` : `${h}:${two(m)}:${two(s % 60)}`;
}

const DAY_MS = 86400000;
const dateOf = (t) => `${t.getFullYear()}-${t.getMonth()}-${t.getDate()}`;

// Each stamp read as a date once: a redraw groups a year of visits again,
// and reading a date costs far more than the rest of the grouping.
const dates = new Map();
function dayOf(stamp) {
  let day = dates.get(stamp);
  if (day !== undefined) return day;
  const created = new Date(stamp);
  day = { created, date: dateOf(created) };
  if (dates.size >= 10000) dates.clear();
  dates.set(stamp, day);
  return day;
}

// One formatter for every label: `toLocaleDateString` with options builds a
// new one on each call, which a year of visits pays hundreds of times.
let dayLabel = null;

// Visit rows grouped by the local calendar day of createdAt, as
// [label, rows] in the order the labels first appear. "Yesterday" is the date
// 24 hours before now, so around a clock change the day before today can
// carry its weekday instead. Groups are keyed by label: the same weekday and
// date in two years share one group.
export function byDay(rows, now = Date.now()) {
  dayLabel ??= new Intl.DateTimeFormat(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
  const at = new Date(now);
  const today = dateOf(at);
  const yesterday = dateOf(new Date(at.getTime() - DAY_MS));
  const groups = new Map();
  // Many rows share a day: each date is named once.
  const labels = new Map();
  for (const row of rows) {
    const { created, date } = dayOf(row.createdAt);
    let label = labels.get(date);
    if (label === undefined) {
      label =
        date === today
          ? 'Today'
          : date === yesterday
            ? 'Yesterday'
            : Number.isNaN(created.getTime())
              ? 'Invalid Date'
              : dayLabel.format(created);
      labels.set(date, label);
    }
    let group = groups.get(label);
    if (group === undefined) groups.set(label, (group = []));
    group.push(row);
  }
  return [...groups];
}

const FILTER_KEYS = ['all', 'review', 'working', 'signed', 'failed'];

// The visit list's filters as [key, label]; the labels are positional.
export function filters(words) {
  return FILTER_KEYS.map((key, i) => [key, words?.filters?.[i]]);
}

export function filterVisits(rows, filter) {
  if (filter === 'all') return rows;
  if (filter === 'working') return rows.filter((row) => working(row.status));
  return rows.filter((row) => row.status === filter);
}

const EMAIL_MARKER = '## Email the clinician can send';
const BODY_END = "*Don't include";
const DEFAULT_SUBJECT = 'Recording your visit: consent form';

// The template's e-mail section: its subject and the body between the
// subject line and the closing instruction to the clinician.
function emailParts(md) {
  const text = String(md ?? '').replace(/\r\n?/g, '\n');
  const at = text.indexOf(EMAIL_MARKER);
  const section = at < 0 ? '' : text.slice(at);
  const lines = section.split('\n');
  const subjectLine = lines.find((line) => line.startsWith('Subject: ') && line.length > 'Subject: '.length);
  const subject = subjectLine === undefined ? DEFAULT_SUBJECT : subjectLine.slice('Subject: '.length).trim();

  const holder = section.indexOf('Subject:');
  const lineEnd = section.indexOf('\n', holder < 0 ? 0 : holder);
  const start = lineEnd < 0 ? section.length : lineEnd + 1;
  const end = section.indexOf(BODY_END, start);
  return { subject, body: section.slice(start, end < 0 ? section.length : end).trim() };
}

// Percent-encoded as a URI component, with ! ' ( ) * escaped too: the core
// opens a mail draft only when its fields hold nothing but unreserved
// characters and escapes. A lone surrogate (a name cut in the middle of a
// character) would make encodeURIComponent throw; it becomes U+FFFD instead.
const encode = (text) =>
  encodeURIComponent(String(text).toWellFormed()).replace(
    /[!'()*]/g,
    (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`,
  );

// The consent-form e-mail as a mailto: link to the clinician themselves, with
// their name and clinic filled in and nothing about a patient. Names go in as
// typed: a function replacement gives "$&" no meaning.
export function consentEmail(md, me) {
  const { subject, body: template } = emailParts(md);
  const name = typeof me?.name === 'string' && me.name !== '' ? me.name : null;
  const clinic = typeof me?.clinic === 'string' && me.clinic !== '' ? me.clinic : '[Clinic name]';
  let body = template;
  if (name !== null) body = body.replace('[Clinician name]', () => name);
  body = body.replace('[Clinic name and phone]', () => `${clinic} [phone]`);
  const address = typeof me?.email === 'string' ? me.email : '';
  return `mailto:${encode(address)}?subject=${encode(subject)}&body=${encode(body)}`;
}

// A quiet room never gives exact digital silence: this long of it means the
// capture itself has stopped (a muted or taken microphone).
export const CAPTURE_SILENT_SECS = 3;

// A full disk and a reconnecting microphone have messages of their own.
export function captureStopped(rec) {
  return (
    rec?.recording === true &&
    rec.diskFull !== true &&
    rec.reconnecting !== true &&
    rec.silentSecs >= CAPTURE_SILENT_SECS
  );
}
