// A way out of every error, the app's own dialogs, and focus and keys as in a desktop program:
// the error card and its Try again, F5 and Ctrl+R, the confirmation dialog, the focus after a page
// change and the skip link, a failed open, and the verify view with a very long address.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openApp, signedIn, settle, until, apiError, NETWORK, en, tr } from './harness.mjs';
import { demoApi, DEMO_USER } from './demo.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const DICT = { en, tr };
const open = (lang, api = {}, opts = {}) =>
  signedIn(browser, { lang, clock: false, session: { user: DEMO_USER }, api: { ...demoApi('demo'), ...api }, ...opts });
const loaded = (page) => page.waitForFunction(() => {
  const m = document.getElementById('main');
  return m && m.querySelector('h1');
});
// What has the focus, as a short name.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return 'body';
  const where = e.closest('dialog') ? 'dialog ' : e.closest('#main') ? 'main ' : e.closest('.side') ? 'side ' : '';
  return where + e.tagName.toLowerCase() + (e.dataset.a ? '[a=' + e.dataset.a + ']' : '') + (e.value ? '[' + e.value + ']' : '') +
    (e.id ? '#' + e.id : '');
});

test('a page that fails shows a heading, its reason and Try again, which loads it once more', async (t) => {
  const cases = [
    { lang: 'en', fail: apiError('Server exploded'), why: 'Server exploded' },
    { lang: 'tr', fail: NETWORK, why: 'Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin.' },
    { lang: 'en', fail: 'plain refusal', why: 'plain refusal' }
  ];
  for (const c of cases) {
    await t.test(`${c.lang} ${c.why}`, async () => {
      let failing = true;
      const app = await open(c.lang, {
        'GET invoices': () => { if (failing) throw c.fail; return [{ id: 1, tarih: '2031-01-01', toplam: 5 }]; }
      });
      const { page, host } = app;
      await loaded(page);
      await page.click('[data-nav=invoices]');
      await page.waitForSelector('#main .card.err');
      const card = await page.$eval('#main .card.err', (e) => ({
        h1: e.querySelector('h1').textContent, why: e.querySelector('.why').textContent,
        button: e.querySelector('button').textContent, a: e.querySelector('button').dataset.a
      }));
      assert.deepEqual(card, { h1: DICT[c.lang]['cust-app-load-failed'], why: c.why, button: DICT[c.lang]['cust-app-retry'], a: 'retry' });
      assert.equal(await focused(page), 'main h1', 'the heading of the card has the focus');
      const before = host.of('GET invoices').length;
      failing = false;
      await page.click('#main [data-a=retry]');
      await page.waitForSelector('#main table');
      assert.equal(host.of('GET invoices').length, before + 1, 'one new request');
      await app.close();
    });
  }
});

test('F5 and Ctrl+R load the current page again and never the document; signed out they do nothing', async (t) => {
  const keys = ['F5', 'Control+r', 'Control+Shift+R'];
  for (const key of keys) {
    await t.test(key, async () => {
      const app = await open('en');
      const { page, host } = app;
      await loaded(page);
      await page.evaluate(() => { window.__same = 'same document'; });
      await page.click('[data-nav=services]');
      await page.waitForSelector('#main table');
      const round = () => [host.of('GET licenses').length, host.of('GET purchases').length];
      const was = round();
      // From the sidebar, from a field of the page, and with the focus nowhere.
      for (const from of ['.side [data-nav=services]', '#main input[name=domain]', null]) {
        if (from) await page.focus(from); else await page.evaluate(() => document.activeElement.blur());
        const n = round();
        await page.keyboard.press(key);
        await until(() => round()[1] === n[1] + 1, 'a new round of requests');
        await page.waitForSelector('#main table');
        await settle(page);
        assert.deepEqual(round(), [n[0] + 1, n[1] + 1], 'one request of each');
      }
      assert.deepEqual(round(), [was[0] + 3, was[1] + 3]);
      assert.equal(await page.evaluate(() => window.__same), 'same document');
      assert.equal(host.of('get_lang').length, 1, 'the page did not start again');
      assert.equal(await page.evaluate(() => state.page), 'services');
      await page.click('[data-a=logout]');
      await page.waitForSelector('#f-login');
      const calls = host.calls.length;
      await page.keyboard.press(key);
      await settle(page);
      assert.equal(host.calls.length, calls, 'signed out: nothing asked');
      assert.equal(await page.evaluate(() => window.__same), 'same document');
      await app.close();
    });
  }
});

// The three confirmations, each answered three ways, in both languages.
const ACTIONS = [
  { a: 'close-ticket', page: ['tickets', '501'], opener: '[data-a=close-ticket]', path: 'POST tickets/501/close',
    title: (d) => d['cust-tkt-close-confirm'], ok: 'cust-app-close-ticket', reload: 'GET tickets/501' },
  { a: 'mdel', page: ['webmail', null], opener: '[data-a=mdel][data-id="802"]', path: 'POST webmail/802/delete',
    title: (d) => d['cust-mail-delete-confirm'].replace(':email', 'destek@ornekmagaza.com.tr'), ok: 'cust-app-delete-mailbox',
    reload: 'GET webmail' },
  { a: 'unlink', page: ['profile', null], opener: '[data-a=unlink][data-id=discord]', path: 'POST profile/links/discord/unlink',
    title: (d) => d['cust-prof-unlink-confirm'].replace(':provider', 'Discord'), ok: 'cust-app-unlink', reload: 'GET profile' }
];

test('confirmations are the app\'s own modal dialog, in the app\'s language, and keep the focus', async (t) => {
  for (const lang of ['tr', 'en']) {
    for (const c of ACTIONS) {
      await t.test(`${lang} ${c.a}`, async () => {
        const d = DICT[lang];
        const app = await open(lang, { [c.path]: null });
        const { page, host } = app;
        host.confirm = null;
        await loaded(page);
        await page.evaluate(([p, a]) => go(p, a), c.page);
        await page.waitForSelector('#main ' + c.opener);
        await loaded(page);
        // Cancel by its button, then by Escape: nothing is sent and the focus is back on the opener.
        for (const how of ['button', 'Escape']) {
          await page.focus('#main ' + c.opener);
          await page.keyboard.press('Enter');
          await page.waitForSelector('dialog[open]');
          const dlg = await page.$eval('dialog[open]', (e) => ({
            modal: e.matches(':modal'),
            name: document.getElementById(e.getAttribute('aria-labelledby')).textContent,
            buttons: [...e.querySelectorAll('button')].map((b) => [b.textContent, b.className])
          }));
          assert.deepEqual(dlg, { modal: true, name: c.title(d),
            buttons: [[d['cust-app-cancel'], 'btn sec'], [d[c.ok], 'btn bad']] });
          assert.equal(await focused(page), 'dialog button[cancel]');
          // Tab and Shift+Tab stay inside.
          const seen = [];
          for (const k of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
            await page.keyboard.press(k);
            seen.push(await focused(page));
          }
          assert.deepEqual(seen, ['dialog button[ok]', 'dialog button[cancel]', 'dialog button[ok]', 'dialog button[cancel]',
            'dialog button[ok]']);
          if (how === 'button') await page.click('dialog button[value=cancel]');
          else await page.keyboard.press('Escape');
          await page.waitForSelector('dialog', { state: 'detached' });
          assert.equal(await focused(page), 'main button[a=' + c.a + ']', `focus back after ${how}`);
          assert.equal(host.of(c.path).length, 0, `cancelled by ${how}: nothing sent`);
        }
        assert.equal((await app.toast()).hidden, true, 'a cancel shows nothing');
        // Confirmed: one request, then the page loads again.
        const loads = host.of(c.reload).length;
        await page.click('#main ' + c.opener);
        await page.waitForSelector('dialog[open]');
        await page.click('dialog button[value=ok]');
        await until(() => host.of(c.reload).length === loads + 1, 'the page to reload');
        await loaded(page);
        assert.deepEqual(host.of(c.path).map((x) => x.args.body), [{}]);
        assert.equal(await focused(page), 'main h1');
        assert.deepEqual(host.dialogs, [c.title(d), c.title(d), c.title(d)]);
        await app.close();
      });
    }
  }
});

test('a redraw under an open dialog cancels it, and sends nothing', async () => {
  const app = await open('en', { 'POST tickets/501/close': null });
  const { page, host } = app;
  host.confirm = null;
  await page.evaluate(() => go('tickets', '501'));
  await page.waitForSelector('#main [data-a=close-ticket]');
  await page.click('#main [data-a=close-ticket]');
  await page.waitForSelector('dialog[open]');
  await page.evaluate(() => go('dashboard'));
  await page.waitForSelector('dialog', { state: 'detached' });
  await loaded(page);
  assert.equal(host.of('POST tickets/501/close').length, 0);
  await app.close();
});

test('after a page change the focus is on its heading, and the next Tab is in the page', async (t) => {
  const app = await open('tr');
  const { page } = app;
  await loaded(page);
  for (const p of ['services', 'market', 'credits', 'transfer', 'coupon', 'referral', 'tickets', 'webmail', 'profile']) {
    await t.test(p, async () => {
      await page.click(`.side [data-nav=${p}]`);
      await page.waitForFunction((id) => state.page === id && document.activeElement.tagName === 'H1', p);
      const h = await page.evaluate(() => {
        const e = document.activeElement;
        return { inMain: !!e.closest('#main'), tabIndex: e.tabIndex, first: e === document.querySelector('#main h1') };
      });
      assert.deepEqual(h, { inMain: true, tabIndex: -1, first: true });
      await page.keyboard.press('Tab');
      assert.match(await focused(page), /^main /);
    });
  }
  await app.close();
});

test('"Skip to content" is the first Tab stop of the shell and takes the focus to the page', async (t) => {
  for (const lang of ['tr', 'en']) {
    await t.test(lang, async () => {
      const app = await open(lang);
      const { page } = app;
      await loaded(page);
      // Back from the first entry of the sidebar: nothing else stands before it.
      await page.focus('.side [data-nav=dashboard]');
      await page.keyboard.press('Shift+Tab');
      const skip = await page.evaluate(() => {
        const e = document.activeElement;
        const r = e.getBoundingClientRect();
        return { tag: e.tagName, text: e.textContent, first: e === document.querySelector('.shell').firstElementChild,
          visible: r.top >= 0 && r.bottom <= innerHeight && r.height > 0 };
      });
      assert.deepEqual(skip, { tag: 'A', text: DICT[lang]['cust-app-skip'], first: true, visible: true });
      await page.keyboard.press('Enter');
      assert.equal(await focused(page), 'main h1');
      assert.equal(page.url(), 'https://app.zelvano.test/index.html', 'the link was not followed');
      await app.close();
    });
  }
});

// Every place that hands an address to the desktop, with a desktop that cannot open it.
const OPENS = [
  { what: 'download', page: 'services', click: '#main [data-open$="zelvano-magaza.zip"]', url: 'https://zelvano.com/downloads/zelvano-magaza.zip' },
  { what: 'webmail', page: 'webmail', click: '#main [data-open$="/webmail/"]', url: 'https://zelvano.com/webmail/' },
  { what: 'site', page: 'dashboard', click: '.side [data-a=site]', url: 'https://zelvano.com' },
  { what: 'payment page', page: 'credits', click: null, url: 'https://pay.example/tok/SECRET' }
];

test('an address that cannot be opened is told in the app\'s language and offered for copying', async (t) => {
  for (const lang of ['tr', 'en']) {
    for (const c of OPENS) {
      await t.test(`${lang} ${c.what}`, async () => {
        const d = DICT[lang];
        const reason = 'could not open ' + c.url + ': Operation not supported';
        const app = await open(lang, { 'POST payments/paytr': { iframe_url: c.url, order_id: 9 }, 'GET payments/status/9': { status: 'pending' } });
        const { page, host } = app;
        host.confirm = null;
        host.commands.open_url = () => { throw reason; };
        await loaded(page);
        await page.evaluate((p) => go(p), c.page);
        await loaded(page);
        if (c.click) {
          await page.click(c.click);
        } else {
          await page.fill('#main form[data-form=paytr] input[name=amount]', '50');
          await page.click('#main form[data-form=paytr] button:not([type=button])');
        }
        await page.waitForSelector('dialog[open]');
        const dlg = await page.$eval('dialog[open]', (e) => ({
          title: e.querySelector('h2').textContent, text: e.querySelector('#dlg-text').textContent,
          address: e.querySelector('.addr').textContent, buttons: [...e.querySelectorAll('button')].map((b) => b.textContent)
        }));
        assert.deepEqual(dlg, { title: d['cust-app-open-failed'], text: d['cust-app-open-failed-copy'], address: c.url,
          buttons: [d['cust-app-close'], lang === 'tr' ? 'Kopyala' : 'Copy'] });
        const shown = await page.evaluate(() => document.body.innerText + ' ' + document.getElementById('toast').textContent);
        assert.ok(!shown.includes('Operation not supported'), 'the system\'s reason is not shown');
        await page.click('dialog button[value=ok]');
        await page.waitForSelector('dialog', { state: 'detached' });
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), c.url);
        if (c.page === 'credits') {
          assert.match(await page.textContent('#payinfo'), new RegExp(lang === 'tr' ? 'Tarayıcı otomatik açılamadı' : 'could not be opened automatically'));
          assert.equal(await page.locator('#payinfo [data-copy]').getAttribute('data-copy'), c.url, 'the fallback box stays');
        }
        await app.close();
      });
    }
  }
});

test('the verify view with a 200-character address: cut on one line, whole in its title, no sideways scroll', async (t) => {
  const email = 'a'.repeat(188) + '@example.com';
  for (const [w, h] of [[900, 600], [1180, 780]]) {
    await t.test(`${w}x${h}`, async () => {
      const app = await openApp(browser, {
        lang: 'en', clock: false, viewport: { width: w, height: h },
        api: { 'POST auth/login': { two_factor: true, challenge: 'c1', email } }
      });
      const { page } = app;
      const wide = () => page.evaluate(() => document.scrollingElement.scrollWidth - innerWidth);
      assert.equal(await wide(), 0, 'login');
      await page.click('[data-a=to-register]');
      assert.equal(await wide(), 0, 'register');
      await page.click('[data-a=to-login]');
      await page.fill('input[name=login]', 'demo');
      await page.fill('input[name=password]', 'x');
      await page.click('#f-login button');
      await page.waitForSelector('#f-verify');
      assert.equal(await wide(), 0, 'verify');
      const box = await page.evaluate(() => {
        const a = document.querySelector('.auth-box .sub .addr');
        const r = a.getBoundingClientRect(), b = document.querySelector('.auth-box').getBoundingClientRect();
        return { title: a.title, text: a.textContent, inside: r.left >= b.left - 0.5 && r.right <= b.right + 0.5,
          cut: a.scrollWidth > a.clientWidth };
      });
      assert.deepEqual(box, { title: email, text: email, inside: true, cut: true });
      await app.close();
    });
  }
});
