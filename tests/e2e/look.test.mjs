// The look and feel in the real window: the services rows with the demo customer's own records at the
// default size, a refused field explained in the app's language rather than the engine's, and a
// sidebar that stays drawn while the page changes.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { App, Simulator, firstRun, schemeEnv, sent, signedInApp } from './harness.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

describe('the front end in the real window', () => {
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

  it('draws the sidebar logo at once on every page change, in light and dark', async () => {
    // Each page change rebuilds the sidebar; the new logo must come from the engine's cache, drawn in
    // the same frame, not blank until the file is served and decoded again.
    for (const scheme of ['light', 'dark']) {
      await firstRun();
      const app = await signedInApp(sim, 'demo', 'demo1234', { env: schemeEnv(scheme) });
      try {
        const blank = [];
        for (const page of ['services', 'market', 'dashboard', 'tickets', 'profile']) {
          const logo = (await app.eval((p) => {
            go(p);
            const img = document.querySelector('.side img.logo');
            return { src: img.getAttribute('src'), drawn: img.complete && img.naturalWidth > 0 };
          }, page)).ok;
          assert.equal(logo.src, scheme === 'dark' ? 'assets/zelvano-white-logo.png' : 'assets/zelvano-black-logo.png');
          if (!logo.drawn) blank.push(page);
          await app.waitFor(() => document.getElementById('main').textContent !== T('app-loading'), { what: page });
        }
        assert.deepEqual(blank, [], `${scheme}: the logo was blank right after these changes`);
      } finally {
        await app.stop();
      }
    }
  });

  it('tells a refused user name by its rule, in Turkish on a first run', async () => {
    await firstRun();
    const app = await App.start(sim);
    try {
      await app.el('#l-login');
      await app.click('[data-a="to-register"]');
      await app.el('#r-username');
      const shown = await app.eval(() => {
        const f = document.getElementById('f-register');
        f.querySelector('[name=username]').value = 'ab-c';
        f.querySelector('[name=email]').value = 'a@b.co';
        f.querySelector('[name=password]').value = 'secret1';
        const first = f.reportValidity();
        return { first, focused: document.activeElement.name, text: f.querySelector('[name=username]').validationMessage };
      });
      assert.deepEqual(shown.ok, { first: false, focused: 'username',
        text: 'Kullanıcı adı 3-50 karakter olmalı; yalnızca harf, rakam ve alt çizgi içerebilir.' });
      assert.equal((await sent(sim, 'POST', 'auth/register')).length, 0);
    } finally {
      await app.stop();
    }
  });

  for (const scheme of ['light', 'dark']) {
    it(`has no serious or critical findings of the accessibility engine in WebKit (${scheme})`, async () => {
      await firstRun();
      const app = await signedInApp(sim, 'demo', 'demo1234', { env: schemeEnv(scheme) });
      const problems = [];
      try {
        await app.session.executeScript(AXE);
        for (const page of ['dashboard', 'services', 'tickets', 'webmail', 'profile']) {
          await app.nav(page);
          const res = await app.eval(() => window.axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations
            .filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .flatMap((v) => v.nodes.map((n) => v.id + ' at ' + n.target.join(' ') + ': ' + n.failureSummary.replace(/\s+/g, ' ')))));
          assert.ok(Array.isArray(res.ok), JSON.stringify(res));
          problems.push(...res.ok.map((p) => `${page} (${scheme}): ${p}`));
        }
        assert.equal((await app.eval(() => window.matchMedia('(prefers-color-scheme: dark)').matches)).ok, scheme === 'dark');
      } finally {
        await app.stop();
      }
      assert.deepEqual(problems, []);
    });
  }
});
