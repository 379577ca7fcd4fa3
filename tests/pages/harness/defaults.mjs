// The stub core's own answers when a test scripts none: enough for a
// signed-in or signed-out start, with the session and recording reports
// kept consistent by a little state.
import { fails } from './answers.mjs';

export const demoMe = { name: 'Dr. Ana Reyes', email: 'ana.reyes@harbor.example', clinic: 'Harbor Family Clinic' };
export const demoMics = {
  names: ['Built-in Audio Analog Stereo', 'USB Headset'],
  default: 'Built-in Audio Analog Stereo',
};

// What the core knows; the session report is built from it. `recording` is
// null or { since (page ms), video, device, name, stats }: `stats` overrides fields
// of the recording report.
export function initialState() {
  return {
    signedIn: false,
    waiting: [],
    recording: null,
    sending: false,
    recovered: false,
    lastSent: null,
    expired: 0,
    locked: false,
    unreadable: 0,
    // The disk check has run and found it encrypted, so no warning shows
    // unless a test asks for one.
    diskEncrypted: true,
    update: null,
    nextAppointment: 1,
  };
}

// Keys in alphabetical order, as the core serialises them.
export function sessionReport(s) {
  return {
    diskEncrypted: s.diskEncrypted,
    expired: s.expired,
    lastSent: s.lastSent,
    locked: s.locked,
    recording: s.recording !== null,
    recovered: s.recovered,
    sending: s.sending,
    signedIn: s.signedIn,
    unreadable: s.unreadable,
    unsent: s.waiting.length > 0,
    update: s.update,
    waiting: s.waiting,
  };
}

export function recordingReport(s, now) {
  const r = s.recording;
  if (r === null) return { recording: false };
  return {
    recording: true,
    elapsed: Math.max(0, (now - r.since) / 1000),
    you: 0.2,
    patient: r.video ? 0.15 : 0,
    video: r.video,
    patientQuietSecs: 0,
    reconnecting: false,
    tracksCapped: false,
    diskFull: false,
    device: r.device,
    note: null,
    limit: false,
    warnAt: 9900,
    limitAt: 10800,
    silentSecs: 0,
    ...r.stats,
  };
}

// A visit id as the store makes them: 15 digits of milliseconds, "-", 8 hex.
export function visitId(ms, n = 0) {
  return `${String(ms).padStart(15, '0')}-${(0xa0000000 + n).toString(16)}`;
}

const signedOut = fails('signed_out');
const whenSignedIn = (value) => (args, call, core) => (core.state.signedIn ? value : signedOut);

function newAppointment(core) {
  return `apt-${core.state.nextAppointment++}`;
}

// Sends waiting visits oldest first and stops at the first that fails, as
// the core's send does: another account's visit, or one without an owner.
async function send(core, visits) {
  const s = core.state;
  let last = null;
  for (const visit of visits) {
    if (visit.unowned) return fails('owner_unknown');
    if (visit.theirs) return fails('other_account');
    await core.emit('sending');
    last = newAppointment(core);
    s.waiting = s.waiting.filter((w) => w !== visit);
    s.lastSent = last;
    await core.emit('visits');
  }
  return last;
}

async function signOut(core) {
  const s = core.state;
  s.recording = null;
  s.waiting = s.waiting.filter((w) => w.theirs && !w.unowned);
  s.signedIn = false;
  await core.emit('session', false);
  return null;
}

export const defaultAnswers = {
  session: (args, call, core) => sessionReport(core.state),
  rec_stats: (args, call, core) => recordingReport(core.state, call.at),
  mics: demoMics,
  me: whenSignedIn(demoMe),
  visits: whenSignedIn([]),
  patients: whenSignedIn([]),
  templates: whenSignedIn([]),
  ask_latest: whenSignedIn(null),
  open_main: null,
  open_link: null,
  open_privacy: null,
  e2e_log: null,
  copy_note: null,
  save_note: whenSignedIn(null),
  sign_note: whenSignedIn(null),
  retry: whenSignedIn(null),
  claim_visit: whenSignedIn(null),
  set_mic: null,
  resume_capture: null,
  mic_check_start: null,
  mic_check_stop: null,
  mic_check_level: 0,
  quit_now: null,
  install_update: (args, call, core) => (core.state.update ? null : fails('no_update')),

  sign_in: async (args, call, core) => {
    core.state.signedIn = true;
    await core.emit('session', true);
    return null;
  },
  sign_out: (args, call, core) => signOut(core),
  delete_account: (args, call, core) => signOut(core),

  start_recording: (args, call, core) => {
    const s = core.state;
    if (s.recording) return null;
    s.recording = {
      since: call.at,
      video: args.video,
      device: args.mic ?? demoMics.default,
      name: args.patientName ?? null,
      stats: {},
    };
    return null;
  },
  stop_recording: async (args, call, core) => {
    const s = core.state;
    if (!s.recording) return fails('not_recording');
    const r = s.recording;
    s.recording = null;
    await core.emit('recording', false);
    const visit = { at: Math.floor(r.since / 1000), id: visitId(r.since), name: r.name, theirs: false, unowned: false };
    s.waiting = [...s.waiting, visit];
    return args.sendNow ? send(core, [visit]) : '';
  },
  send_unsent: async (args, call, core) => {
    if (core.state.waiting.length === 0) return fails('nothing_unsent');
    return send(core, [...core.state.waiting]);
  },
  discard: (args, call, core) => {
    const s = core.state;
    if (args.id == null) s.recording = null;
    else s.waiting = s.waiting.filter((w) => w.id !== args.id);
    return null;
  },
};
