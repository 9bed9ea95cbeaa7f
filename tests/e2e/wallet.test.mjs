// The store and the wallet, as a customer uses them, checked against what reached the service.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Simulator, signedInApp, installUrlRecorder, sent, waitSent, firstRun } from './harness.mjs';

describe('store and wallet', () => {
  let sim, app, recorder;
  const body = async (method, apiPath) => (await sent(sim, method, apiPath)).map((r) => JSON.parse(r.body));

  before(async () => {
    await firstRun();
    recorder = installUrlRecorder();
    sim = await Simulator.start();
    app = await signedInApp(sim, 'demo', 'demo1234');
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  it('buys a product for a domain and a subdomain package', async () => {
    await app.nav('market');
    // Product 4 is a script for a domain; product 1 is the subdomain package.
    await app.fill('#main form[data-form="buy"][data-id="4"] input', '  HTTPS://Yeni-Magaza.com.tr/ ');
    await app.click('#main form[data-form="buy"][data-id="4"] button');
    await app.toast(/./);
    await app.el('#main form[data-form="buy"][data-id="1"] input');
    await app.fill('#main form[data-form="buy"][data-id="1"] input', 'kampanya');
    await app.click('#main form[data-form="buy"][data-id="1"] button');
    const buys = (await waitSent(sim, 'POST', 'purchases/buy', 2)).map((r) => JSON.parse(r.body));
    assert.deepEqual(buys, [{ domain: 'yeni-magaza.com.tr', urun_id: 4 }, { subdomain: 'kampanya', urun_id: 1 }]);
    await app.nav('services');
    const listed = await app.eval(() => document.getElementById('main').textContent);
    assert.match(listed.ok, /yeni-magaza\.com\.tr/);
    assert.match(listed.ok, /kampanya\./);
  });

  it('moves a licence to another domain', async () => {
    await app.nav('services');
    const form = '#main form[data-form="domain"]';
    const id = (await app.eval((sel) => document.querySelector(sel).dataset.id, form)).ok;
    await app.fill(`${form} input`, 'tasindi.com');
    await app.click(`${form} button`);
    await app.toast(new RegExp(await app.t('app-saved')));
    assert.deepEqual((await body('POST', `licenses/${id}/domain`)).at(-1), { domain: 'tasindi.com' });
    await app.waitFor((sel) => document.querySelector(sel)?.querySelector('input').value === 'tasindi.com', { what: 'the reloaded licence' }, form);
  });

  it('tops up by card: the payment page opens in the browser and the balance follows', async () => {
    await app.nav('credits');
    const before = await app.eval(() => document.querySelector('#main .grid').textContent).then((r) => r.ok);
    await app.fill('#main form[data-form="paytr"] input[name="amount"]', '200');
    await app.click('#main form[data-form="paytr"] button');
    const opened = await recorder.waitFor((l) => l.length > 0);
    assert.equal(opened.length, 1);
    assert.match(opened[0], /^https:\/\/localhost:\d+\/paytr\/\d+$/);
    await app.waitText('#payinfo', new RegExp(await app.t('app-pay-wait')));
    const order = (await sent(sim, 'POST', 'payments/paytr')).at(-1);
    assert.deepEqual(JSON.parse(order.body), { amount: 200 });
    const orderId = opened[0].split('/').at(-1);
    await sim.control('POST', `/__control/pay/${orderId}`, {});
    // One poll is 5 seconds; the toast and the new balance arrive with it.
    await app.waitText('#toast', new RegExp(await app.t('app-paid')), 12000);
    const after = await app.waitFor((old) => {
      const t = document.querySelector('#main .grid')?.textContent;
      return t && t !== old ? t : false;
    }, { timeoutMs: 8000, what: 'the new balance' }, before);
    assert.notEqual(after, before);
    assert.ok((await sent(sim, 'GET', `payments/status/${orderId}`)).length >= 1);
  });

  it('sends credit to another customer', async () => {
    await app.nav('transfer');
    await app.fill('#x-recipient', 'ikiadim');
    await app.fill('#x-amount', '15');
    await app.click('#main form[data-form="transfer"] button');
    await app.toast(/ikiadim/);
    assert.deepEqual((await body('POST', 'wallet/transfer')).at(-1), { amount: 15, recipient: 'ikiadim' });
    await app.waitText('#main table', /ikiadim/);
  });

  it('redeems a coupon once', async () => {
    await app.nav('coupon');
    for (let round = 0; round < 2; round++) {
      await app.fill('#main form[data-form="coupon"] input', 'HOSGELDIN50');
      await app.click('#main form[data-form="coupon"] button');
      if (round === 0) {
        await app.toast(/50/);
        await app.waitText('#main table', /HOSGELDIN50/);
      } else {
        await app.waitFor(() => document.getElementById('toast').className.includes('bad'), { what: 'a refusal' });
      }
    }
    assert.deepEqual(await body('POST', 'wallet/coupon'), [{ code: 'HOSGELDIN50' }, { code: 'HOSGELDIN50' }]);
  });
});
