// The customer-area pages against scripted service answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, signedIn, settle, deferred, until, apiError, SERVICE } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const dash = { credits: 7, licenses: 3, tickets: [], invoices: [] };
const PROFILE = { username: 'deniz', realname: 'Deniz Y', phone: '+90555', email: 'deniz@example.com', credits: 250 };
const base = { 'GET panel/dashboard': dash, 'GET licenses': [], 'GET profile': PROFILE };

async function at(page, opts = {}) {
  const app = await signedIn(browser, { lang: opts.lang || 'en', api: { ...base, ...(opts.api || {}) } });
  await app.page.waitForSelector('#main h1');
  if (page !== 'dashboard' || opts.arg) {
    await app.page.evaluate(([p, a]) => go(p, a), [page, opts.arg || null]);
    await app.page.waitForFunction(() => !/^Loading…$|^Yükleniyor…$/.test(document.getElementById('main').textContent));
  }
  return app;
}
const rows = (page, sel) => page.$$eval(sel + ' tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
const heads = (page, sel) => page.$$eval(sel + ' thead th', (ths) => ths.map((t) => t.textContent));
const toastShown = (page) => page.waitForSelector('#toast:not([hidden])');

test('dashboard: two requests one after the other, stat cards, tables and fallbacks', async () => {
  const gate = deferred();
  const app = await signedIn(browser, {
    lang: 'en',
    api: {
      'GET panel/dashboard': () => gate.promise,
      'GET licenses': [
        { id: 1, domain: 'a.com', license_key: 'K1', status: 'active', expiry_date: null },
        { id: 2, domain: 'b.com', license_key: 'K2', status: 'active' },
        { id: 3, domain: 'c.com', license_key: 'K3', status: 'x', expiry_date: '' },
        { id: 4, domain: 'd.com', license_key: 'K4', status: 'x', expiry_date: '2032-01-01' }]
    }
  });
  const { page, host } = app;
  await settle(page);
  assert.deepEqual(host.apiCalls(), ['GET panel/dashboard'], 'licences wait for the summary');
  gate.resolve({
    credits: '1234.5', licenses: 4,
    tickets: [{ id: 5, title: 'From title', baslik: '' }, { id: 6, baslik: 'B', durum: '2' }],
    invoices: [{ id: 8, tarih: '', date: 'D2', toplam: 0, tutar: 99 }, { id: 9, tarih: 'T', tutar: '12.00' }, { id: 10 }]
  });
  await page.waitForSelector('#main h1');
  assert.deepEqual(host.of('GET licenses')[0].args.body, { limit: 8 });
  assert.deepEqual(await page.$$eval('.stat', (s) => s.map((e) => [e.querySelector('span').textContent, e.querySelector('b').textContent])),
    [['ACCOUNT BALANCE', '1,234.50'], ['ACTIVE LICENSES', '4'], ['SUPPORT TICKETS', '2']]);
  assert.equal(await page.textContent('.stat [data-nav=credits]'), 'Top Up →');
  assert.deepEqual(await rows(page, '#main .card:nth-of-type(2)'), [
    ['a.com', 'K1 Copy', 'active', 'Lifetime'], ['b.com', 'K2 Copy', 'active', 'Lifetime'],
    ['c.com', 'K3 Copy', 'x', 'Lifetime'], ['d.com', 'K4 Copy', 'x', '2032-01-01']]);
  const tick = await page.$$eval('#main .card', (cs) => cs[4].innerHTML);
  assert.match(tick, /From title/);
  assert.match(tick, /<span class="badge ok">Open<\/span>/, 'absent durum is open');
  assert.match(tick, /<span class="badge w">Awaiting Reply<\/span>/);
  assert.match(tick, /data-nav="tickets" data-arg="6"/);
  const inv = await page.$$eval('#main .card', (cs) => [...cs[5].querySelectorAll('tbody tr')].map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(inv, [['8', 'D2', '0'], ['9', 'T', '12.00'], ['10', '', '']]);
  await app.close();
});

test('dashboard: a failing summary never asks for licences; a missing list fails the page', async () => {
  const app = await signedIn(browser, { lang: 'en', api: { 'GET panel/dashboard': () => { throw apiError('down'); }, 'GET licenses': [] } });
  await app.page.waitForSelector('#main .card.err');
  assert.deepEqual(app.host.apiCalls(), ['GET panel/dashboard']);
  await app.close();
  const app2 = await signedIn(browser, { lang: 'en', api: { 'GET panel/dashboard': { credits: 1 }, 'GET licenses': [] } });
  await app2.page.waitForSelector('#main .card.err');
  await app2.close();
});

test('services: both lists together, download and unassigned, domain change sent untrimmed', async () => {
  const app = await at('services', {
    api: {
      'GET licenses': [{ id: 11, domain: 'old.com', license_key: 'KEY', expiry_date: null }],
      'GET purchases': [{ product_name: 'P1', domain: '', date: 'd1', download_url: 'https://zelvano.com/dl/1' }, { product_name: 'P2', date: 'd2' }],
      'POST licenses/11/domain': null
    }
  });
  const { page, host } = app;
  assert.deepEqual(host.of('GET licenses').at(-1).args.body, { limit: 500 });
  assert.deepEqual(await rows(page, '#main .card:nth-of-type(1)'), [['P1', 'Unassigned', 'd1', 'Download File'], ['P2', 'Unassigned', 'd2', '']]);
  assert.equal(await page.getAttribute('[data-open]', 'data-open'), 'https://zelvano.com/dl/1');
  assert.equal(await page.inputValue('form[data-form=domain] input[name=domain]'), 'old.com');
  assert.equal(await page.getAttribute('form[data-form=domain] input', 'placeholder'), 'example.com');
  await page.fill('form[data-form=domain] input', '  New.COM ');
  await page.click('form[data-form=domain] button');
  await toastShown(page);
  assert.equal((await app.toast()).text, 'Saved');
  assert.deepEqual(host.of('POST licenses/11/domain')[0].args.body, { domain: '  New.COM ' });
  await page.waitForFunction(() => document.querySelector('form[data-form=domain]'));
  assert.equal(host.of('GET purchases').length, 2, 'reloaded');
  await app.close();
});

test('services: empty lists show their texts', async () => {
  const app = await at('services', { api: { 'GET licenses': [], 'GET purchases': [] } });
  assert.deepEqual(await app.page.$$eval('#main .card p.muted', (ps) => ps.map((p) => p.textContent)),
    ['No records', 'You do not have any registered active licenses.']);
  await app.close();
});

test('invoices: the first record decides the columns', async () => {
  const first = { siparis_id: 3, id: 1, a: 'a', b: 2, c: true, d: null, e: 'x'.repeat(40), f: 'y'.repeat(39), g: 'g', h: 'h', i: 'i', j: 'j' };
  const app = await at('invoices', { api: { 'GET invoices': [first, { id: 2, a: 'A2', d: 'late', k: 'only later' }] } });
  assert.deepEqual(await heads(app.page, '#main'), ['#', 'a', 'b', 'c', 'f', 'g', 'h']);
  assert.deepEqual(await rows(app.page, '#main'), [['1', 'a', '2', 'true', 'y'.repeat(39), 'g', 'h'], ['2', 'A2', '', '', '', '', '']]);
  await app.close();
  const empty = await at('invoices', { api: { 'GET invoices': [] } });
  assert.equal(await empty.page.textContent('#main'), 'InvoicesNo records');
  await empty.close();
});

test('market: subdomain packages, descriptions, prices', async () => {
  const products = [
    { id: 1, name: 'Starter', description: '<p>Sub</p>', price: 50 },
    { id: '2', name: 'Big SUBDOMAIN pack', price: 10, discount_percent: 20, original_price: 12.5 },
    { id: 3, name: 'Domain', description: '<b>' + 'x'.repeat(150) + '</b>', price: 99, discount_percent: 0, original_price: 120 },
    { id: 4, description: '<br><hr>', price: 1 }
  ];
  const app = await at('market', { api: { 'GET products': products } });
  const { page, host } = app;
  assert.deepEqual(host.apiCalls().slice(-2).sort(), ['GET products', 'GET profile']);
  assert.equal(await page.textContent('#main > p:not(.sub)'), 'Your Balance: 250.00');
  const cards = await page.$$eval('#main .grid .card', (cs) => cs.map((c) => ({
    sub: c.querySelector('form').dataset.sub, field: c.querySelector('form input').name,
    suffix: c.querySelector('form .muted') ? c.querySelector('form .muted').textContent : null,
    desc: c.querySelector('p.muted').textContent, price: c.querySelectorAll('p')[1].innerHTML,
    novalidate: c.querySelector('form').noValidate
  })));
  assert.deepEqual(cards.map((c) => [c.sub, c.field, c.suffix]), [['1', 'subdomain', '.' + SERVICE.host], ['1', 'subdomain', '.' + SERVICE.host],
    ['0', 'domain', null], ['0', 'domain', null]]);
  assert.equal(cards[0].desc, 'Sub');
  assert.equal(cards[2].desc, 'x'.repeat(139) + '\u2026', 'a cut text says so and stays within 140');
  assert.equal(cards[3].desc, '');
  assert.equal(cards[1].price, '<s class="muted">12.50</s> <b>10.00</b>');
  assert.equal(cards[2].price, '<b>99.00</b>');
  assert.ok(cards.every((c) => c.novalidate));
  await app.close();
});

test('buy: domain cleaning and refusals, subdomain rules', async (t) => {
  const products = [{ id: 1, name: 'Sub', price: 1 }, { id: 7, name: 'Dom', price: 1 }];
  const cases = [
    ['domain', '  HTTPS://Shop.Example.COM// ', 'shop.example.com'],
    ['domain', 'http://a.io', 'a.io'],
    ['domain', 'shop.com/path', null], ['domain', 'shop.c', null], ['domain', '192.168.1.1', null],
    ['domain', '-shop.com', null], ['domain', 'şop.com', null], ['domain', '', null],
    ['subdomain', 'a', 'a'], ['subdomain', ' MyServer ', 'myserver'], ['subdomain', 'a.b', null],
    ['subdomain', 'a'.repeat(101), null], ['subdomain', 'a'.repeat(100), 'a'.repeat(100)], ['subdomain', '', null]
  ];
  const app = await at('market', { api: { 'GET products': products, 'POST purchases/buy': null } });
  const { page, host } = app;
  for (const [kind, typed, sent] of cases) {
    await t.test(`${kind} ${JSON.stringify(typed).slice(0, 30)}`, async () => {
      await page.waitForSelector(`form[data-form=buy] input[name=${kind}]`);
      const form = `form[data-form=buy]:has(input[name=${kind}])`;
      const before = host.of('POST purchases/buy').length;
      await page.evaluate(() => { document.getElementById('toast').hidden = true; });
      await page.fill(`${form} input`, typed);
      await page.click(`${form} button`);
      await toastShown(page);
      if (sent === null) {
        const msg = kind === 'domain' ? 'Please provide a valid domain name to assign the license to.'
          : 'Please enter a valid subdomain name (must not contain dots).';
        assert.deepEqual(await app.toast(), { text: msg, bad: true, hidden: false, cls: 'toast bad' });
        assert.equal(await page.textContent(`${form} .field-err`), msg);
        assert.equal(await page.evaluate(() => document.activeElement.name), kind);
        assert.equal(host.of('POST purchases/buy').length, before);
      } else {
        const body = host.of('POST purchases/buy').at(-1).args.body;
        assert.deepEqual(body, { urun_id: kind === 'domain' ? 7 : 1, [kind]: sent });
        assert.equal((await app.toast()).bad, false);
        assert.match((await app.toast()).text, /package has been successfully purchased/);
      }
    });
  }
  await app.close();
});

test('top-up: field limits, bonus suffix, payment box, and the poll', async () => {
  const api = {
    'GET payments/methods': { bonus_rate: 5 },
    'GET payments': [{ date: 'd', method: 'Card', amount: 100 }],
    'POST payments/paytr': { iframe_url: 'https://pay.example/x?a=1&b=2', order_id: 77 }
  };
  let polls = 0;
  api['GET payments/status/77'] = () => { polls++; if (polls === 1) throw apiError('hiccup'); return { status: polls >= 3 ? 'paid' : 'pending' }; };
  const app = await at('credits', { api });
  const { page, host } = app;
  assert.deepEqual(host.of('GET payments')[0].args.body, { limit: 50 });
  assert.equal(await page.innerHTML('#main p.sub'), 'Use your balance to purchase Minecraft web themes, exclusive plugins, and license renewals <strong>instantly</strong>.');
  assert.equal(await page.textContent('#main .card p.muted'), 'Min: 10 ₺ · +%5');
  assert.equal(await page.inputValue('input[name=amount]'), '100');
  for (const [v, valid] of [['9', false], ['50001', false], ['10', true], ['50000', true], ['10.5', false]]) {
    await page.fill('input[name=amount]', v);
    assert.equal(await page.$eval('input[name=amount]', (i) => i.checkValidity()), valid, v);
  }
  await page.fill('input[name=amount]', '');
  await page.click('form[data-form=paytr] button');
  await toastShown(page);
  assert.deepEqual(await app.toast(), { text: 'Min: 10 ₺', bad: true, hidden: false, cls: 'toast bad' });
  assert.equal(host.of('POST payments/paytr').length, 0);
  await page.fill('input[name=amount]', '250');
  await page.click('form[data-form=paytr] button');
  await page.waitForSelector('#payinfo p');
  assert.deepEqual(host.of('POST payments/paytr')[0].args.body, { amount: 250 });
  assert.deepEqual(host.of('open_url').map((c) => c.args.url), ['https://pay.example/x?a=1&b=2']);
  assert.equal(await page.textContent('#payinfo p'), 'Payment opened in your browser. Your balance updates automatically…');
  assert.equal(await page.getAttribute('#payinfo [data-copy]', 'data-copy'), 'https://pay.example/x?a=1&b=2');
  assert.equal(await page.isEnabled('form[data-form=paytr] button'), true, 'button back before the first wait');
  const loads = host.of('GET payments').length;
  await page.clock.runFor(4999);
  await settle(page);
  assert.equal(polls, 0, 'each attempt waits 5000 ms first');
  for (let i = 1; i <= 3; i++) {
    await page.clock.runFor(i === 1 ? 1 : 5000);
    await settle(page);
    assert.equal(polls, i);
  }
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Payment received!');
  await until(() => host.of('GET payments').length === loads + 1, 'the reload once paid');
  await page.clock.runFor(20000);
  await settle(page);
  assert.equal(polls, 3, 'the poll ended');
  await app.close();
});

test('top-up: browser that will not open shows the manual box; leaving the page ends the poll; 120 attempts at most', async () => {
  let polls = 0;
  const api = {
    'GET payments/methods': { bonus_rate: 0 }, 'GET payments': [],
    'POST payments/paytr': { iframe_url: 'https://pay.example/y', order_id: 'o-1' },
    'GET payments/status/o-1': () => { polls++; return { status: 'pending' }; }
  };
  const app = await at('credits', { api });
  const { page, host } = app;
  assert.equal(await page.textContent('#main .card p.muted'), 'Min: 10 ₺');
  host.commands.open_url = () => { throw 'no browser'; };
  await page.click('form[data-form=paytr] button');
  await page.waitForSelector('#payinfo p');
  assert.equal(await page.textContent('#payinfo p'),
    'The browser could not be opened automatically. Use the button below or copy the link into your browser.');
  for (let i = 0; i < 125; i++) { await page.clock.runFor(5000); await settle(page, 1); }
  assert.equal(polls, 120);
  // A second top-up, then the customer leaves: the next attempt ends it.
  await page.click('form[data-form=paytr] button');
  await page.waitForSelector('#payinfo p');
  await page.click('[data-nav=coupon]').catch(() => {});
  await page.clock.runFor(5000);
  await settle(page);
  assert.equal(polls, 120);
  await app.close();
});

test('transfer: direction texts, success toast in both languages', async (t) => {
  for (const [lang, text, to, from] of [['en', '25 ₺ was sent to ali.', 'Sent to bob', 'Received from cem'],
    ['tr', 'ali kullanıcısına 25 ₺ bakiye gönderildi.', 'Gönderildi: bob', 'Alındı: cem']]) {
    await t.test(lang, async () => {
      const app = await at('transfer', { lang, api: {
        'GET wallet/transfers': [{ date: 'd', direction: 'out', party: 'bob', amount: 5 }, { date: 'e', direction: 'in', party: 'cem', amount: 1.5 }],
        'POST wallet/transfer': null
      } });
      const { page, host } = app;
      const r = await rows(page, '#main .card:nth-of-type(2)');
      assert.deepEqual(r.map((x) => x[1]), [to, from]);
      await page.fill('input[name=recipient]', 'ali');
      await page.fill('input[name=amount]', '25');
      await page.click('form[data-form=transfer] button');
      await toastShown(page);
      assert.equal((await app.toast()).text, text);
      assert.deepEqual(host.of('POST wallet/transfer')[0].args.body, { recipient: 'ali', amount: 25 });
      await app.close();
    });
  }
});

test('coupon and referral', async () => {
  const app = await at('coupon', { api: {
    'GET wallet/coupons': [{ code: 'C1', kredi: 10 }],
    'POST wallet/coupon': { amount: 12.5 },
    'GET wallet/referral': { link: 'https://zelvano.com/r/deniz', referred: [{ username: 'u', date: 'd', deposit_count: 2, deposit_total: 30 }], total_deposits: 30 }
  } });
  const { page, host } = app;
  assert.deepEqual(await rows(page, '#main'), [['C1', '10.00']]);
  await page.fill('input[name=code]', 'NEW1');
  await page.click('form[data-form=coupon] button');
  await toastShown(page);
  assert.equal((await app.toast()).text, '12.50 ₺ credit has been added to your account!');
  assert.deepEqual(host.of('POST wallet/coupon')[0].args.body, { code: 'NEW1' });
  await page.click('[data-nav=referral]');
  await page.waitForSelector('#main table');
  assert.equal(await page.inputValue('#main input.mono'), 'https://zelvano.com/r/deniz');
  assert.deepEqual(await page.$$eval('.stat b', (b) => b.map((x) => x.textContent)), ['1', '30.00']);
  assert.deepEqual(await rows(page, '#main'), [['u', 'd', '2', '30.00']]);
  await app.close();
});

test('tickets: list, new ticket with the wire category, detail with staff replies, closed state', async () => {
  const detail = (status, replies) => ({ id: 7, title: 'Help', category: 'Lisans', status, created_at: 'c', message: 'line1\nline2', replies });
  let current = detail(2, [{ author: 'deniz', date: 'd1', content: 'mine' }, { author: 'Deniz', date: 'd2', content: 'staff' },
    { author: '', date: 'd3', content: 'nobody' }]);
  const app = await at('tickets', { api: {
    'GET tickets': [{ id: 7, title: 'Help', category: 'Lisans', status: 1, last_update: 'u' }, { id: 8, title: 'X', category: 'Genel', last_update: 'v' }],
    'POST tickets': null,
    'GET tickets/7': () => current,
    'POST tickets/7/reply': null,
    'POST tickets/7/close': () => { current = detail('3'); return null; }
  } });
  const { page, host } = app;
  assert.deepEqual((await rows(page, '#main .card:nth-of-type(2)')).map((r) => r[3]), ['Staff Replied', 'No records']);
  assert.deepEqual(await page.$$eval('select[name=category] option', (os) => os.map((o) => [o.value, o.textContent, o.selected])), [
    ['Teknik', 'Technical Support', true], ['Lisans', 'License Inquiries', false], ['Ödeme', 'Billing & Payments', false],
    ['Kurulum', 'Setup & Integration', false], ['Genel', 'General Inquiry', false]]);
  await page.fill('input[name=subject]', 'S');
  await page.selectOption('select[name=category]', 'Ödeme');
  await page.fill('textarea[name=message]', 'M');
  await page.click('form[data-form=ticket] button');
  await toastShown(page);
  assert.deepEqual(host.of('POST tickets')[0].args.body, { subject: 'S', message: 'M', category: 'Ödeme' });
  await page.click('[data-nav=tickets][data-arg="7"]');
  await page.waitForSelector('form[data-form=reply]');
  assert.equal(await page.textContent('#main h1'), '#7 Help');
  assert.deepEqual(await page.$$eval('.reply', (rs) => rs.map((r) => r.className)), ['reply', 'reply', 'reply staff', 'reply']);
  assert.equal(await page.$eval('.reply .msg', (m) => getComputedStyle(m).whiteSpace), 'pre-wrap');
  assert.equal(await page.locator('.nav.on').getAttribute('data-nav'), 'tickets');
  await page.fill('textarea[name=message]', 'more');
  await page.click('form[data-form=reply] button:not([type=button])');
  await page.waitForFunction(() => document.querySelector('textarea[name=message]') && document.querySelector('textarea[name=message]').value === '');
  assert.deepEqual(host.of('POST tickets/7/reply')[0].args.body, { message: 'more' });
  await page.click('[data-a=close-ticket]');
  await page.waitForFunction(() => !document.querySelector('form[data-form=reply]') && document.querySelector('#main b'));
  assert.match(await page.textContent('#main'), /This Support Ticket is Closed/);
  assert.equal(await page.locator('[data-a=close-ticket]').count(), 0);
  assert.equal(await page.locator('.reply').count(), 1, 'no replies member: only the opening message');
  await page.click('#main [data-nav=tickets]');
  await page.waitForSelector('form[data-form=ticket]');
  await app.close();
});

test('webmail: 404 page, empty domains, list, create, password and delete', async () => {
  const missing = await at('webmail', { api: { 'GET webmail': () => { throw apiError('Not found', { status: 404 }); } } });
  assert.equal(await missing.page.textContent('#main'), 'My Email Addresses' +
    'You must own a web software package or an assigned domain to create a corporate email address.');
  await missing.close();
  const none = await at('webmail', { api: { 'GET webmail': { domains: [], mailboxes: [{ id: 1, email: 'a@x.com' }], price_credits: 5 } } });
  assert.equal(await none.page.locator('form[data-form=mbox]').count(), 0);
  assert.match(await none.page.textContent('#main .card'), /You must own/);
  assert.equal(await none.page.locator('#main table tbody tr').count(), 1);
  assert.equal(await none.page.locator('[data-open]').count(), 0, 'no webmail button without webmail_url');
  await none.close();

  const app = await at('webmail', { api: {
    'GET webmail': { domains: ['a.com', 'b.net'], price_credits: 5, webmail_url: 'https://mail.zelvano.com',
      mailboxes: [{ id: 3, email: 'info@a.com', password: 'S3cret' }, { id: 4, email: 'x@b.net' }] },
    'POST webmail': null, 'POST webmail/3/password': null, 'POST webmail/3/delete': null
  } });
  const { page, host } = app;
  assert.equal(await page.textContent('#main p.sub'), 'Create professional email addresses on a.com, b.net and use them through webmail.');
  assert.equal(await page.getAttribute('[data-open]', 'data-open'), 'https://mail.zelvano.com');
  assert.equal(await page.isVisible('details.pw > span.mono'), false, 'password masked');
  await page.focus('details.pw summary');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('details.pw > span.mono'), 'S3cret');
  assert.equal(await page.isVisible('details.pw > span.mono'), true);
  assert.equal(await page.$eval('#main tbody tr:nth-child(2) td:nth-child(2)', (td) => td.innerHTML), '');
  await page.fill('input[name=local]', 'sales');
  await page.selectOption('select[name=domain]', 'b.net');
  await page.fill('#m-password', 'pw12345678');
  await page.click('form[data-form=mbox] button');
  await toastShown(page);
  assert.equal((await app.toast()).text, 'sales@b.net was created. You can sign in to webmail with this address and the password you chose.');
  assert.deepEqual(host.of('POST webmail')[0].args.body, { local: 'sales', domain: 'b.net', password: 'pw12345678' });
  await page.waitForSelector('form[data-form=mpass][data-id="3"]');
  await page.click('form[data-form=mpass][data-id="3"] button:not([type=button])');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Saved');
  assert.deepEqual(host.of('POST webmail/3/password')[0].args.body, { password: '' });
  await page.waitForSelector('[data-a=mdel][data-id="3"]');
  await page.click('[data-a=mdel][data-id="3"]');
  await settle(page);
  assert.deepEqual(host.dialogs, ['Permanently delete info@a.com? All messages will be lost.']);
  assert.deepEqual(host.of('POST webmail/3/delete')[0].args.body, {});
  await app.close();
});

test('announcements: list, detail body fallbacks, comments and the 3-character minimum', async () => {
  let detail = { id: 3, baslik: 'Big news', yazar: 'Team', icerik: '', content: '<p>Hello</p>\n<b>world</b>', comments: [{ yorum_yazan: 'u', yorum_tarih: 'd', yorum: 'nice' }] };
  const app = await at('news', { api: {
    'GET mobile/announcements': [{ id: 3, baslik: 'Big news', tarih: 't' }, { id: 4, baslik: 'Other' }],
    'GET mobile/announcements/3': () => detail,
    'POST mobile/announcements/3/comment': null
  } });
  const { page, host } = app;
  assert.deepEqual(host.of('GET mobile/announcements')[0].args.body, { limit: 30 });
  assert.deepEqual(await page.$$eval('#main .card', (cs) => cs.map((c) => [c.querySelector('h2').textContent, c.querySelector('p').textContent])),
    [['Big news', 't'], ['Other', '']]);
  await page.click('[data-nav=news][data-arg="3"]');
  await page.waitForSelector('form[data-form=comment]');
  assert.equal(await page.textContent('#main p.sub'), 'Team · ');
  assert.equal(await page.textContent('#main .card.msg'), 'Hello\nworld');
  assert.equal(await page.locator('.nav.on').getAttribute('data-nav'), 'news');
  await page.fill('input[name=yorum]', 'ab');
  await page.click('form[data-form=comment] button');
  await settle(page);
  assert.equal(host.of('POST mobile/announcements/3/comment').length, 0, 'refused by the webview');
  await page.fill('input[name=yorum]', 'abc');
  await page.click('form[data-form=comment] button');
  await page.waitForFunction(() => document.querySelector('input[name=yorum]') && document.querySelector('input[name=yorum]').value === '');
  assert.deepEqual(host.of('POST mobile/announcements/3/comment')[0].args.body, { yorum: 'abc' });
  detail = { id: 3, baslik: 'B', ozet: 'summary only' };
  await page.evaluate(() => go('news', '3'));
  await page.waitForFunction(() => document.querySelector('.card.msg') && document.querySelector('.card.msg').textContent === 'summary only');
  assert.equal(await page.textContent('#main p.sub'), ' · ');
  detail = { id: 3, baslik: 'B', icerik: '<img src=x><br>' };
  await page.evaluate(() => go('news', '3'));
  await page.waitForFunction(() => document.querySelector('.card.msg') && document.querySelector('.card.msg').textContent === '');
  await app.close();
});

test('profile: the e-mail change rule, read-only fields, linked accounts', async () => {
  const app = await at('profile', { api: {
    'GET profile/links': { nv: 1, quorbit: false },
    'POST profile/update': (body) => (body.email ? { email: body.email } : {}),
    'POST profile/password': null,
    'POST profile/links/nv/unlink': null
  } });
  const { page, host } = app;
  assert.equal(await page.inputValue('#p-username'), 'deniz');
  assert.equal(await page.isDisabled('#p-realname'), true);
  assert.equal(await page.inputValue('input[name=discord]'), '', 'no discord_tag');
  const save = async () => {
    const n = host.of('POST profile/update').length;
    await page.click('form[data-form=profile] button');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Your profile information has been updated.');
    await page.waitForFunction(() => !document.querySelector('form[data-form=profile] button').disabled);
    await settle(page);
    assert.equal(host.of('POST profile/update').length, n + 1);
    return host.of('POST profile/update').at(-1).args.body;
  };
  await page.fill('input[name=phone]', '+1');
  assert.deepEqual(await save(), { phone: '+1', discord: '' });
  await page.fill('input[name=email]', 'DENIZ@example.com');
  assert.deepEqual(await save(), { phone: '+90555', discord: '' }, 'case-only change is no change');
  await page.fill('input[name=email]', '');
  assert.deepEqual(await save(), { phone: '+90555', discord: '' });
  await page.fill('input[name=email]', 'new@example.com');
  assert.deepEqual(await save(), { phone: '+90555', discord: '', email: 'new@example.com', current_password: '' });
  assert.equal(await page.evaluate(() => state.user.email), 'new@example.com');
  await page.fill('input[name=email]', 'new@example.com');
  assert.deepEqual(await save(), { phone: '+90555', discord: '' }, 'compared with the updated record');
  await page.fill('#w-current', 'old');
  await page.fill('#w-new', '12345');
  await page.click('form[data-form=password] button');
  await settle(page);
  assert.equal(host.of('POST profile/password').length, 0);
  await page.fill('#w-new', '123456');
  await page.click('form[data-form=password] button');
  await page.waitForFunction(() => document.getElementById('w-new') && document.getElementById('w-new').value === '');
  assert.deepEqual(host.of('POST profile/password')[0].args.body, { current_password: 'old', new_password: '123456' });
  const linked = await page.$$eval('#main .card:last-child .row', (rs) => rs.map((r) => r.textContent));
  assert.deepEqual(linked, ['NorvexaLinkedUnlink', 'QuorbitNot linked', 'DiscordNot linked']);
  await page.click('[data-a=unlink]');
  await settle(page);
  assert.deepEqual(host.dialogs, ['Disconnect Norvexa? You will no longer be able to sign in directly with it.']);
  assert.deepEqual(host.of('POST profile/links/nv/unlink')[0].args.body, {});
  await app.close();
});

test('a hostile service: markup in every text field shows literally and never runs', async () => {
  const X = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>"\'&amp;';
  const api = {
    'GET panel/dashboard': { credits: 1, licenses: X, tickets: [{ id: X, baslik: X, durum: X }], invoices: [{ id: X, tarih: X, toplam: X }] },
    'GET licenses': [{ id: X, domain: X, license_key: X, status: X, expiry_date: X }],
    'GET purchases': [{ product_name: X, domain: X, date: X, download_url: X }],
    'GET invoices': [{ id: X, a: 'x', b: X.slice(0, 30) }],
    'GET products': [{ id: X, name: X, description: X, price: 1 }],
    'GET profile': { username: X, realname: X, phone: X, email: X, credits: 1 },
    'GET payments/methods': { bonus_rate: X }, 'GET payments': [{ date: X, method: X, amount: 1 }],
    'GET wallet/transfers': [{ date: X, direction: X, party: X, amount: 1 }],
    'GET wallet/coupons': [{ code: X, kredi: 1 }],
    'GET wallet/referral': { link: X, referred: [{ username: X, date: X, deposit_count: X }], total_deposits: 1 },
    'GET tickets': [{ id: X, title: X, category: X, status: X, last_update: X }],
    'GET tickets/9': { id: X, title: X, category: X, status: X, created_at: X, message: X, replies: [{ author: X, date: X, content: X }] },
    'GET webmail': { domains: [X], price_credits: 1, webmail_url: X, mailboxes: [{ id: X, email: X, password: X }] },
    'GET mobile/announcements': [{ id: X, baslik: X, tarih: X }],
    'GET mobile/announcements/5': { id: X, baslik: X, yazar: X, tarih: X, icerik: X, comments: [{ yorum_yazan: X, yorum_tarih: X, yorum: X }] },
    'GET profile/links': { discord_tag: X, nv: 1 }
  };
  const app = await signedIn(browser, { lang: 'en', api, session: { user: { username: X, email: X } } });
  const { page } = app;
  const pages = [['dashboard'], ['services'], ['invoices'], ['market'], ['credits'], ['transfer'], ['coupon'], ['referral'],
    ['tickets'], ['tickets', '9'], ['webmail'], ['news'], ['news', '5'], ['profile']];
  for (const [p, arg] of pages) {
    await page.evaluate(([p, a]) => go(p, a), [p, arg || null]);
    await page.waitForFunction(() => document.querySelector('#main h1'));
    const found = await page.evaluate(() => ({
      imgs: document.querySelectorAll('#main img, #main script').length,
      literal: document.getElementById('main').textContent.includes('<img src=x') ||
        [...document.querySelectorAll('#main input, #main select option')].some((i) => i.value.includes('<img src=x')) ||
        [...document.querySelectorAll('#main [data-copy],#main [data-open],#main [data-arg],#main [data-id]')].some((e) => JSON.stringify(e.dataset).includes('<img')),
      card: !!document.querySelector('#main .card.err')
    }));
    assert.equal(found.imgs, 0, p + ' has no injected element');
    assert.ok(found.literal, p + ' shows the text literally');
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await app.close();
});
