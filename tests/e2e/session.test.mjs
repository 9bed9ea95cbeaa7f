// The session from outside: a password changed elsewhere ends it, and a service that goes away and
// comes back is survived.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import { after, before, describe, it } from 'node:test';
import { App, Relay, Simulator, keyringToken, firstRun } from './harness.mjs';

// Another device of the same customer, talking to the service directly.
function otherDevice(sim, method, apiPath, body, token) {
  return new Promise((resolve, reject) => {
    const headers = { 'X-API-Key': sim.key, Accept: 'application/json', 'Content-Type': 'application/json' };
    if (token) headers.Authorization = 'Bearer ' + token;
    const req = https.request(`${sim.url}/api/v1/${apiPath}`, { method, headers, ca: fs.readFileSync(sim.ca), agent: false }, (res) => {
      let data = '';
      res.on('data', (c) => { data += c; });
      res.on('end', () => resolve({ status: res.statusCode, body: data ? JSON.parse(data) : null }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

describe('the session from outside', () => {
  let sim;
  before(async () => {
    await firstRun();
    sim = await Simulator.start();
  });
  after(async () => { await sim?.stop(); });

  it('ends when the password is changed from another session', async () => {
    await sim.reset();
    const app = await App.start(sim);
    try {
      await app.signIn('demo', 'demo1234');
      await app.waitShell();
      const login = await otherDevice(sim, 'POST', 'auth/login', { email: 'demo', username: 'demo', password: 'demo1234' });
      assert.equal(login.status, 200);
      const changed = await otherDevice(sim, 'POST', 'profile/password',
        { current_password: 'demo1234', new_password: 'baska-cihaz-99' }, login.body.data.token);
      assert.equal(changed.status, 200);

      await app.click('button.nav[data-nav="services"]');  // the next page load meets the refusal
      const notice = await app.waitText('.auth-box > .err.notice[role="status"]', /./);
      assert.equal(notice, 'Oturumunuz sonlandı (şifre başka yerden değişmiş olabilir). Lütfen tekrar giriş yapın.');
      assert.equal(await keyringToken(), null, 'the rejected token left the keyring');
      // The notice stays until the next sign-in, which clears it.
      await app.signIn('demo', 'baska-cihaz-99');
      await app.waitShell();
      assert.equal(await app.eval(() => state.notice).then((r) => r.ok), '');
    } finally {
      await app.stop();
    }
  });

  it('shows the network text while the service is gone and works again when it is back', async () => {
    await sim.reset();
    const relay = await Relay.start(sim);
    const app = await App.start(relay);
    try {
      await app.signIn('demo', 'demo1234');
      await app.waitShell();
      await relay.down();
      await app.nav('services');
      assert.equal(await app.waitText('#main .card.err .why', /./),
        'Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin.');
      await app.nav('dashboard');
      await app.el('#main .card.err');

      await relay.up();
      await app.nav('services');
      assert.equal(await app.eval(() => !!document.querySelector('#main .card.err')).then((r) => r.ok), false);
      await app.waitText('#main table', /ornekmagaza\.com\.tr/);
      assert.ok(await keyringToken(), 'an unreachable service does not end the session');
    } finally {
      await app.stop();
      await relay.down();
    }
  });
});
