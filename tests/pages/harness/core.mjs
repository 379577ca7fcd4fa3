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
  #heldCount = 0;
  #answerLater;

  constructor({ commands, emit, answerLater, problem, settle }) {
    this.#table = new Map(commands.map((c) => [c.name, c]));
    this.#emit = emit;
    this.#answerLater = answerLater;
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

  // Gives the JSON reply the page's bridge expects; a held call gets
  // {"held": id} now and its reply through `answerLater` once released.
  async handle(window, document, cmd, argsJson, at) {
    const counts = this.counts(document);
    counts.received += 1;
    const parsed = JSON.parse(argsJson);
    const args = parsed ?? {}; // a missing argument object is the same as an empty one
    const call = { window, cmd, args: masked(args), at };
    this.#calls.push(call);

    const refusal = this.#refusal(window, cmd, args);
    const gate = refusal ? undefined : this.#gates.get(cmd)?.shift();
    if (!gate) {
      const reply = refusal ?? (await this.#reply(window, cmd, args, call, this.#scripted(cmd)));
      counts.answered += 1;
      return JSON.stringify(reply);
    }
    counts.held += 1;
    const id = ++this.#heldCount;
    gate.take(call);
    gate.released.then(async (released) => {
      const scripted = 'answer' in released ? { value: released.answer } : this.#scripted(cmd);
      const reply = await this.#reply(window, cmd, args, call, scripted);
      counts.held -= 1;
      counts.answered += 1;
      await this.#answerLater(window, id, JSON.stringify(reply));
    });
    return JSON.stringify({ held: id });
  }

  // The shell's refusal of a call the core would not run; the pages never
  // make one, so it fails the test too.
  #refusal(window, cmd, args) {
    const spec = this.#table.get(cmd);
    const wrong = spec ? argumentProblem(spec, args) : `command ${cmd} not found`;
    if (!wrong) return null;
    this.#problem(`${window}: ${wrong}`);
    return { error: wrong };
  }

  async #reply(window, cmd, args, call, scripted) {
    if (!scripted) {
      this.#problem(`${window} invoked "${cmd}", which the test gave no answer`);
      return { error: `no answer scripted for ${cmd}` };
    }
    let value = scripted.value;
    try {
      if (typeof value === 'function') value = await value(args, call, this);
    } catch (e) {
      this.#problem(`the answer to ${window}'s "${cmd}" threw: ${e.stack ?? e}`);
      return { error: 'the stub core failed' };
    }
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
