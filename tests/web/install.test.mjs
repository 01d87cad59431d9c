// The page as a web app: installable from a web site, opening offline once
// opened, taking a new build when one is served, and a plain page where it
// is opened from disk or hosted alone.
import { launchChromium } from './browsers.mjs';
import {
  PAGE, assertPicture, closePages, open, required, serve, setClock, started, until,
} from './harness.mjs';

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, afterEach, before, test } from 'node:test';

afterEach(closePages);

let browser;
before(async () => {
  browser = await launchChromium(required('CHROMIUM'));
});
after(() => browser?.close());


// Until the service worker has kept the page and answers for it.
const kept = (page) => until('the page kept by its service worker', () => page.evaluate(async () => {
  const registration = await navigator.serviceWorker.getRegistration();
  return registration?.active?.state === 'activated';
}));

const cacheNames = (page) => page.evaluate(() => caches.keys());

test('served from a web site, the page installs as a full-screen app named Velmora', async () => {
  const server = await serve();
  try {
    // An app installs from a person's profile, not from a private window.
    const { page, watched } = await open(browser, server.url, { ownContext: true });
    await started(page);
    await kept(page);
    const cdp = await page.createCDPSession();
    const manifest = await until('the manifest', async () => {
      const answer = await cdp.send('Page.getAppManifest');
      return answer.data ? answer : null;
    });
    assert.deepEqual(manifest.errors, [], 'errors in the manifest');
    assert.equal(manifest.url, new URL('manifest.webmanifest', server.url).href);
    const data = JSON.parse(manifest.data);
    assert.equal(data.name, 'Velmora');
    assert.equal(new URL(data.start_url, manifest.url).href, server.url, 'start URL');
    assert.equal(data.display, 'fullscreen');
    assert.equal(data.background_color, '#ffffff');
    assert.equal(data.theme_color, '#ffffff');
    assert.deepEqual(data.icons.map((i) => [i.sizes, i.type]), [['192x192', 'image/png'], ['512x512', 'image/png']]);
    for (const icon of data.icons) {
      const png = readFileSync(join(dirname(PAGE), icon.src));
      const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
      assert.equal(`${width}x${height}`, icon.sizes, `${icon.src} is as large as it says`);
    }
    const { installabilityErrors } = await until('the browser to judge the page', () =>
      cdp.send('Page.getInstallabilityErrors'));
    assert.deepEqual(installabilityErrors, [], 'what keeps the page from installing');
    assert.deepEqual(watched.errors, [], 'page errors');
  } finally {
    await server.close();
  }
});

test('once opened, the page opens again with the network gone, and draws the cloud', async () => {
  const server = await serve();
  const { page, watched } = await open(browser, server.url);
  try {
    await started(page);
    await kept(page);
  } finally {
    await server.close();
  }
  await page.setOfflineMode(true);
  // As people bookmark and share it: the page itself, its folder, and the
  // page with a query string of a link's own.
  for (const address of ['index.html', './', 'index.html?from=mail']) {
    const url = new URL(address, server.url).href;
    const response = await page.goto(url).catch((e) =>
      assert.fail(`expected ${url} to open offline, from the page kept; the browser said ${e.message}`));
    assert.equal(response?.status(), 200, `${url} offline: the page kept, not an error`);
    assert.ok(response.fromServiceWorker(), `${url} offline comes from the service worker`);
    await started(page);
    await setClock(page, 1000);
    await assertPicture(page, 25);
    assert.equal(await page.title(), 'Velmora for Oruna (pelkadi 2001)', `the page at ${url}`);
  }
  assert.deepEqual(watched.errors, [], 'page errors');
});

test('a new build served is taken, kept in place of the old one, and opens offline', async () => {
  const site = mkdtempSync(join(tmpdir(), 'velmora-site-'));
  cpSync(dirname(PAGE), site, { recursive: true });
  const server = await serve({ root: site });
  const { page } = await open(browser, server.url);
  try {
    await started(page);
    await kept(page);
    const [first] = await cacheNames(page);

    // The next build: another page, and the worker that goes with it.
    const index = join(site, 'index.html');
    writeFileSync(index, readFileSync(index, 'utf8').replace('<main id="page">', '<main id="page" data-build="next">'));
    const worker = spawnSync('cmake', [`-DSOURCE_DIR=${required('VELMORA_SOURCE')}`, `-DWEB_DIR=${site}`, '-P',
      join(required('VELMORA_SOURCE'), 'cmake', 'web-offline.cmake')], { encoding: 'utf8' });
    assert.equal(worker.status, 0, `writing the new build's worker: ${worker.stdout}${worker.stderr}`);

    await page.reload();
    await started(page);
    const build = () => page.evaluate(() => document.getElementById('page').dataset.build);
    assert.equal(await build(), 'next', 'the page served anew');
    const names = await until('the new build kept in place of the old', async () => {
      const now = await cacheNames(page);
      return now.length === 1 && now[0] !== first ? now : null;
    }, { seen: async () => `${first} then ${await cacheNames(page)}` });
    assert.match(names[0], /^velmora-[0-9a-f]{16}$/);
  } finally {
    await server.close();
  }
  await page.setOfflineMode(true);
  await page.reload();
  await started(page);
  assert.equal(await page.evaluate(() => document.getElementById('page').dataset.build), 'next',
    'the page opened offline');
});

test('index.html hosted alone runs, without the install', async () => {
  const server = await serve({ only: ['index.html'] });
  try {
    const { page, watched } = await open(browser, server.url);
    await started(page);
    await setClock(page, 1000);
    await assertPicture(page, 25);
    assert.deepEqual(watched.errors, [], 'page errors');
    assert.equal(await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length), 0,
      'service workers');
    assert.equal(await page.$('link[rel=manifest]'), null, 'no manifest named');
  } finally {
    await server.close();
  }
});
