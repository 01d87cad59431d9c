// velmora's page in a real headless Chromium: the picture at known angles,
// the trace in the console, the keys, full screen, the frames, and what the
// page says when it cannot run.
import { launchChromium } from './browsers.mjs';
import {
  PAGE, TRACE_LINES, animationFrames, assertPicture, canvasState, closePages, open, required, servedInChromium,
  setClock, started, until,
} from './harness.mjs';

import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

afterEach(closePages);

const CHROMIUM = required('CHROMIUM');
const launch = (flags) => launchChromium(CHROMIUM, flags);
const statusText = (page) => page.evaluate(() => document.getElementById('status').innerText);


describe('served from 127.0.0.1', () => {
  const site = servedInChromium();

  test('draws the cloud of its calendar second, turned 25 degrees a second later, and the trace so far', async () => {
    const { page, watched } = await site.open();
    await started(page);
    assert.equal(await page.title(), 'Velmora for Oruna (pelkadi 2001)');
    assert.deepEqual(await canvasState(page).then((s) => [s.width, s.height, s.cssWidth, s.cssHeight]),
      [600, 600, 600, 600], 'a 600 x 600 canvas drawn at 600 x 600');
    await assertPicture(page, 0);
    await setClock(page, 1000);
    await assertPicture(page, 25);
    // What a person sees, for the README.
    if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT });
    await setClock(page, 14400 + 3000);
    await assertPicture(page, 75);
    // The desktop's stream has written 21 blocks of 512 characters by now:
    // every line up to the one cut by the last block.
    assert.deepEqual(watched.console, TRACE_LINES.slice(0, 493).map((text) => ({ type: 'log', text })),
      'the console while it runs: the trace and nothing else');
    assert.deepEqual(watched.errors, [], 'page errors');
  });

  test('Escape writes out the rest of the trace, says so on the page and draws no more', async () => {
    const { page, watched, traceLines } = await site.open();
    await started(page);
    await page.keyboard.press('Escape');
    await until('the page to say the program ended', async () => (await statusText(page)).includes('ended'));
    assert.match(await statusText(page), /^velmora ended with status 0/);
    assert.deepEqual(traceLines(), TRACE_LINES, 'the whole trace, line for line');
    const ended = await canvasState(page);
    assert.ok(!ended.shown, 'the picture gives way to the message');
    await setClock(page, 5000);
    await animationFrames(page, 10);
    assert.equal((await canvasState(page)).clears, ended.clears, 'frames drawn after the end');
    await page.keyboard.press('Escape');
    await page.keyboard.press('F11');
    assert.deepEqual(watched.errors, [], 'page errors');
    assert.deepEqual(traceLines(), TRACE_LINES, 'the trace, once');
  });

  test('F11 is the program\'s alone; the browser keeps its own keys', async () => {
    const { page } = await site.open();
    await started(page);
    // Keys sent through DevTools never reach the browser's own shortcuts, so
    // what the page leaves to the browser is read off the event, by a
    // listener of the test's own after the page's.
    await page.evaluate(() => {
      window.keysSeen = [];
      window.addEventListener('keydown', (e) => {
        if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) {
          window.keysSeen.push(`${e.ctrlKey ? 'Ctrl+' : ''}${e.key} ${e.defaultPrevented ? 'taken' : 'left'}`);
        }
      });
    });
    const fullScreen = () => page.evaluate(() => document.fullscreenElement !== null);
    await page.keyboard.press('F11');
    await until('full screen', fullScreen);
    await page.keyboard.press('F11');
    await until('the page back from full screen', async () => !(await fullScreen()));
    for (const key of ['r', 'l']) {
      await page.keyboard.down('Control');
      await page.keyboard.press(key);
      await page.keyboard.up('Control');
    }
    await page.keyboard.press('Tab');
    assert.deepEqual(await page.evaluate(() => window.keysSeen),
      ['F11 taken', 'F11 taken', 'Ctrl+r left', 'Ctrl+l left', 'Tab left'],
      'each key as the browser saw it after the page: its default taken or left to the browser');
  });

  test('draws at most one frame for each frame the browser shows', async () => {
    const { page } = await site.open();
    await started(page);
    await animationFrames(page, 5);
    const before = (await canvasState(page)).clearsPerAnimationFrame.length;
    await animationFrames(page, 60);
    const perFrame = (await canvasState(page)).clearsPerAnimationFrame.slice(before);
    assert.ok(perFrame.length >= 60, `expected 60 animation frames, saw ${perFrame.length}`);
    assert.ok(perFrame.every((n) => n <= 1), `frames drawn in each animation frame: ${perFrame.join(' ')}`);
    assert.ok(perFrame.filter((n) => n === 1).length >= 50, `a frame in most animation frames: ${perFrame.join(' ')}`);
  });

  // The canvas that fits beside the controls: at most 600, less where the
  // view is narrow or low.
  const screens = [
    { width: 1100, height: 900, fits: 600 },
    { width: 1000, height: 600, fits: 516 },
    { width: 500, height: 900, fits: 500 },
  ];
  for (const { fits, ...viewport } of screens) {
    test(`F11 fills a ${viewport.width} x ${viewport.height} screen and comes back to ${fits} x ${fits}`, async () => {
      const { page, watched } = await site.open({ device: viewport });
      await started(page);
      await setClock(page, 2000);
      const state = () => canvasState(page);
      const seen = async () => JSON.stringify(await state());
      const fitted = (s) => !s.fullScreen && s.width === fits && s.height === fits && s.cssWidth === fits &&
        s.cssHeight === fits;
      await until(`the ${fits} x ${fits} canvas`, async () => fitted(await state()), { seen });

      await page.keyboard.press('F11');
      await until('full screen', async () => {
        const s = await state();
        return s.fullScreen && s.width === viewport.width && s.height === viewport.height;
      }, { seen });
      await animationFrames(page, 2);
      await assertPicture(page, 50, { whole: true });

      await page.keyboard.press('F11');
      await until(`the ${fits} x ${fits} canvas back`, async () => fitted(await state()), { seen });
      await animationFrames(page, 2);
      await assertPicture(page, 50);

      // The browser's own way out of full screen, then F11 goes in again.
      await page.keyboard.press('F11');
      await until('full screen again', async () => (await state()).fullScreen, { seen });
      await page.keyboard.press('Escape');
      await until('the canvas back after Escape', async () => fitted(await state()), { seen });
      assert.equal(await statusText(page), '', 'Escape in full screen leaves full screen, not the program');
      await page.keyboard.press('F11');
      await until('full screen on the next F11', async () => (await state()).fullScreen, { seen });
      assert.deepEqual(watched.errors, [], 'page errors');
    });
  }

  test('on a screen of pixel ratio 2 the 600 x 600 canvas draws 1200 x 1200 pixels', async () => {
    const { page } = await site.open({ device: { scale: 2 } });
    await started(page);
    const s = await canvasState(page);
    assert.deepEqual([s.width, s.height, s.cssWidth, s.cssHeight], [1200, 1200, 600, 600],
      'drawing buffer and canvas size');
    await setClock(page, 1000);
    await assertPicture(page, 25);
  });

  test('asks for nothing but its own files, and nothing fails', async () => {
    site.server.requests.length = 0;
    const { page, watched } = await site.open();
    await started(page);
    await animationFrames(page, 10);
    // The service worker keeps what the page installs with.
    await until('the page to be kept for offline use', () => page.evaluate(async () =>
      (await navigator.serviceWorker.getRegistration())?.active?.state === 'activated'));
    const own = ['/index.html', '/service-worker.js', '/manifest.webmanifest', '/velmora-192.png', '/velmora-512.png'];
    assert.deepEqual(site.server.requests.filter((r) => !own.includes(r)), [], 'requests for other files');
    assert.equal(site.server.requests[0], '/index.html', 'the first request');
    const origin = new URL(site.server.url).origin;
    const elsewhere = watched.responses.filter((r) => !r.url.startsWith(origin) && !r.url.startsWith('data:'));
    assert.deepEqual(elsewhere, [], 'responses from elsewhere');
    assert.deepEqual(watched.responses.filter((r) => r.status >= 400), [], 'responses that failed');
    assert.deepEqual(watched.failed, [], 'requests that failed');
    assert.deepEqual(watched.errors, [], 'page errors');
    assert.deepEqual(watched.console.filter((m) => m.type === 'error'), [], 'errors in the console');
  });

  test('a browser that compiles no more than 4 KB of WebAssembly at once on the page runs it all the same', async () => {
    // As Chrome did until version 115: the page's thread refused to compile
    // more, and only the asynchronous compile took it.
    const { page, watched } = await site.open({
      init: () => {
        const Compile = WebAssembly.Module;
        window.refusedCompiles = 0;
        WebAssembly.Module = function (bytes) {
          if (bytes.byteLength > 4096) {
            window.refusedCompiles += 1;
            throw new RangeError('WebAssembly.Compile is disallowed on the main thread, ' +
              'if the buffer size is larger than 4KB. Use WebAssembly.compile, or compile on a worker thread.');
          }
          return new Compile(bytes);
        };
      },
    });
    await started(page);
    assert.equal(await page.evaluate(() => window.refusedCompiles), 1, 'compiles refused');
    await setClock(page, 1000);
    await assertPicture(page, 25);
    assert.deepEqual(watched.errors, [], 'page errors');
    assert.deepEqual(watched.console.filter((m) => m.type !== 'log'), [], 'anything in the console but the trace');
  });

  test('an exception in the program is said on the page', async () => {
    // A broken GL, as a driver might fail: the frame's first call throws.
    const { page, watched } = await site.open({
      init: () => {
        WebGLRenderingContext.prototype.clear = () => { throw new Error('the GL went away'); };
      },
    });
    await until('the page to say what went wrong', async () => (await statusText(page)).includes('the GL went away'),
      { seen: () => statusText(page) });
    assert.match(await statusText(page), /^velmora stopped: .*the GL went away/);
    assert.ok(watched.console.some((m) => m.type === 'error' && m.text.includes('the GL went away')),
      'the details in the console');
  });
});

test('opened straight from disk, it runs the same', async () => {
  const browser = await launch();
  try {
    const { page, watched } = await open(browser, pathToFileURL(PAGE).href);
    await started(page);
    await setClock(page, 1000);
    await assertPicture(page, 25);
    assert.deepEqual(watched.errors, [], 'page errors');
    assert.deepEqual(watched.failed, [], 'requests that failed');
    assert.equal(await page.$('link[rel=manifest]'), null, 'no manifest named');
    assert.deepEqual(watched.console.filter((m) => m.type !== 'log'), [], 'anything in the console but the trace');
  } finally {
    await browser.close();
  }
});

const missing = [
  { what: 'WebGL', flags: ['--disable-webgl'] },
  { what: 'WebAssembly', flags: [], init: () => { delete window.WebAssembly; } },
];
for (const { what, flags, init } of missing) {
  test(`without ${what} the page says so`, async () => {
    const browser = await launch(flags);
    try {
      const { page } = await open(browser, pathToFileURL(PAGE).href, { init });
      await until(`the page to name ${what}`, async () => (await statusText(page)).length > 0,
        { seen: () => statusText(page) });
      assert.equal(await statusText(page), `velmora needs ${what}, which this browser does not offer.`);
      assert.ok(!(await canvasState(page)).shown, 'no blank canvas');
    } finally {
      await browser.close();
    }
  });
}
