// The real window at its default size with the demo customer's own records: each licence row of the
// services page keeps its key, copy button, domain field and change button on one line, the domain
// whole inside its field, in both languages.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Simulator, firstRun, signedInApp } from './harness.mjs';

describe('services rows in the real window', () => {
  let sim;
  before(async () => {
    await firstRun();
    sim = await Simulator.start();
  });
  after(async () => { await sim?.stop(); });

  it('line up at 1180x780 in Turkish and English', async () => {
    const app = await signedInApp(sim, 'demo', 'demo1234');
    try {
      for (const lang of ['tr', 'en']) {
        if (lang === 'en') {
          await app.click('.side [data-lang-toggle]');
          await app.click('.side [data-lang-set="en"]');
          await app.waitText('[data-nav="services"]', /Services/);
        }
        await app.nav('services');
        await app.el('#main form[data-form="domain"]');
        const rows = (await app.eval(() => [...document.querySelectorAll('#main form[data-form="domain"]')].map((f) => {
          const tr = f.closest('tr');
          const mid = (e) => { const r = e.getBoundingClientRect(); return Math.round(r.top + r.height / 2); };
          const input = f.querySelector('input');
          return { domain: input.value, width: window.innerWidth, clipped: input.scrollWidth > input.clientWidth,
            mids: [tr.querySelector('.mono'), tr.querySelector('[data-copy]'), input, f.querySelector('button')].map(mid) };
        }))).ok;
        assert.equal(rows.length, 4);
        for (const r of rows) {
          assert.equal(r.width, 1180);
          assert.ok(Math.max(...r.mids) - Math.min(...r.mids) <= 2, `${lang} ${r.domain}: one line ${r.mids}`);
          assert.equal(r.clipped, false, `${lang} ${r.domain} fits its field`);
        }
        await app.screenshot(`services-rows-${lang}`);
      }
    } finally {
      await app.stop();
    }
  });
});
