// Every page of the customer area, for a customer with a full account and for a brand-new one, in
// light and dark; the run keeps a screenshot of each for people to look at.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Simulator, firstRun, schemeEnv } from './harness.mjs';

const PAGES = ['dashboard', 'services', 'market', 'credits', 'transfer', 'coupon', 'referral', 'tickets',
  'invoices', 'webmail', 'news', 'profile'];

async function visitAll(app, label) {
  const problems = [];
  for (const page of PAGES) {
    await app.nav(page);
    const shown = await app.eval(() => ({
      error: document.querySelector('#main .card.err') ? document.querySelector('#main .card.err').textContent : null,
      heading: document.querySelector('#main h1') ? document.querySelector('#main h1').textContent : '',
      lit: document.querySelector('.nav.on') ? document.querySelector('.nav.on').getAttribute('data-nav') : null,
    }));
    if (shown.ok.error !== null) problems.push(`${page}: ${shown.ok.error}`);
    assert.ok(shown.ok.heading.length > 0, `${label} ${page} has a heading`);
    assert.equal(shown.ok.lit, page);
    await app.screenshot(`${label}-${page}`);
  }
  return problems;
}

describe('every page renders', () => {
  let sim;
  before(async () => {
    await firstRun();
    sim = await Simulator.start();
  });
  after(async () => { await sim?.stop(); });

  for (const scheme of ['light', 'dark']) {
    it(`for the full and the new customer (${scheme})`, async () => {
      await sim.reset();
      const env = schemeEnv(scheme);
      for (const [login, password] of [['demo', 'demo1234'], ['yeni', 'yeni1234']]) {
        const app = await App.start(sim, { env });
        try {
          const dark = await app.eval(() => window.matchMedia('(prefers-color-scheme: dark)').matches);
          assert.equal(dark.ok, scheme === 'dark');
          await app.screenshot(`${scheme}-sign-in`);
          await app.signIn(login, password);
          await app.waitShell();
          assert.deepEqual(await visitAll(app, `${scheme}-${login}`), []);
          if (login === 'demo') {
            // The two detail pages, reached from their lists.
            await app.nav('tickets');
            await app.click('#main [data-nav="tickets"][data-arg]');
            await app.waitText('#main h1', /^#\d+/);
            await app.screenshot(`${scheme}-${login}-ticket`);
            await app.nav('news');
            await app.click('#main [data-nav="news"][data-arg]');
            await app.el('#main [data-form="comment"]');
            await app.screenshot(`${scheme}-${login}-news-detail`);
          } else {
            // No domain yet: the mailbox page says so instead of failing.
            await app.nav('webmail');
            assert.equal(await app.eval(() => !!document.querySelector('#main [data-form="mbox"]')).then((r) => r.ok), false);
          }
          await app.click('[data-a="logout"]');
          await app.el('#l-login');
        } finally {
          await app.stop();
        }
      }
    });
  }
});
