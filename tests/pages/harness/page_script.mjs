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
    return window.__tmCall(counts.document, String(cmd), message, Date.now()).then((reply) => {
      counts.received += 1;
      const answer = parse(reply);
      if (hasOwn.call(answer, 'error')) throw answer.error;
      return answer.ok;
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
    channel.port1.onmessage = () => resolve(window.__tmCounts ? window.__tmCounts() : { document: '', sent: 0, received: 0 });
    channel.port2.postMessage(null);
  });
}
