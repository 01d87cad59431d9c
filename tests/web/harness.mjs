// What the web tests need to look at the page as a person would: the page
// served from 127.0.0.1 or opened from disk; a clock of the test's own; the
// console, the page's errors and every request; and the canvas compared
// with the model of the cloud (picture_check, built from the end-to-end
// tests' model). One driver, puppeteer-core, for Debian's Chromium
// (headless, WebGL on SwiftShader, through the DevTools protocol) and
// Debian's Firefox (headed on an X server of the test's own, through
// WebDriver BiDi); browsers.mjs starts them.
import { launchChromium } from './browsers.mjs';

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createReadStream, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, dirname, extname, join } from 'node:path';
import { after, before } from 'node:test';

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through ctest`);
  return value;
}

export const PAGE = required('VELMORA_PAGE');
const PICTURE_CHECK = required('PICTURE_CHECK');
export const TRACE_LINES = Array.from({ length: 500 }, (_, i) => `generating vertex ${i}`);
// A calendar second of the test's own: its seed makes the cloud.
export const WALL_MS = 1797000000500;
export const SEED = Math.floor(WALL_MS / 1000);

// Replaces the page's clocks before its scripts run: Date.now gives the
// calendar (the seed), performance.now the monotonic clock (the angle).
// Also counts the frames drawn (each begins with a clear of the canvas) and
// the animation frames the browser shows.
export function instrument(wallMs) {
  const clock = { wall: wallMs, mono: 0 };
  Date.now = () => clock.wall;
  performance.now = () => clock.mono;
  const seen = { clears: 0, animationFrames: 0, clearsPerAnimationFrame: [] };
  let clearsAtLastFrame = 0;
  const original = WebGLRenderingContext.prototype.clear;
  WebGLRenderingContext.prototype.clear = function (...args) {
    seen.clears += 1;
    return original.apply(this, args);
  };
  const onAnimationFrame = () => {
    seen.animationFrames += 1;
    seen.clearsPerAnimationFrame.push(seen.clears - clearsAtLastFrame);
    clearsAtLastFrame = seen.clears;
    requestAnimationFrame(onAnimationFrame);
  };
  requestAnimationFrame(onAnimationFrame);
  // The console's lines and the page's errors, for a driver that does not
  // report them.
  const log = [];
  const errors = [];
  const consoleLog = console.log;
  console.log = (...args) => {
    log.push(args.join(' '));
    consoleLog.apply(console, args);
  };
  window.addEventListener('error', (e) => errors.push(e.message));
  window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason)));
  window.velmoraTest = { clock, seen, log, errors };
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json', '.png': 'image/png' };

// Serves build-web/ on 127.0.0.1 and notes every request that reaches it.
// With clockInPage, the test's clock goes at the top of the page served, for
// a browser that runs no script of the test's before the page's own; with
// only, nothing but those files is there; root, another site's folder.
export async function serve({ clockInPage = false, only, root = dirname(PAGE) } = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const path = req.url === '/' ? '/index.html' : decodeURIComponent(req.url.split('?')[0]);
    const file = join(root, path);
    let found = false;
    try {
      found = file.startsWith(root) && statSync(file).isFile() && (!only || only.includes(basename(file)));
    } catch { /* not there */ }
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-cache' });
    if (clockInPage && file.endsWith('.html')) {
      const clock = `<script>(${instrument})(${WALL_MS});</script>`;
      res.end(readFileSync(file, 'utf8').replace('<head>', `<head>${clock}`));
      return;
    }
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/${basename(PAGE)}`;
  // Gone at once, open connections too, as a network that went away.
  const close = () => new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
  return { url, requests, close };
}

// Pages left drawing would slow every test after them.
const opened = [];
export async function closePages() {
  // Some went with their browser already.
  while (opened.length) await opened.pop().close().catch(() => {});
}

// A page of a fresh browser context, watched from before its first script.
// device: width and height of the view, scale (device pixels per CSS
// pixel), mobile and touch, as Chromium emulates a phone or tablet; null
// leaves the browser's window as it is. A private context by default; the
// browser's own where the page has to be seen as a person's profile sees it.
export async function open(browser, url, { device = {}, init, ownContext = false } = {}) {
  const context = ownContext ? browser.defaultBrowserContext() : await browser.createBrowserContext();
  const page = await context.newPage();
  opened.push(ownContext ? page : context);
  const watched = { console: [], errors: [], failed: [], responses: [] };
  page.on('console', (m) => watched.console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => watched.errors.push(e.message ?? String(e)));
  page.on('requestfailed', (r) => watched.failed.push(`${r.url()}: ${r.failure()?.errorText}`));
  page.on('response', (r) => watched.responses.push({ url: r.url(), status: r.status() }));
  if (device) await emulate(page, device);
  await page.evaluateOnNewDocument(instrument, WALL_MS);
  if (init) await page.evaluateOnNewDocument(init);
  await page.goto(url);
  const traceLines = () => watched.console.filter((m) => m.type === 'log').map((m) => m.text);
  return { page, context, watched, traceLines };
}

export function emulate(page, { width = 1000, height = 800, scale = 1, mobile = false, touch = false } = {}) {
  return page.setViewport({ width, height, deviceScaleFactor: scale,
    ...(mobile ? { isMobile: true } : {}), ...(touch ? { hasTouch: true } : {}) });
}

// Polls until check() gives a true value or the deadline passes; then says
// what it waited for and what it last saw.
export async function until(what, check, { timeout = 30000, seen = () => '' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`waited ${timeout} ms for ${what}; last seen: ${await seen()}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// What the page shows: the canvas's buffer and box, the view, the controls.
export function pageState() {
  const c = document.getElementById('canvas');
  const box = c.getBoundingClientRect();
  const shown = (id) => {
    const e = document.getElementById(id);
    const b = e.getBoundingClientRect();
    return e.getClientRects().length > 0 ? { left: b.left, top: b.top, right: b.right, bottom: b.bottom,
      width: b.width, height: b.height } : null;
  };
  const view = document.documentElement;
  return { width: c.width, height: c.height, cssWidth: box.width, cssHeight: box.height,
    left: box.left, top: box.top, right: box.right, bottom: box.bottom,
    viewWidth: view.clientWidth, viewHeight: view.clientHeight,
    scrollWidth: view.scrollWidth, scrollHeight: view.scrollHeight,
    fullScreen: document.fullscreenElement === c, shown: c.getClientRects().length > 0,
    fullScreenButton: shown('fullscreen'), quitButton: shown('quit'),
    status: document.getElementById('status').innerText, ...window.velmoraTest.seen };
}

export const canvasState = (page) => page.evaluate(pageState);

// Lets the browser show this many animation frames more.
export function nextFrames(n) {
  return new Promise((resolve) => {
    const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
    requestAnimationFrame(step);
  });
}
export const animationFrames = (page, count) => page.evaluate(nextFrames, count);

// Waits until the program runs: its window has a size and frames are drawn.
export async function started(page) {
  await until('the first frames', async () => (await canvasState(page)).clears >= 2,
    { seen: async () => JSON.stringify(await canvasState(page)) });
}

export async function setClock(page, monoMs) {
  await page.evaluate((ms) => { window.velmoraTest.clock.mono = ms; }, monoMs);
  // A frame asked for before the change may still be drawn with the old time.
  await animationFrames(page, 2);
}

const pictures = mkdtempSync(join(tmpdir(), 'velmora-web-'));
let pictureCount = 0;

// The canvas's place on the page, in whole pixels: the browser puts it on
// whole pixels where centring gives halves.
export function canvasClip() {
  const box = document.getElementById('canvas').getBoundingClientRect();
  const x = Math.round(box.left + scrollX);
  const y = Math.round(box.top + scrollY);
  return { x, y, width: Math.round(box.right + scrollX) - x, height: Math.round(box.bottom + scrollY) - y };
}

// Compares a PNG, or the part of it at clip, with the model at degrees.
export function checkPicture(path, degrees, clip) {
  const part = clip ? [clip.x, clip.y, clip.width, clip.height].map(String) : [];
  const run = spawnSync(PICTURE_CHECK, [path, String(SEED), String(degrees), ...part], { encoding: 'utf8' });
  return { ok: run.status === 0, said: `${path}: ${run.stdout}${run.stderr}`.trim() };
}

export const picturePath = (what = 'picture') => join(pictures, `${what}-${++pictureCount}.png`);

// The canvas as the screen shows it, against the model at degrees; in full
// screen the whole view, which the canvas then fills.
export async function pictureMatches(page, degrees, { whole = false } = {}) {
  const path = picturePath();
  const clip = whole ? undefined : await page.evaluate(canvasClip);
  await page.screenshot({ path, clip, captureBeyondViewport: false });
  return checkPicture(path, degrees);
}

export async function assertPicture(page, degrees, options) {
  const match = await pictureMatches(page, degrees, options);
  assert.ok(match.ok, `expected the model's cloud at ${degrees} degrees; saw ${match.said}`);
}

// Chromium and the page served from 127.0.0.1, for the tests of a suite or
// of a file: started before the first, stopped after the last. open() gives
// a page of it.
export function servedInChromium() {
  const site = {};
  before(async () => {
    site.browser = await launchChromium(required('CHROMIUM'));
    site.server = await serve();
  });
  after(async () => {
    await site.browser?.close();
    await site.server?.close();
  });
  site.open = (options) => open(site.browser, site.server.url, options);
  return site;
}
