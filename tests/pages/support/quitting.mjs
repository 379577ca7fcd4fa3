// What the main window asked of the core on its way out from the quit card.
export const quitCalls = (app) =>
  app.core
    .calls({ window: 'main' })
    .filter((c) => ['stop_recording', 'quit_now'].includes(c.cmd))
    .map((c) => [c.cmd, c.args]);

// Quitting mid-visit keeps the visit on this computer, unsent, then quits.
export const KEPT_UNSENT_THEN_QUIT = [
  ['stop_recording', { sendNow: false }],
  ['quit_now', {}],
];
