// The browser takes WebGL away (a GPU reset, a phone short of memory, too
// many pages with GL open; WEBGL_lose_context does it on demand): the
// picture comes back with the context, at the angle of the true time, and
// the program goes on as it was; a context that never comes back is said
// on the page.
import {
  TRACE_LINES, canvasState, closePages, pictureMatches, servedInChromium, setClock, started, until,
} from './harness.mjs';

import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';

afterEach(closePages);

const site = servedInChromium();

// Takes the page's context away, through the extension a test may use.
const loseContext = (page) => page.evaluate(() => {
  const gl = document.getElementById('canvas').getContext('webgl');
  window.loseContext = gl.getExtension('WEBGL_lose_context');
  window.loseContext.loseContext();
  return gl.isContextLost();
});
const contextLost = (page) => page.evaluate(() => document.getElementById('canvas').getContext('webgl').isContextLost());

test('a context taken away and given back: the picture comes back at the true angle, nothing starts over', async () => {
  const { page, watched } = await site.open();
  await started(page);
  await setClock(page, 1000);
  const match = await pictureMatches(page, 25);
  assert.ok(match.ok, `the cloud before: ${match.said}`);

  assert.ok(await loseContext(page), 'the context is lost');
  await setClock(page, 2000);
  const whileLost = (await canvasState(page)).clears;
  await page.evaluate(() => window.loseContext.restoreContext());
  await until('frames drawn again', async () => !(await contextLost(page)) &&
    (await canvasState(page)).clears > whileLost + 2);

  // The clock went on while the picture was gone.
  await setClock(page, 3000);
  const back = await pictureMatches(page, 75);
  assert.ok(back.ok, `expected the model's cloud at 75 degrees after the context came back; saw ${back.said}`);
  const s = await canvasState(page);
  assert.ok(s.shown && s.status === '', `the picture on the page and nothing said: ${JSON.stringify(s.status)}`);
  assert.deepEqual(watched.console, TRACE_LINES.slice(0, 493).map((text) => ({ type: 'log', text })),
    'the console: the trace, once, and nothing else');
  assert.deepEqual(watched.errors, [], 'page errors');
});

test('a context that does not come back within ten seconds is said on the page', async () => {
  const { page } = await site.open();
  await started(page);
  assert.ok(await loseContext(page), 'the context is lost');
  const status = () => canvasState(page).then((s) => s.status);
  await until('the page to say the picture is lost', async () => (await status()) !== '',
    { timeout: 40000, seen: status });
  assert.match(await status(), /^velmora lost its picture: the browser took WebGL away and has not given it back\./);
  assert.match(await status(), /Start again$/, 'the way to start again');
  assert.ok(!(await canvasState(page)).shown, 'no blank canvas');
});
