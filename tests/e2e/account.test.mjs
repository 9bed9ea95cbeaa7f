// Accounts: registration, the second factor, staying signed in across restarts, and signing out.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { App, Simulator, keyringToken, sent, settingsFile, firstRun } from './harness.mjs';

const header = (req, name) => (req.headers.find(([n]) => n.toLowerCase() === name.toLowerCase()) || [])[1];

describe('accounts', () => {
  let sim;
  before(async () => { sim = await Simulator.start(); });
  beforeEach(async () => {
    await sim.reset();
    await firstRun();
  });
  after(async () => { await sim?.stop(); });

  it('registers a new customer after showing a field error', async () => {
    const app = await App.start(sim);
    try {
      await app.click('[data-a="to-register"]');
      await app.fill('#r-username', 'demo');
      await app.fill('#r-email', 'demo@zelvano.test');
      await app.fill('#r-realname', 'Deniz Yılmaz');
      await app.fill('#r-password', 'uzun-sifre');
      await app.click('#f-register button:not([type=button])');
      const error = await app.waitText('#err', /./);
      assert.ok(error.length > 0);
      assert.equal(await app.eval(() => !!document.querySelector('.shell')).then((r) => r.ok), false);

      await app.fill('#r-username', 'deniz_yilmaz');
      await app.fill('#r-email', 'deniz@ornek.com.tr');
      await app.click('#f-register button:not([type=button])');
      await app.waitShell();
      assert.match(await app.text('[data-a="logout"]'), /deniz_yilmaz/);
      const reg = await sent(sim, 'POST', 'auth/register');
      assert.equal(reg.length, 2);
      assert.deepEqual(JSON.parse(reg[1].body),
        { email: 'deniz@ornek.com.tr', password: 'uzun-sifre', realname: 'Deniz Yılmaz', username: 'deniz_yilmaz' });
      // The token of the sign-in answer is in the keyring now, and the next request carries it.
      const token = await keyringToken();
      assert.ok(token, 'a token in the keyring');
      const dash = await sent(sim, 'GET', 'panel/dashboard');
      assert.equal(header(dash.at(-1), 'Authorization'), 'Bearer ' + token);
      assert.equal(header(dash.at(-1), 'X-Access-Token'), token);
    } finally {
      await app.stop();
    }
  });

  it('signs in with the second factor: resend, a wrong code, then the right one', async () => {
    const app = await App.start(sim);
    try {
      await app.signIn('ikiadim@zelvano.test', 'guvenli2fa');
      await app.waitText('.auth-box .sub', /ikiadim@zelvano\.test/);
      // A resend right after the code went out is refused with the service's own text; 30 s later it is sent.
      await app.click('[data-a="resend"]');
      await app.toast(/30/);
      assert.match(await app.eval(() => document.getElementById('toast').className).then((r) => r.ok), /bad/);
      await sim.advanceClock(31);
      await app.click('[data-a="resend"]');
      await app.toast(/ikiadim@zelvano\.test/);
      const codes = (await sim.codes()).codes['ikiadim@zelvano.test'];
      assert.equal(codes.length, 2);
      const code = codes.at(-1);
      const wrong = code === '000000' ? '111111' : '000000';
      await app.fill('#v-code', wrong);
      await app.click('#f-verify button:not([type=button])');
      assert.ok((await app.waitText('#err', /./)).length > 0);
      await app.fill('#v-code', code);
      await app.click('#f-verify button:not([type=button])');
      await app.waitShell();
      assert.match(await app.text('[data-a="logout"]'), /ikiadim/);
      const verify = await sent(sim, 'POST', 'auth/verify');
      assert.equal(verify.length, 2);
      assert.equal(JSON.parse(verify[1].body).code, code);
      const login = await sent(sim, 'POST', 'auth/login');
      assert.deepEqual(JSON.parse(login[0].body),
        { email: 'ikiadim@zelvano.test', password: 'guvenli2fa', username: 'ikiadim@zelvano.test' });
    } finally {
      await app.stop();
    }
  });

  it('comes back signed in after a restart, and signs out for good', async () => {
    let app = await App.start(sim);
    try {
      await app.signIn('demo', 'demo1234');
      await app.waitShell();
    } finally {
      await app.stop();
    }
    const token = await keyringToken();
    assert.ok(token);

    app = await App.start(sim);
    try {
      await app.waitShell();
      const me = await sent(sim, 'GET', 'auth/me');
      assert.equal(header(me.at(-1), 'Authorization'), 'Bearer ' + token);
      assert.equal((await sent(sim, 'POST', 'auth/login')).length, 1, 'no second sign-in');

      await app.click('[data-a="logout"]');
      await app.waitText('.auth-box h1', /./);
      const out = await sent(sim, 'POST', 'auth/logout');
      assert.equal(out.length, 1);
      assert.equal(out[0].body, '{}');
      assert.equal(header(out[0], 'X-Access-Token'), token);
      assert.equal(await keyringToken(), null);
    } finally {
      await app.stop();
    }

    app = await App.start(sim);
    try {
      await app.waitText('.auth-box h1', /./);
      assert.equal(await app.eval(() => !!document.getElementById('f-login')).then((r) => r.ok), true);
    } finally {
      await app.stop();
    }
  });

  it('starts and asks to sign in when there is no keyring at all', async () => {
    const app = await App.start(sim, { env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
    try {
      await app.waitText('.auth-box h1', /./);
      await app.signIn('demo', 'demo1234');
      await app.waitShell();  // the session works for this run, held in memory only
    } finally {
      await app.stop();
    }
  });
});
