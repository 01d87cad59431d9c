// The same page in the other engines people use: Firefox (Debian's
// firefox-esr, through WebDriver BiDi) and WebKit, Safari's engine
// (WebKitGTK's MiniBrowser, through W3C WebDriver), each headed on an X
// server of the test's own, where Mesa gives it WebGL. Neither runs a script
// of the test's before the page's own, so the test's server puts the clock
// at the top of the page it serves.
import { launchFirefox, startDesktop } from './browsers.mjs';
import { TRACE_LINES, canvasClip, checkPicture, nextFrames, pageState, picturePath, required, serve, until } from './harness.mjs';
import { startWebKit } from './webdriver.mjs';

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

// Each engine behind the same few calls: goto, focus (the window, as a
// person's click into it gives it), evaluate (a function run in the page,
// its promise awaited), press (a key), screenshot (the view) and close.
const engines = [
  {
    name: 'Firefox',
    start: async (desktop) => {
      const browser = await launchFirefox(required('FIREFOX'), desktop.display);
      const [page] = await browser.pages();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message ?? String(e)));
      return {
        goto: (url) => page.goto(url),
        // Firefox goes full screen only for a window that has the focus,
        // and the driver's own input does not give it: a click through the
        // X server on the canvas, which the program ignores, does.
        focus: async () => {
          const [x, y] = await page.evaluate(() => {
            const box = document.getElementById('canvas').getBoundingClientRect();
            return [Math.round(mozInnerScreenX + box.left + box.width / 2),
              Math.round(mozInnerScreenY + box.top + box.height / 2)];
          });
          const click = spawnSync('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1'],
            { env: desktop.env, encoding: 'utf8' });
          assert.equal(click.status, 0, `xdotool's click: ${click.stderr}`);
          await until('the window to have the focus', () => page.evaluate(() => document.hasFocus()));
        },
        evaluate: (fn, ...args) => page.evaluate(fn, ...args),
        press: (key) => page.keyboard.press(key),
        screenshot: (path) => page.screenshot({ path }),
        driverErrors: () => errors,
        close: () => browser.close(),
      };
    },
  },
  {
    name: 'WebKit',
    start: async (desktop) => {
      const webkit = await startWebKit(required('WEBKIT_DRIVER'), required('WEBKIT_BROWSER'), desktop.display);
      await webkit.setWindowSize(1000, 900);
      return { ...webkit, focus: async () => {}, driverErrors: () => [] };
    },
  },
];

for (const engine of engines) {
  describe(`in ${engine.name}`, () => {
    let desktop;
    let browser;
    let server;
    before(async () => {
      desktop = await startDesktop();
      browser = await engine.start(desktop);
      server = await serve({ clockInPage: true });
    });
    after(async () => {
      await browser?.close();
      await server?.close();
      await desktop?.stop();
    });

    const state = () => browser.evaluate(pageState);
    const seen = async () => JSON.stringify({ ...(await state()), clearsPerAnimationFrame: undefined });
    const setClock = async (ms) => {
      await browser.evaluate((value) => { window.velmoraTest.clock.mono = value; }, ms);
      await browser.evaluate(nextFrames, 2);
    };
    // The view as the screen shows it, or the canvas's part of it.
    async function assertPicture(degrees, { whole = false } = {}) {
      const path = picturePath(engine.name);
      const clip = whole ? undefined : await browser.evaluate(canvasClip);
      await browser.screenshot(path);
      const match = checkPicture(path, degrees, clip);
      assert.ok(match.ok, `expected the model's cloud at ${degrees} degrees; saw ${match.said}`);
    }

    test('the cloud, turned 25 degrees a second later; F11 fills the view and comes back; Escape ends it', async () => {
      await browser.goto(server.url);
      await until('the first frames', async () => (await state()).clears >= 2, { seen });
      await until('a 600 x 600 canvas', async () => {
        const s = await state();
        return s.width === 600 && s.height === 600 && s.cssWidth === 600 && s.cssHeight === 600;
      }, { seen });
      await browser.focus();
      await browser.evaluate(nextFrames, 2);
      await assertPicture(0);
      await setClock(1000);
      await assertPicture(25);

      await browser.press('F11');
      await until('full screen, filling the view', async () => {
        const s = await state();
        return s.fullScreen && s.width === s.viewWidth && s.height === s.viewHeight && s.width > 600;
      }, { seen });
      await browser.evaluate(nextFrames, 2);
      await assertPicture(25, { whole: true });

      await browser.press('F11');
      await until('the 600 x 600 canvas back', async () => {
        const s = await state();
        return !s.fullScreen && s.width === 600 && s.height === 600 && s.cssWidth === 600;
      }, { seen });
      await setClock(2000);
      await assertPicture(50);

      await browser.press('Escape');
      await until('the page to say the program ended', async () => (await state()).status.includes('ended'), { seen });
      const s = await state();
      assert.match(s.status, /^velmora ended with status 0/);
      assert.ok(!s.shown, 'the picture gives way to the message');
      const { log, errors } = await browser.evaluate(() => window.velmoraTest);
      assert.deepEqual(log, TRACE_LINES, 'the whole trace, line for line');
      assert.deepEqual([...errors, ...browser.driverErrors()], [], 'page errors');
    });
  });
}
