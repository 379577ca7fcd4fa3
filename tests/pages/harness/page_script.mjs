// Runs in every page before the page's own scripts (addInitScript), as the
// shell's bridge does. Playwright serialises the function: it may use only
// its argument and the page's globals.
export function installPageCore({ platform, generic }) {
  // The app's `mac` test reads navigator.platform.
  Object.defineProperty(Navigator.prototype, 'platform', { get: () => platform, configurable: true });

  // The test clock runs timer callbacks inside its own try and hands their
  // exceptions to the test; the browser reports them to the window instead,
  // where the app's error handler must see them.
  for (const name of ['setTimeout', 'setInterval', 'requestAnimationFrame']) {
    const fake = window[name];
    window[name] = function (callback, ...rest) {
      if (typeof callback !== 'function') return fake.call(this, callback, ...rest);
      return fake.call(
        this,
        function (...args) {
          try {
            return callback.apply(this, args);
          } catch (e) {
            reportError(e);
          }
        },
        ...rest,
      );
    };
  }

  // Counters the harness reads to know every answer has been taken in, per
  // document: a reload starts again from nothing.
  const counts = { document: Math.random().toString(36).slice(2), sent: 0, received: 0 };
  Object.defineProperty(window, '__tmCounts', { value: () => ({ ...counts }) });

  const { parse, stringify } = JSON;
  const hasOwn = Object.prototype.hasOwnProperty;
  const asText = (e) => (typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e));
  const listeners = new Map();
  let nextId = 0;

  // The test clock yields one task between two timers. While a command is on
  // its way it waits instead, so the answer reaches the page at the page time
  // it was asked for, as a 20 ms answer does in the app. A held answer does
  // not stop the clock.
  const embedder = window.__pwClock && window.__pwClock.controller._embedder;
  const yieldTask = embedder && embedder.postTask.bind(embedder);
  const parked = [];
  let onTheWay = 0;
  if (embedder) embedder.postTask = (task) => (onTheWay ? parked.push(task) : yieldTask(task));
  const landed = () => {
    onTheWay -= 1;
    // Checked once the reply's own continuations have run: they may ask again.
    if (onTheWay === 0 && yieldTask)
      yieldTask(() => {
        if (onTheWay === 0) parked.splice(0).forEach(yieldTask);
      });
  };

  // Held answers, by the id the harness gave them.
  const held = new Map();
  Object.defineProperty(window, '__tmAnswer', { value: (id, reply) => held.get(id)?.(reply) });

  // Like the shell: the arguments travel as JSON, the answer comes back as
  // JSON, and a failure rejects with the bare error string.
  function invoke(cmd, args) {
    let message;
    try {
      message = stringify(args === undefined ? null : args);
    } catch (e) {
      return Promise.reject(asText(e));
    }
    counts.sent += 1;
    onTheWay += 1;
    return new Promise((resolve, reject) => {
      const take = (reply) => {
        counts.received += 1;
        const answer = parse(reply);
        if (hasOwn.call(answer, 'error')) reject(answer.error);
        else resolve(answer.ok);
      };
      window
        .__tmCall(counts.document, String(cmd), message, Date.now())
        .then((first) => {
          const answer = parse(first);
          if (hasOwn.call(answer, 'held')) held.set(answer.held, take);
          else take(first);
        })
        .catch((e) => take(stringify({ error: asText(e) })))
        .finally(landed);
    });
  }

  function listen(event, handler) {
    const id = ++nextId;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    });
  }

  // A handler that throws reaches the window's error handler, not the
  // deliverer, as with the shell.
  function deliver(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return 0;
    for (const handler of [...forEvent.values()]) {
      try {
        handler({ event, payload });
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
    return forEvent.size;
  }

  Object.defineProperty(window, '__tallowmereEvent', { value: deliver });
  Object.defineProperty(window, 'core', { value: Object.freeze({ invoke, listen }), enumerable: true });

  const report = (kind, text) => window.__tmReport(kind, text);
  document.addEventListener('securitypolicyviolation', (e) => {
    const where = e.sourceFile ? ` at ${e.sourceFile}:${e.lineNumber}` : '';
    report('policy', `${e.effectiveDirective} refused ${e.blockedURI || 'an inline item'}${where}`);
  });

  // A write that changes local storage owes the other window a storage
  // event; the harness waits for it before it calls the pages settled.
  const local = () => window.localStorage;
  const { setItem, removeItem, clear } = Storage.prototype;
  Storage.prototype.setItem = function (key, value) {
    const changes = this === local() && this.getItem(key) !== String(value);
    setItem.call(this, key, value);
    if (changes) report('storage-write', String(key));
  };
  Storage.prototype.removeItem = function (key) {
    const changes = this === local() && this.getItem(key) !== null;
    removeItem.call(this, key);
    if (changes) report('storage-write', String(key));
  };
  Storage.prototype.clear = function () {
    const changes = this === local() && this.length > 0;
    clear.call(this);
    if (changes) report('storage-write', null);
  };
  window.addEventListener('storage', (e) => {
    if (e.storageArea === local()) report('storage-event', e.key);
  });

  // The generic error line is reported each time it appears, even if it goes
  // again before the test looks.
  let shown = false;
  const look = () => {
    const now = !!document.body && document.body.textContent.includes(generic);
    if (now && !shown) report('generic', generic);
    shown = now;
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, characterData: true });
}

// Runs in a page: resolves after one real task, so answers and events
// delivered before it have been handled.
export function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () =>
      resolve(window.__tmCounts ? window.__tmCounts() : { document: '', sent: 0, received: 0 });
    channel.port2.postMessage(null);
  });
}
