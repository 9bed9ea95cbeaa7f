// A sign-in that stops for a while: the service closes idle connections (the simulator after 5 s,
// as Apache does by default), and what the client kept of them must not cost the customer the next
// page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { App, Simulator, firstRun, root, sent, waitSent } from './harness.mjs';

// Longer than the simulator keeps an idle connection open.
const PAUSE_MS = 6000;
const email = 'ikiadim@zelvano.test';

describe('a pause in the sign-in', () => {
  let sim;
  before(async () => {
    await firstRun();
    sim = await Simulator.start();
  });
  after(async () => { await sim?.stop(); });

  it('five wrong codes, a pause past the idle time, then the right code: the overview with its data', async () => {
    const seed = JSON.parse(fs.readFileSync(path.join(root, 'tools', 'simulator', 'seed.json'), 'utf8'));
    const credits = seed.users.find((u) => u.email === email).credits;
    const app = await App.start(sim);
    try {
      await app.signIn('ikiadim', 'guvenli2fa');
      await app.el('#f-verify');
      const codes = (await sim.codes()).codes[email];
      // With the sign-in, six changing calls, each on a connection of its own.
      const wrong = codes.at(-1) === '000000' ? '111111' : '000000';
      for (let i = 1; i <= 5; i++) {
        await app.fill('#v-code', wrong);
        await app.click('#f-verify button:not([type=button])');
        assert.equal((await waitSent(sim, 'POST', 'auth/verify', i)).length, i);
        await app.waitText('#err', /./);
      }

      await sleep(PAUSE_MS);
      await app.fill('#v-code', codes.at(-1));
      await app.click('#f-verify button:not([type=button])');
      await app.waitShell();
      assert.equal(await app.text('#main .card.err'), null, 'the overview loaded');
      assert.doesNotMatch(await app.text('#main'), new RegExp(await app.t('app-network')));
      const balance = (await app.eval(() => document.querySelector('#main .card.stat b').textContent)).ok;
      assert.equal(balance, (await app.eval((n) => money(n), credits)).ok);
      assert.match(await app.text('[data-a="logout"]'), /ikiadim/);

      // Each code reached the service once, and the overview asked for its data after the right one.
      const verifies = (await sent(sim, 'POST', 'auth/verify')).map((r) => JSON.parse(r.body).code);
      assert.deepEqual(verifies, [wrong, wrong, wrong, wrong, wrong, codes.at(-1)]);
      assert.ok((await sent(sim, 'GET', 'panel/dashboard')).length >= 1);
    } finally {
      await app.stop();
    }
  });
});
