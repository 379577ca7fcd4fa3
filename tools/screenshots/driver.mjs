// What the tools that drive the real application share: its processes
// (each in a group of its own, ended together), waiting, the local service
// stand-in and a W3C WebDriver session on the application.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';

export const WAIT_MS = 30000;

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const children = [];

// Every process started here runs in a group of its own, ended at the end
// whatever happens (the driver's group holds the application it started).
export function start(command, args, env = {}, errors = 'inherit') {
  const child = spawn(command, args, { env: { ...process.env, ...env }, detached: true, stdio: ['ignore', 'pipe', errors] });
  children.push(child);
  return child;
}

for (const signal of ['SIGINT', 'SIGTERM'])
  process.on(signal, () => {
    stopAll();
    process.exit(1);
  });

export function stopAll() {
  for (const child of children.splice(0).reverse()) {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  }
}

export async function freePort() {
  const server = createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

export async function until(what, test, limit = WAIT_MS) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting: ${what}`);
    await pause(150);
  }
}

// The stand-in prints the address it listens on once it accepts connections.
export async function startStandin(executable, args = []) {
  const child = start(executable, ['--port', '0', ...args]);
  let said = '';
  child.stdout.on('data', (chunk) => (said += chunk));
  return until('the stand-in', () => said.match(/listening on (\S+)/)?.[1]);
}

// A W3C WebDriver session on the application.
export class Driver {
  constructor(base) {
    this.base = base;
  }

  async request(method, url, body, limit = WAIT_MS) {
    const answer = await fetch(this.base + url, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      // A request about a window that is not shown may never be answered.
      signal: AbortSignal.timeout(limit),
    });
    const { value } = await answer.json();
    if (!answer.ok) throw new Error(`${method} ${url}: ${value?.error} ${value?.message ?? ''}`);
    return value;
  }

  async open(binary) {
    const { sessionId } = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    this.session = `/session/${sessionId}`;
  }

  run(script, ...args) {
    return this.request('POST', `${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1]; (async () => { ${script} })().then(done, (e) => done({ failed: String(e) }));`,
      args,
    });
  }

  // Makes the window that shows `page` current.
  async use(page) {
    const handles = await this.request('GET', `${this.session}/window/handles`);
    for (const handle of handles) {
      await this.request('POST', `${this.session}/window`, { handle });
      if ((await this.run('return location.pathname;')).endsWith(page)) return;
    }
    throw new Error(`no window shows ${page}`);
  }

  waitFor(what, script) {
    return until(what, async () => (await this.run(script)) === true);
  }

  async element(css) {
    const found = await this.request('POST', `${this.session}/element`, { using: 'css selector', value: css });
    return Object.values(found)[0];
  }

  // Acts on the element `css` selects. The pages redraw a whole view at
  // once, so an element found a moment ago may be gone: find it again.
  async act(css, what, body) {
    for (let tries = 1; ; tries++) {
      try {
        return await this.request('POST', `${this.session}/element/${await this.element(css)}/${what}`, body);
      } catch (e) {
        if (!String(e.message).includes('stale') || tries === 20) throw e;
        await pause(150);
      }
    }
  }

  click(css) {
    return this.act(css, 'click', {});
  }

  // One key at a time, since a field that redraws its view on every key is a
  // new element after each.
  async type(css, text) {
    for (const key of text) await this.act(css, 'value', { text: key });
  }

  // A picture of the current window once its fonts are in and two frames
  // have been drawn since (earlier ones may still be blank).
  async picture(file) {
    await this.run(
      'await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;',
    );
    const png = Buffer.from(await this.request('GET', `${this.session}/screenshot`), 'base64');
    await writeFile(file, png);
    console.log(`wrote ${file} (${png.length} bytes)`);
  }

  async close() {
    if (this.session) await this.request('DELETE', this.session).catch(() => {});
  }
}
