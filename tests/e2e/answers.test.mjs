// Answers the service may give and the seeded data never does, acted out by the simulator's control
// API, as the customer meets them in the real window: one journey per group.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, Simulator, installUrlRecorder, sent, firstRun } from './harness.mjs';

describe('answers the client must handle', () => {
  let sim, app, recorder;
  const code = async () => (await sim.codes()).codes['ikiadim@zelvano.test'].at(-1);
  const mainText = async () => (await app.eval(() => document.getElementById('main').textContent)).ok;
  const signOut = async () => {
    await app.click('[data-a="logout"]');
    await app.el('#f-login');
  };

  before(async () => {
    await firstRun();
    recorder = installUrlRecorder();
    sim = await Simulator.start();
    app = await App.start(sim);
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  it('sign-in: an answer without the user, and a verify that asks for a second code', async () => {
    await sim.fault({ path: 'auth/login', omit: ['/data/user'] });
    await app.signIn('demo', 'demo1234');
    await app.waitShell();
    assert.match(await app.text('[data-a="logout"]'), /demo/);
    assert.equal((await sent(sim, 'GET', 'auth/me')).length, 1, 'the user is asked for once');
    await signOut();

    await sim.fault({ path: 'auth/verify', act: 'second_factor_again' });
    await app.signIn('ikiadim', 'guvenli2fa');
    await app.el('#f-verify');
    const pending = (await app.eval(() => state.challenge.challenge)).ok;
    await app.fill('#v-code', await code());
    await app.click('#f-verify button:not([type=button])');
    // The code view again, now for a new challenge, with nobody signed in yet.
    await app.waitFor((old) => !!state.challenge && state.challenge.challenge !== old && !!document.getElementById('f-verify') &&
      !document.querySelector('.shell'), { what: 'the verify view for the new challenge' }, pending);
    const second = await code();
    await app.fill('#v-code', second);
    await app.click('#f-verify button:not([type=button])');
    await app.waitShell();
    assert.match(await app.text('[data-a="logout"]'), /ikiadim/);
    const verifies = (await sent(sim, 'POST', 'auth/verify')).map((r) => JSON.parse(r.body));
    assert.equal(verifies.length, 2);
    assert.notEqual(verifies[0].challenge, verifies[1].challenge, 'the second code goes with the new challenge');
    await signOut();
    await app.signIn('demo', 'demo1234');
    await app.waitShell();
  });

  it('wallet: a text order id, a referral list that changes, and an answer without data', async () => {
    await sim.fault({ path: 'payments/paytr', act: 'text_order_id' });
    await app.nav('credits');
    await app.fill('#main form[data-form="paytr"] input[name="amount"]', '100');
    await app.click('#main form[data-form="paytr"] button');
    const opened = await recorder.waitFor((l) => l.length > 0);
    const orderId = opened.at(-1).split('/').at(-1);
    assert.match(orderId, /^ZP-\d+$/);
    await app.waitText('#payinfo', new RegExp(await app.t('app-pay-wait')));
    await sim.control('POST', `/__control/pay/${orderId}`, {});
    await app.waitText('#toast', new RegExp(await app.t('app-paid')), 12000);
    assert.ok((await sent(sim, 'GET', `payments/status/${orderId}`)).length >= 1, 'the poll asks with the text id');

    await app.nav('referral');
    const invited = async () => (await app.eval(() => document.querySelector('#main .grid').textContent)).ok;
    const before = await invited();
    await sim.control('POST', '/__control/referral', { user: 'demo', username: 'yeni_davetli', deposit_count: 2, deposit_total: 300 });
    // The next visit meets the new customer, in an answer whose payload is the whole body.
    await sim.fault({ path: 'wallet/referral', unwrap: true });
    await app.nav('dashboard');
    await app.nav('referral');
    assert.match(await mainText(), /yeni_davetli/);
    assert.notEqual(await invited(), before);
    assert.equal(await app.eval(() => !!document.querySelector('#main .card.err')).then((r) => r.ok), false);
  });

  it('mail: no domain to create on, and mailboxes listed with their passwords', async () => {
    await sim.fault({ path: 'webmail', method: 'GET', set: { '/data/domains': [] } });
    await app.nav('webmail');
    assert.equal(await app.eval(() => !!document.querySelector('#main form[data-form="mbox"]')).then((r) => r.ok), false);
    assert.match(await mainText(), new RegExp(await app.t('cust-mail-no-domain-desc')));
    assert.match(await mainText(), /info@ornekmagaza\.com\.tr/, 'the mailbox list is still shown');

    await app.nav('dashboard');
    await app.nav('webmail');
    await app.fill('#main form[data-form="mbox"] input[name="local"]', 'kasa');
    await app.fill('#m-password', 'Kasa-Sifre-77');
    // The reload after the mailbox is made gets the passwords the service keeps.
    await sim.fault({ path: 'webmail', method: 'GET', act: 'mailbox_passwords' });
    await app.click('#main form[data-form="mbox"] button');
    const shown = await app.waitFor(() => {
      const row = [...document.querySelectorAll('#main tr')].find((r) => r.textContent.includes('kasa@'));
      const pw = row?.querySelector('details');
      return pw ? pw.textContent : false;
    }, { what: 'the new mailbox with its password' });
    assert.match(shown, /Kasa-Sifre-77/);
  });

  it('failures: a 500 with an HTML body, several field errors, and a connection cut after the request', async () => {
    await sim.fault({ path: 'tickets', method: 'GET', status: 500, body: '<html><body><h1>502 Bad Gateway</h1></body></html>' });
    await app.nav('tickets');
    assert.equal(await app.waitText('#main .card.err .why', /./), 'Error');

    await app.nav('dashboard');
    await app.nav('tickets');
    await sim.fault({
      path: 'tickets', method: 'POST', status: 422,
      body: { message: 'Gönderilen bilgiler geçersiz.', errors: { subject: ['Konu çok kısa.'], message: ['Mesaj boş olamaz.'] } },
    });
    await app.fill('#t-subject', 'Kısa');
    await app.fill('#t-message', 'Bir şey');
    await app.click('#main form[data-form="ticket"] button');
    assert.equal(await app.toast(/Konu/), 'Mesaj boş olamaz.\nKonu çok kısa.');

    // The connection is cut once the request has been read, without an answer. The HTTP client tries a
    // request once more when a reused connection dies this way, so the second try is cut as well.
    await sim.fault({ path: 'tickets', method: 'POST', drop: true, times: 2 });
    await app.fill('#t-subject', 'Yanıtsız kalan talep');
    await app.fill('#t-message', 'Bağlantı kesildi');
    await app.click('#main form[data-form="ticket"] button');
    assert.equal(await app.toast(new RegExp(await app.t('app-network'))), await app.t('app-network'));
    assert.equal(await app.eval(() => document.getElementById('t-subject').value).then((r) => r.ok), 'Yanıtsız kalan talep',
      'what was typed stays');
    await app.nav('dashboard');
    await app.nav('tickets');
    assert.doesNotMatch(await mainText(), /Yanıtsız kalan talep/);
  });
});
