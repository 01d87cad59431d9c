// The little of W3C WebDriver that the tests use, over HTTP, for WebKitGTK's
// MiniBrowser driven by WebKitWebDriver: one session, its window, scripts,
// keys and screenshots.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';

const KEYS = { F11: '\uE03B', Escape: '\uE00C', Tab: '\uE004', Enter: '\uE007' };

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function request(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const answer = await response.json();
  if (!response.ok) {
    throw new Error(`WebDriver ${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
  }
  return answer.value;
}

// Starts the driver on display, then a session of the browser in it.
export async function startWebKit(driver, browser, display) {
  const port = await freePort();
  const process = spawn(driver, [`--port=${port}`, '--host=127.0.0.1'],
    { env: { ...globalThis.process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  process.stdout.on('data', (d) => { said += d; });
  process.stderr.on('data', (d) => { said += d; });
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 60000;
  for (;;) {
    try {
      if ((await request(base, 'GET', '/status')).ready) break;
    } catch { /* not listening yet */ }
    if (process.exitCode !== null || Date.now() > deadline) {
      process.kill();
      throw new Error(`WebKitWebDriver did not start: ${said}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  let session;
  try {
    session = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: {
      browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: browser, args: ['--automation'] },
    } } });
  } catch (e) {
    process.kill();
    throw new Error(`${e.message}; the driver said: ${said}`);
  }
  const path = `/session/${session.sessionId}`;
  const call = (method, what = '', body = undefined) => request(base, method, `${path}${what}`, body);
  return {
    // Runs fn(...args) in the page and gives back its result, once a
    // promise it gives is settled.
    evaluate: async (fn, ...args) => {
      const answer = await call('POST', '/execute/async', { script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (${fn})(...[...arguments].slice(0, -1)))
          .then((value) => done({ value }), (e) => done({ error: String(e) }));`, args });
      if (answer.error) throw new Error(`in the page: ${answer.error}`);
      return answer.value;
    },
    goto: (url) => call('POST', '/url', { url }),
    setWindowSize: (width, height) => call('POST', '/window/rect', { width, height, x: 0, y: 0 }),
    press: (key) => call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [
      { type: 'keyDown', value: KEYS[key] ?? key }, { type: 'keyUp', value: KEYS[key] ?? key }] }] }),
    // The view as the screen shows it, as a PNG at path.
    screenshot: async (path) => writeFileSync(path, Buffer.from(await call('GET', '/screenshot'), 'base64')),
    close: async () => {
      try {
        await call('DELETE');
      } finally {
        process.kill();
      }
    },
  };
}
