// Measures the web page in headless Chromium (SwiftShader WebGL) beside
// bench/bare.html, a bare WebGL page that draws the same strip once per
// animation frame: the time from navigation to the first frame drawn, the
// main thread's time and the script's time for each frame shown, the
// script's heap, and the frames drawn for each frame shown; then the page's
// size, raw and gzipped. Loads alternate between the two pages, each in a
// fresh browser context once the last one is gone, after one that warms the
// browser up; the figures are medians.
//
// usage: node bench/web.mjs PAGE CHROMIUM
import { launchChromium } from '../tests/web/browsers.mjs';

import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const [page, executable] = process.argv.slice(2);
if (!page || !executable) {
  console.error('usage: node bench/web.mjs PAGE CHROMIUM');
  process.exit(2);
}
const bare = join(dirname(fileURLToPath(import.meta.url)), 'bare.html');
const loads = 9;
// The first frame waits on the GPU process, whose own work makes it the
// noisiest figure: it is also read from loads that end there.
const firstFrameLoads = 12;
const settleMs = 1000;
const steadyMs = 5000;
const quietMs = 1500;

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
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function measure(browser, file, steady) {
  const context = await browser.createBrowserContext();
  try {
    const tab = await context.newPage();
    await tab.setViewport({ width: 1000, height: 800 });
    await tab.evaluateOnNewDocument(count);
    const cdp = await tab.createCDPSession();
    await cdp.send('Performance.enable');
    await tab.goto(pathToFileURL(file).href);
    await tab.waitForFunction(() => window.velmoraBench.firstFrameMs !== null, { timeout: 60000 });
    const firstFrameMs = await tab.evaluate(() => window.velmoraBench.firstFrameMs);
    if (!steady) return { firstFrameMs };
    await sleep(settleMs);
    const metrics = async () => {
      const { metrics: list } = await cdp.send('Performance.getMetrics');
      return { ...Object.fromEntries(list.map((m) => [m.name, m.value])),
        ...(await tab.evaluate(() => ({ ...window.velmoraBench }))) };
    };
    const before = await metrics();
    await sleep(steadyMs);
    const after = await metrics();
    const shown = after.shown - before.shown;
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await metrics()).JSHeapUsedSize;
    return {
      firstFrameMs,
      taskMsPerFrame: (1000 * (after.TaskDuration - before.TaskDuration)) / shown,
      scriptMsPerFrame: (1000 * (after.ScriptDuration - before.ScriptDuration)) / shown,
      heapMiB: heap / (1024 * 1024),
      drawnPerShown: (after.clears - before.clears) / shown,
    };
  } finally {
    await context.close();
    // The GPU process is still tearing that load's context down, and the
    // next load's first WebGL call would wait for it.
    await sleep(quietMs);
  }
}

const browser = await launchChromium(executable);
const runs = { page: [], bare: [] };
try {
  // The browser's first WebGL page also starts its GPU process: not counted.
  console.error('Warming up ...');
  await measure(browser, bare, false);
  for (let i = 0; i < loads + firstFrameLoads; i++) {
    // Alternating which goes first, so that neither always finds the browser warmer.
    const order = i % 2 ? ['bare', 'page'] : ['page', 'bare'];
    for (const which of order) {
      console.error(`Load ${i + 1} of ${loads + firstFrameLoads}: ${which} ...`);
      runs[which].push(await measure(browser, which === 'page' ? page : bare, i < loads));
    }
  }
} finally {
  await browser.close();
}

const of = (which, key) => median(runs[which].filter((r) => key in r).map((r) => r[key]));
const bytes = readFileSync(page);
const kib = bytes.length / 1024;
const gzKib = gzipSync(bytes, { level: 9 }).length / 1024;
const row = (measure, a, b, ratio = '', goal = '') =>
  console.log(`${measure.padEnd(44)} ${a.padStart(9)} ${b.padStart(9)} ${ratio.padStart(8)}  ${goal}`);
const verdict = (met) => (met ? 'met' : 'MISSED');
const compare = (measure, key, digits, limit) => {
  const ratio = of('page', key) / of('bare', key);
  row(measure, of('page', key).toFixed(digits), of('bare', key).toFixed(digits), `${ratio.toFixed(2)}x`,
    limit ? `<= ${limit}x: ${verdict(ratio <= limit)}` : '');
};
console.log('\nthe web page beside a bare WebGL page, in headless Chromium with SwiftShader WebGL; medians of ' +
  `${loads} loads each, ${loads + firstFrameLoads} for the first frame\n`);
row('measure', 'page', 'bare', 'ratio', 'goal');
row('-------', '----', '----', '-----', '----');
compare('navigation to first frame drawn (ms)', 'firstFrameMs', 1, 1.5);
compare('main-thread time a frame shown (ms)', 'taskMsPerFrame', 3, 1.15);
compare('script time a frame shown (ms)', 'scriptMsPerFrame', 3);
compare('script heap in use (MiB)', 'heapMiB', 2, 1.2);
row(`frames drawn a frame shown (${steadyMs / 1000} s)`, of('page', 'drawnPerShown').toFixed(3),
  of('bare', 'drawnPerShown').toFixed(3), '', `1: ${verdict(Math.abs(of('page', 'drawnPerShown') - 1) < 0.01)}`);
row('build-web/index.html (KiB)', kib.toFixed(1), (readFileSync(bare).length / 1024).toFixed(1), '',
  `<= 80: ${verdict(kib <= 80)}`);
row('build-web/index.html gzipped (KiB)', gzKib.toFixed(1),
  (gzipSync(readFileSync(bare), { level: 9 }).length / 1024).toFixed(1), '', `<= 25: ${verdict(gzKib <= 25)}`);
