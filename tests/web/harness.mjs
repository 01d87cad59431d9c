// What the web tests need to look at the page as a person would: Debian's
// Chromium, headless, with WebGL on SwiftShader; the page served from
// 127.0.0.1 or opened from disk; a clock of the test's own; the console, the
// page's errors and every request; and the canvas compared with the model
// of the cloud (picture_check, built from the end-to-end tests' model).
import { launchChromium } from './chromium.mjs';

import { spawnSync } from 'node:child_process';
import { createReadStream, mkdtempSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through ctest`);
  return value;
}

export const PAGE = required('VELMORA_PAGE');
const CHROMIUM = required('CHROMIUM');
const PICTURE_CHECK = required('PICTURE_CHECK');
export const TRACE_LINES = Array.from({ length: 500 }, (_, i) => `generating vertex ${i}`);
// A calendar second of the test's own: its seed makes the cloud.
export const WALL_MS = 1797000000500;
export const SEED = Math.floor(WALL_MS / 1000);

export const launch = (extraFlags = []) => launchChromium(CHROMIUM, extraFlags);

// Serves build-web/ on 127.0.0.1 and notes every request that reaches it.
export async function serve() {
  const root = dirname(PAGE);
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const path = req.url === '/' ? '/index.html' : decodeURIComponent(req.url.split('?')[0]);
    const file = join(root, path);
    let found = false;
    try {
      found = file.startsWith(root) && statSync(file).isFile();
    } catch { /* not there */ }
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file.endsWith('.html') ? 'text/html; charset=utf-8' : 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/${basename(PAGE)}`;
  return { url, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Replaces the page's clocks before its scripts run: Date.now gives the
// calendar (the seed), performance.now the monotonic clock (the angle).
// Also counts the frames drawn (each begins with a clear of the canvas) and
// the animation frames the browser shows.
function instrument(wallMs) {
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
  window.velmoraTest = { clock, seen };
}

// A page of a fresh browser context, watched from before its first script.
export async function open(browser, url, { viewport = { width: 1000, height: 800 }, scale = 1, init } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: scale });
  const page = await context.newPage();
  const watched = { console: [], errors: [], failed: [], responses: [] };
  page.on('console', (m) => watched.console.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => watched.errors.push(e.message));
  page.on('requestfailed', (r) => watched.failed.push(`${r.url()}: ${r.failure()?.errorText}`));
  page.on('response', (r) => watched.responses.push({ url: r.url(), status: r.status() }));
  await page.addInitScript(instrument, WALL_MS);
  if (init) await page.addInitScript(init);
  await page.goto(url);
  return { page, context, watched, traceLines: () => watched.console.filter((m) => m.type === 'log').map((m) => m.text) };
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

export const canvasState = (page) => page.evaluate(() => {
  const c = document.getElementById('canvas');
  const box = c.getBoundingClientRect();
  return { width: c.width, height: c.height, cssWidth: box.width, cssHeight: box.height,
    fullScreen: document.fullscreenElement === c, shown: c.getClientRects().length > 0, ...window.velmoraTest.seen };
});

// Lets the browser show this many animation frames more.
export const animationFrames = (page, count) => page.evaluate((n) => new Promise((resolve) => {
  const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
  requestAnimationFrame(step);
}), count);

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

// The canvas as the screen shows it, against the model at degrees; in full
// screen the whole view, which the canvas then fills.
export async function pictureMatches(page, degrees, { whole = false } = {}) {
  const path = join(pictures, `picture-${++pictureCount}.png`);
  // The browser puts the canvas on whole pixels where centring gives halves.
  const clip = whole ? undefined : await page.evaluate(() => {
    const box = document.getElementById('canvas').getBoundingClientRect();
    const x = Math.round(box.left + scrollX);
    const y = Math.round(box.top + scrollY);
    return { x, y, width: Math.round(box.right + scrollX) - x, height: Math.round(box.bottom + scrollY) - y };
  });
  await page.screenshot({ path, scale: 'device', clip, fullPage: !whole });
  const run = spawnSync(PICTURE_CHECK, [path, String(SEED), String(degrees)], { encoding: 'utf8' });
  return { ok: run.status === 0, said: `${path}: ${run.stdout}${run.stderr}`.trim() };
}
