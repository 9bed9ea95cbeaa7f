// The marks the start-up benchmarks read: set once, after the first frame that holds the sign-in
// screen or the overview, and never again when those views are drawn later.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openApp, signedIn } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Waits for the named mark and answers how many there are, and whether the view stood in the
// document when the mark was set.
const waitMark = (page, name, selector) => page.evaluate(({ name, selector }) => new Promise((resolve) => {
  const answer = () => resolve({ count: performance.getEntriesByName(name, 'mark').length, shown: !!document.querySelector(selector) });
  if (performance.getEntriesByName(name, 'mark').length) return answer();
  new PerformanceObserver((_, o) => { o.disconnect(); answer(); }).observe({ entryTypes: ['mark'] });
}), { name, selector });
const frames = (page, n) => page.evaluate((n) => new Promise((r) => {
  const step = (k) => (k ? requestAnimationFrame(() => setTimeout(() => step(k - 1))) : r());
  step(n);
}), n);
const count = (page, name) => page.evaluate((n) => performance.getEntriesByName(n, 'mark').length, name);

test('the sign-in screen is marked once, when it is drawn', { timeout: 20000 }, async () => {
  const app = await openApp(browser, { lang: 'en', clock: false });
  const { page } = app;
  assert.deepEqual(await waitMark(page, 'signin-painted', '#f-login'), { count: 1, shown: true });
  await page.click('[data-a="to-register"]');
  await page.click('[data-a="to-login"]');
  await frames(page, 3);
  assert.equal(await count(page, 'signin-painted'), 1);
  assert.equal(await count(page, 'overview-painted'), 0, 'no overview was shown');
  await app.close();
});

test('the overview is marked once, when its page is drawn, not when the shell is', { timeout: 20000 }, async () => {
  const app = await signedIn(browser, {
    lang: 'en', clock: false,
    api: { 'GET panel/dashboard': { credits: 1, licenses: 0, tickets: [], invoices: [] }, 'GET licenses': [], 'GET invoices': [] }
  });
  const { page } = app;
  assert.deepEqual(await waitMark(page, 'overview-painted', '#main .grid'), { count: 1, shown: true });
  await page.click('button.nav[data-nav="invoices"]');
  await page.waitForSelector('#main h1');
  await page.click('button.nav[data-nav="dashboard"]');
  await page.waitForSelector('#main .grid');
  await frames(page, 3);
  assert.equal(await count(page, 'overview-painted'), 1);
  assert.equal(await count(page, 'signin-painted'), 0, 'no sign-in screen was shown');
  await app.close();
});
