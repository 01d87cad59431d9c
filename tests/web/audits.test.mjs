// The audits people run on a page before they share it: axe-core's WCAG 2.2
// A and AA rules and its best practices, in a desktop window, on a phone,
// in full screen and once the program has ended; and Lighthouse's
// accessibility, best practices and SEO, in its mobile and desktop presets.
// Both pinned in package.json, both run in Debian's Chromium.
import { launchChromium } from './browsers.mjs';
import { closePages, open, required, serve, started, until } from './harness.mjs';

import lighthouse from 'lighthouse';
import desktopConfig from 'lighthouse/core/config/desktop-config.js';

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, afterEach, before, test } from 'node:test';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

let browser;
let server;
before(async () => {
  browser = await launchChromium(required('CHROMIUM'));
  server = await serve();
});
after(async () => {
  await browser?.close();
  await server?.close();
});
afterEach(closePages);

// Every violation, each element with what axe measured there.
function describeViolations(violations) {
  return violations.map((v) => `${v.id} (${v.impact}): ${v.help}\n` + v.nodes.map((n) =>
    `  ${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`).join('\n')).join('\n');
}

async function assertNoAxeViolations(page, where) {
  await page.evaluate(AXE);
  const { violations, passes } = await page.evaluate((tags) =>
    window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }), AXE_TAGS);
  assert.ok(passes.length > 0, `axe checked nothing ${where}`);
  assert.deepEqual(violations.map((v) => v.id), [],
    `expected no axe violations ${where}; it found:\n${describeViolations(violations)}`);
}

const PHONE = { width: 390, height: 844, scale: 3, mobile: true, touch: true };
const DESKTOP = { width: 1000, height: 800 };

for (const [name, device] of [['a desktop window', DESKTOP], ['a phone', PHONE]]) {
  test(`axe finds nothing on the page in ${name}, in full screen, or once the program has ended`, async () => {
    const { page } = await open(browser, server.url, { device });
    await started(page);
    await assertNoAxeViolations(page, `in ${name}`);

    await page.keyboard.press('F11');
    await until('full screen', () => page.evaluate(() => document.fullscreenElement !== null));
    await assertNoAxeViolations(page, `in full screen in ${name}`);
    await page.keyboard.press('F11');
    await until('the page back', () => page.evaluate(() => document.fullscreenElement === null));

    await page.keyboard.press('Escape');
    await until('the sentence said at the end', () => page.evaluate(() =>
      document.getElementById('status').innerText.startsWith('velmora ended with status 0')));
    await assertNoAxeViolations(page, `once the program has ended in ${name}`);
  });
}

// The audits Lighthouse scores, each audit below a full score with what it
// found: the element and the figure it measured.
function describeShortfalls(lhr, category) {
  return lhr.categories[category].auditRefs
    .map((ref) => lhr.audits[ref.id])
    .filter((a) => a.score !== null && a.score < 1)
    .map((a) => `${category}: ${a.id}: ${a.title} (score ${a.score})` + (a.details?.items ?? []).map((item) =>
      '\n  ' + `${item.node?.selector ?? item.url ?? ''} ${item.node?.snippet ?? ''} ${item.node?.explanation ?? ''}`
        .replace(/\s+/g, ' ')).join(''))
    .join('\n');
}

for (const [preset, config] of [['mobile', undefined], ['desktop', desktopConfig]]) {
  test(`Lighthouse scores accessibility, best practices and SEO at 100 in its ${preset} preset`, async () => {
    const port = Number(new URL(browser.wsEndpoint()).port);
    const categories = ['accessibility', 'best-practices', 'seo'];
    const result = await lighthouse(server.url, { port, logLevel: 'error', onlyCategories: categories }, config);
    const { lhr } = result;
    assert.equal(lhr.runtimeError, undefined, `Lighthouse could not audit the page: ${lhr.runtimeError?.message}`);
    const scores = Object.fromEntries(categories.map((c) => [c, Math.round(lhr.categories[c].score * 100)]));
    assert.deepEqual(scores, Object.fromEntries(categories.map((c) => [c, 100])),
      `expected Lighthouse's scores in its ${preset} preset to be 100; what it found short:\n` +
      categories.map((c) => describeShortfalls(lhr, c)).filter(Boolean).join('\n'));
  });
}
