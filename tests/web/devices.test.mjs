// The page on phones, tablets and desktop windows, as Chromium emulates
// them: the canvas fits the view beside its controls and follows it, the
// buttons do what the keys do, by touch, mouse and keyboard, and a touch on
// the canvas is the browser's.
import {
  TRACE_LINES, assertPicture, canvasState, closePages, emulate, servedInChromium, setClock, started, until,
} from './harness.mjs';

import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

afterEach(closePages);

const PHONE = { width: 390, height: 844, scale: 3, mobile: true, touch: true };
const PHONE_SIDEWAYS = { ...PHONE, width: 844, height: 390 };
const TABLET = { width: 820, height: 1180, scale: 2, mobile: true, touch: true };
const DESKTOP = { width: 1280, height: 720, scale: 1 };

// What the test expects of the page at rest in a view: the canvas square,
// `size` CSS pixels, drawn at device pixels, all of it and both buttons in
// view, each button big enough for a finger, and nothing to scroll sideways.
function assertFits(s, device, size, where) {
  const said = `${where}: ${JSON.stringify({ ...s, clearsPerAnimationFrame: undefined })}`;
  assert.ok(!s.fullScreen && s.shown, `the canvas on the page, ${said}`);
  assert.deepEqual([s.cssWidth, s.cssHeight], [size, size], `canvas size in CSS pixels, ${said}`);
  assert.deepEqual([s.width, s.height], [size * device.scale, size * device.scale], `drawing buffer, ${said}`);
  assert.ok(s.scrollWidth <= s.viewWidth, `no sideways scroll, ${said}`);
  const inView = (b) => b && b.left >= 0 && b.top >= 0 && b.right <= s.viewWidth && b.bottom <= s.viewHeight;
  assert.ok(inView(s), `the whole canvas in view, ${said}`);
  for (const button of [s.fullScreenButton, s.quitButton]) {
    assert.ok(inView(button), `both buttons in view, ${said}`);
    assert.ok(button.width >= 44 && button.height >= 44, `buttons of at least 44 x 44, ${said}`);
  }
}

const fitted = (page, device, size) => until(`a ${size} x ${size} canvas`, async () => {
  const s = await canvasState(page);
  return !s.fullScreen && s.cssWidth === size && s.width === size * device.scale;
}, { seen: async () => JSON.stringify(await canvasState(page)) });


describe('on devices', () => {
  const site = servedInChromium();

  const rest = [
    { name: 'a phone', device: PHONE, size: 390 },
    { name: 'a phone turned sideways', device: PHONE_SIDEWAYS, size: 306 },
    { name: 'a tablet', device: TABLET, size: 600 },
    { name: 'a desktop window', device: DESKTOP, size: 600 },
  ];
  for (const { name, device, size } of rest) {
    test(`on ${name} (${device.width} x ${device.height}) the whole picture shows, ${size} wide`, async () => {
      const { page, watched } = await site.open({ device });
      await started(page);
      await fitted(page, device, size);
      assertFits(await canvasState(page), device, size, name);
      await setClock(page, 1000);
      await assertPicture(page, 25);
      assert.deepEqual(watched.errors, [], 'page errors');
    });
  }

  test('the picture turns with the phone, and back', async () => {
    const { page } = await site.open({ device: PHONE });
    await started(page);
    for (const [device, size, ms] of [[PHONE, 390, 1000], [PHONE_SIDEWAYS, 306, 2000], [PHONE, 390, 3000]]) {
      await emulate(page, device);
      await fitted(page, device, size);
      assertFits(await canvasState(page), device, size, `${device.width} x ${device.height}`);
      await setClock(page, ms);
      await assertPicture(page, ms / 40);
    }
  });

  test('a tap on "Full screen" fills the phone; out of it the canvas fits the phone as it is held then', async () => {
    const { page, watched } = await site.open({ device: PHONE });
    await started(page);
    await setClock(page, 1000);
    const seen = async () => JSON.stringify(await canvasState(page));
    await page.tap('#fullscreen');
    await until('full screen', async () => {
      const s = await canvasState(page);
      return s.fullScreen && s.width === PHONE.width * 3 && s.height === PHONE.height * 3;
    }, { seen });
    await assertPicture(page, 25, { whole: true });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'canvas', 'the keys go back to the canvas');

    // Turned while in full screen, then the browser ends it.
    await emulate(page, PHONE_SIDEWAYS);
    await page.evaluate(() => document.exitFullscreen());
    await fitted(page, PHONE_SIDEWAYS, 306);
    assertFits(await canvasState(page), PHONE_SIDEWAYS, 306, 'after full screen');
    await setClock(page, 2000);
    await assertPicture(page, 50);
    assert.deepEqual(watched.errors, [], 'page errors');
  });

  test('a tap on "Quit" ends the program as Escape does', async () => {
    const { page, watched, traceLines } = await site.open({ device: PHONE });
    await started(page);
    await page.tap('#quit');
    await until('the page to say the program ended', async () => (await canvasState(page)).status.includes('ended'));
    const s = await canvasState(page);
    assert.match(s.status, /^velmora ended with status 0/);
    assert.ok(!s.shown && !s.quitButton && !s.fullScreenButton, 'the message in place of the picture and buttons');
    assert.deepEqual(traceLines(), TRACE_LINES, 'the whole trace, line for line');
    assert.deepEqual(watched.errors, [], 'page errors');
  });

  test('a touch on the canvas is left to the browser and does nothing to the program', async () => {
    const { page, watched } = await site.open({ device: PHONE });
    await started(page);
    await page.evaluate(() => {
      window.touchesTaken = [];
      window.addEventListener('touchstart', (e) => window.touchesTaken.push(e.defaultPrevented));
      window.addEventListener('touchend', (e) => window.touchesTaken.push(e.defaultPrevented));
    });
    await page.tap('#canvas');
    const before = await canvasState(page);
    await page.tap('#canvas');
    await setClock(page, 1000);
    const s = await canvasState(page);
    assert.deepEqual(await page.evaluate(() => window.touchesTaken), [false, false, false, false],
      'touches whose default the page took (pinch-zoom and scrolling need them)');
    assert.ok(!s.fullScreen && s.status === '' && s.clears > before.clears, `still running as it was: ${JSON.stringify(s)}`);
    await assertPicture(page, 25);
    assert.deepEqual(watched.errors, [], 'page errors');
  });

  test('keys work after load, after a click on a button, and the buttons are reached by Tab', async () => {
    const { page, watched, traceLines } = await site.open({ device: DESKTOP });
    await started(page);
    assert.deepEqual(await page.$$eval('#controls button', (all) => all.map((b) => b.innerText)),
      ['Full screen F11', 'Quit Esc'], 'the buttons, each naming its key');
    const seen = async () => JSON.stringify(await canvasState(page));
    const fullScreen = (on) => until(on ? 'full screen' : 'the page', async () => (await canvasState(page)).fullScreen === on,
      { seen });
    await page.keyboard.press('F11');
    await fullScreen(true);
    await page.keyboard.press('F11');
    await fullScreen(false);

    await page.click('#fullscreen');
    await fullScreen(true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'canvas', 'focus after the click');
    await page.keyboard.press('F11');
    await fullScreen(false);

    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'fullscreen', 'Tab from the canvas');
    await page.keyboard.press('Enter');
    await fullScreen(true);
    await page.keyboard.press('Escape');
    await fullScreen(false);
    assert.equal((await canvasState(page)).status, '', 'Escape in full screen leaves only full screen');

    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'quit', 'Tab, Tab from the canvas');
    await page.keyboard.press(' ');
    await until('the program to end', async () => (await canvasState(page)).status.includes('ended'), { seen });
    assert.match((await canvasState(page)).status, /^velmora ended with status 0/);
    assert.deepEqual(traceLines(), TRACE_LINES, 'the whole trace, once');
    assert.deepEqual(watched.errors, [], 'page errors');
  });

  test('without the Fullscreen API, as on an iPhone, only "Quit" is offered', async () => {
    const { page, watched } = await site.open({
      device: PHONE,
      init: () => {
        Object.defineProperty(Document.prototype, 'fullscreenEnabled', { get: () => false });
        delete Element.prototype.requestFullscreen;
      },
    });
    await started(page);
    const s = await canvasState(page);
    assert.equal(s.fullScreenButton, null, '"Full screen" is not shown');
    assert.ok(s.quitButton, '"Quit" is shown');
    assertFits({ ...s, fullScreenButton: s.quitButton }, PHONE, 390, 'without full screen');
    await page.keyboard.press('F11');
    await setClock(page, 1000);
    assert.ok(!(await canvasState(page)).fullScreen, 'F11 asks for nothing the browser does not have');
    await assertPicture(page, 25);
    assert.deepEqual(watched.errors, [], 'page errors');
  });
});
