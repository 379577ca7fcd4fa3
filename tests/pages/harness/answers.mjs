// What a scripted answer can be, besides a plain JSON value.

const failure = Symbol('failure');

// An answer that rejects with this bare error string, as the core does.
export function fails(code) {
  if (typeof code !== 'string') throw new TypeError('fails() takes the error string');
  return { [failure]: code };
}

export function failureOf(answer) {
  return answer !== null && typeof answer === 'object' && failure in answer ? answer[failure] : undefined;
}

// A call held by core.hold(): its answer waits until the test releases it.
export class Gate {
  #taken;
  #release;
  constructor(cmd, settle) {
    this.cmd = cmd;
    this.settle = settle;
    this.call = null;
    this.called = new Promise((resolve) => (this.#taken = resolve));
    this.released = new Promise((resolve) => (this.#release = resolve));
  }
  take(call) {
    this.call = call;
    this.#taken(call);
  }
  // Lets the held call go on with `answer`, or with whatever the script would
  // have answered when none is given; then waits until the pages settled.
  async release(...answer) {
    if (!this.call) await this.called;
    this.#release(answer.length ? { answer: answer[0] } : {});
    await this.settle();
  }
}
