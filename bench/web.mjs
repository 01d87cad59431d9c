// Measures the web page in headless Chromium (SwiftShader WebGL): the time
// from the start of loading to the first frame drawn, the frames drawn for
// each frame the browser shows, and the size of the page, raw and gzipped.
// Medians of several loads, each in a fresh browser context.
//
// usage: node bench/web.mjs PAGE CHROMIUM
import { launchChromium } from '../tests/web/browsers.mjs';

import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const [page, executable] = process.argv.slice(2);
if (!page || !executable) {
  console.error('usage: node bench/web.mjs PAGE CHROMIUM');
  process.exit(2);
}
const loads = 5;
const steadyMs = 5000;

// Counts frames drawn (each begins with a clear) and frames shown, and notes
// when the first frame was drawn.
function count() {
  const seen = { clears: 0, shown: 0, firstFrameMs: null };
  const clear = WebGLRenderingContext.prototype.clear;
  WebGLRenderingContext.prototype.clear = function (...args) {
    seen.clears += 1;
    if (seen.firstFrameMs === null) seen.firstFrameMs = performance.now();
    return clear.apply(this, args);
  };
  const shown = () => {
    seen.shown += 1;
    requestAnimationFrame(shown);
  };
  requestAnimationFrame(shown);
  window.velmoraBench = seen;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const browser = await launchChromium(executable);
const firstFrame = [];
const perShown = [];
try {
  for (let i = 0; i < loads; i++) {
    console.error(`Page load ${i + 1} of ${loads} ...`);
    const context = await browser.createBrowserContext();
    const tab = await context.newPage();
    await tab.setViewport({ width: 1000, height: 800 });
    await tab.evaluateOnNewDocument(count);
    await tab.goto(pathToFileURL(page).href);
    await tab.waitForFunction(() => window.velmoraBench.firstFrameMs !== null, { timeout: 60000 });
    firstFrame.push(await tab.evaluate(() => window.velmoraBench.firstFrameMs));
    const before = await tab.evaluate(() => ({ ...window.velmoraBench }));
    await new Promise((resolve) => setTimeout(resolve, steadyMs));
    const after = await tab.evaluate(() => ({ ...window.velmoraBench }));
    perShown.push((after.clears - before.clears) / (after.shown - before.shown));
    await context.close();
  }
} finally {
  await browser.close();
}

const bytes = readFileSync(page);
const row = (measure, value) => console.log(`${measure.padEnd(40)} ${value.padStart(12)}`);
console.log(`\nthe web page in headless Chromium with SwiftShader WebGL; medians of ${loads} loads\n`);
row('measure', 'page');
row('-------', '----');
row('loading to first frame drawn (ms)', median(firstFrame).toFixed(1));
row(`frames drawn per frame shown (${steadyMs / 1000} s)`, median(perShown).toFixed(3));
row('build-web/ size (KiB)', (bytes.length / 1024).toFixed(1));
row('build-web/ size gzipped (KiB)', (gzipSync(bytes, { level: 9 }).length / 1024).toFixed(1));
