// The stub core both windows talk to: checks each invocation against the
// core's own command table, records it, and answers from the test's script,
// else from the default table.
import { Gate, failureOf } from './answers.mjs';
import { defaultAnswers, initialState } from './defaults.mjs';
import { masked } from './masking.mjs';

function argumentProblem(spec, args) {
  const prefix = `invalid args for command \`${spec.name}\`: `;
  if (args === null || typeof args !== 'object' || Array.isArray(args)) return prefix + 'expected an object';
  for (const { key, type, optional } of spec.args) {
    const value = args[key];
    if (value === undefined || value === null) {
      if (optional) continue;
      return `${prefix}missing required key \`${key}\``;
    }
    if (typeof value !== type) return `${prefix}\`${key}\` must be a ${type}`;
  }
  return null;
}

export class StubCore {
  #table;
  #emit;
  #problem;
  #settle;
  #standing = new Map();
  #queued = new Map();
  #gates = new Map();
  #calls = [];
  #counts = new Map(); // page document -> { received, answered, held }

  constructor({ commands, emit, problem, settle }) {
    this.#table = new Map(commands.map((c) => [c.name, c]));
    this.#emit = emit;
    this.#problem = problem;
    this.#settle = settle;
    this.state = initialState();
  }

  // ---- the test's script ----

  // One answer: every later call gets it. Several: the calls take them in
  // order and the last one stays.
  answer(cmd, ...answers) {
    this.#known(cmd);
    if (answers.length === 0) throw new TypeError('answer() needs at least one answer');
    this.#queued.set(cmd, answers.slice(0, -1));
    this.#standing.set(cmd, answers.at(-1));
    return this;
  }

  // The next call only; later calls get what they got before.
  once(cmd, answer) {
    this.#known(cmd);
    this.#queued.set(cmd, [...(this.#queued.get(cmd) ?? []), answer]);
    return this;
  }

  // The next call of `cmd` (from either window) waits for gate.release().
  hold(cmd) {
    this.#known(cmd);
    const gate = new Gate(cmd, this.#settle);
    this.#gates.set(cmd, [...(this.#gates.get(cmd) ?? []), gate]);
    return gate;
  }

  // Delivers an event to both windows (main first, as the shell does).
  emit(event, payload = null) {
    return this.#emit(event, payload);
  }

  // ---- what the pages did ----

  // Every call, oldest first: { window, cmd, args, at }. `filter` is a
  // command name or { cmd, window }.
  calls(filter = {}) {
    const { cmd, window } = typeof filter === 'string' ? { cmd: filter } : filter;
    return this.#calls.filter((c) => (!cmd || c.cmd === cmd) && (!window || c.window === window));
  }

  // The command names only, in order.
  commands(filter = {}) {
    return this.calls(filter).map((c) => c.cmd);
  }

  forgetCalls() {
    this.#calls = [];
  }

  // ---- the harness's side ----

  counts(document) {
    if (!this.#counts.has(document)) this.#counts.set(document, { received: 0, answered: 0, held: 0 });
    return this.#counts.get(document);
  }

  // Gives the JSON reply the page's bridge expects.
  async handle(window, document, cmd, argsJson, at) {
    const counts = this.counts(document);
    counts.received += 1;
    try {
      const reply = await this.#reply(window, cmd, argsJson, at, counts);
      return JSON.stringify(reply);
    } finally {
      counts.answered += 1;
    }
  }

  async #reply(window, cmd, argsJson, at, counts) {
    const parsed = JSON.parse(argsJson);
    const spec = this.#table.get(cmd);
    const call = { window, cmd, args: masked(parsed ?? {}), at };
    this.#calls.push(call);
    if (!spec) {
      this.#problem(`${window} invoked the unknown command "${cmd}"`);
      return { error: `command ${cmd} not found` };
    }
    // A missing argument object is the same as an empty one.
    const args = parsed ?? {};
    const wrong = argumentProblem(spec, args);
    if (wrong) {
      this.#problem(`${window}: ${wrong}`);
      return { error: wrong };
    }

    let answer;
    const gate = this.#gates.get(cmd)?.shift();
    if (gate) {
      counts.held += 1;
      gate.take(call);
      const released = await gate.released;
      counts.held -= 1;
      if ('answer' in released) answer = { value: released.answer };
    }
    answer ??= this.#scripted(cmd);
    if (!answer) {
      this.#problem(`${window} invoked "${cmd}", which the test gave no answer`);
      return { error: `no answer scripted for ${cmd}` };
    }
    let value = answer.value;
    if (typeof value === 'function') value = await value(args, call, this);
    const error = failureOf(value);
    if (error !== undefined) return { error };
    return { ok: value === undefined ? null : value };
  }

  #scripted(cmd) {
    const queue = this.#queued.get(cmd);
    if (queue?.length) return { value: queue.shift() };
    if (this.#standing.has(cmd)) return { value: this.#standing.get(cmd) };
    if (cmd in defaultAnswers) return { value: defaultAnswers[cmd] };
    return null;
  }

  #known(cmd) {
    if (!this.#table.has(cmd)) throw new Error(`"${cmd}" is none of the core's commands`);
  }
}
