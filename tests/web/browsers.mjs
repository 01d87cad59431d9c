// The browsers the web tests and the benchmark start, all of them Debian's,
// none downloaded: Chromium headless, and Firefox and WebKit's MiniBrowser
// headed on an X server of their own, where Mesa gives them WebGL (Firefox
// headless has none on a machine without a GPU).
import puppeteer from 'puppeteer-core';

import { spawn, spawnSync } from 'node:child_process';

// Without these Chromium reaches for Google's services at every start, and
// this machine has no network; SwiftShader is the WebGL of a machine without
// a GPU.
const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic', '--enable-unsafe-swiftshader', '--use-angle=swiftshader'];

export function launchChromium(executablePath, extraFlags = []) {
  return puppeteer.launch({ executablePath, headless: true, args: [...CHROMIUM_FLAGS, ...extraFlags], timeout: 60000,
    protocolTimeout: 120000, defaultViewport: null });
}

// Firefox through WebDriver BiDi, on display. Its own updates, reports and
// suggestions would reach for the network.
export function launchFirefox(executablePath, display) {
  return puppeteer.launch({
    browser: 'firefox', executablePath, headless: false, timeout: 60000, protocolTimeout: 120000,
    defaultViewport: null, env: { ...process.env, DISPLAY: display },
    extraPrefsFirefox: {
      'app.update.enabled': false, 'browser.shell.checkDefaultBrowser': false,
      'datareporting.policy.dataSubmissionEnabled': false, 'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false, 'browser.safebrowsing.update.enabled': false,
      'browser.search.update': false, 'extensions.update.enabled': false,
      'full-screen-api.transition-duration.enter': '0 0', 'full-screen-api.transition-duration.leave': '0 0',
      'full-screen-api.warning.timeout': 0,
    },
  });
}

// A private Xvfb with openbox, as a person's desktop has a window manager
// to give windows the focus: resolves to its display and a way to stop both
// that resolves once they are gone.
// Fails, with what they said, when either does not start.
export async function startDesktop({ width = 1280, height = 1024 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let said = '';
  xvfb.stderr.on('data', (d) => { said += d; });
  const display = await new Promise((resolve, reject) => {
    let number = '';
    xvfb.on('error', (e) => reject(new Error(`Xvfb did not start: ${e.message}`)));
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code} before it was ready: ${said}`)));
    xvfb.stdio[3].on('data', (d) => {
      number += d;
      if (number.includes('\n')) resolve(`:${number.trim()}`);
    });
  });
  const env = { ...process.env, DISPLAY: display };
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  wm.stderr.on('data', (d) => { said += d; });
  // Resolves once the server is gone: a server still shutting down removes
  // its socket, which the next server may have just made under the same
  // display number.
  const gone = (child) => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once('exit', resolve);
  });
  const stop = async () => {
    wm.kill();
    xvfb.kill();
    await Promise.all([gone(wm), gone(xvfb)]);
  };
  // Ready once it names its own window on the root window, as EWMH asks.
  const deadline = Date.now() + 60000;
  for (;;) {
    const root = spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8' });
    if (/window id # 0x/.test(root.stdout)) break;
    if (wm.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error(`openbox did not start on ${display}: ${said}${root.stdout}${root.stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { display, env, stop };
}
