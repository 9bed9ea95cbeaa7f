// The shell, page loading and the delegated dispatch of clicks, forms and the language menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, signedIn, settle, deferred, until, apiError, EXPIRED, USER, SERVICE } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const dash = { credits: 10, licenses: 1, tickets: [], invoices: [] };
const base = {
  'GET panel/dashboard': dash,
  'GET licenses': [],
  'GET tickets': [],
  'GET tickets/7': { id: 7, title: 'T', category: 'Genel', status: 0, created_at: 'd', message: 'm' },
  'GET mobile/announcements': [],
  'GET mobile/announcements/3': { id: 3, baslik: 'News' },
  'GET invoices': []
};
const open = (opts = {}) => signedIn(browser, { lang: 'en', ...opts, api: { ...base, ...(opts.api || {}) } });
const mainText = (page) => page.textContent('#main');

// Puts test markup into the main area, as a page renderer would.
const inject = (page, html) => page.evaluate((h) => { document.getElementById('main').innerHTML = h; }, html);

test('the sidebar lists the twelve pages in order with their icons and lights the current one', async () => {
  const app = await open();
  const { page } = app;
  await page.waitForSelector('#main h1');
  const navs = await page.$$eval('.side button.nav[data-nav]', (bs) => bs.map((b) => [b.dataset.nav, b.textContent]));
  assert.deepEqual(navs, [
    ['dashboard', '\u{1F3E0} Overview'], ['services', '\u{1F4E6} Services & Licenses'], ['market', '\u{1F6D2} Purchase Package'],
    ['credits', '\u{1F4B3} Top Up Balance'], ['transfer', '\u{1F501} Send Balance'], ['coupon', '\u{1F39F}\u{FE0F} Redeem Coupon'],
    ['referral', '\u{1F91D} Invite Friends'], ['tickets', '\u{1F3A7} Support Tickets'], ['invoices', '\u{1F9FE} Invoices'],
    ['webmail', '\u{2709}\u{FE0F} Email (Webmail)'], ['news', '\u{1F4E3} Announcements'], ['profile', '\u{1F464} Profile Settings']
  ]);
  const tail = await page.$$eval('.side > *', (es) => es.slice(-4).map((e) => e.className + '|' + (e.dataset.a || '')));
  assert.deepEqual(tail, ['sp|', 'lang up|', 'nav|site', 'nav|logout']);
  assert.equal(await page.textContent('[data-a=site]'), '\u{1F310} Back to Main Site');
  assert.equal(await page.textContent('[data-a=logout]'), '\u{1F6AA} Sign Out (deniz)');
  assert.equal(await page.getAttribute('.side img.logo', 'src'), 'assets/zelvano-black-logo.png');
  const lit = () => page.$$eval('.nav.on', (bs) => bs.map((b) => b.dataset.nav));
  assert.deepEqual(await lit(), ['dashboard']);
  for (const [nav, arg, expect] of [['tickets', '7', 'tickets'], ['news', '3', 'news'], ['invoices', null, 'invoices']]) {
    await page.evaluate(([n, a]) => go(n, a), [nav, arg]);
    await page.waitForSelector('#main h1');
    assert.deepEqual(await lit(), [expect]);
  }
  await app.close();
});

test('an escaped user name on the sign-out button', async () => {
  const app = await open({ session: { user: { username: '<b>x</b>' } } });
  assert.equal(await app.page.textContent('[data-a=logout]'), '\u{1F6AA} Sign Out (<b>x</b>)');
  await app.close();
});

test('a failing page shows an error card; an unknown page id too', async () => {
  const app = await open({ api: { 'GET invoices': () => { throw apiError('Server exploded'); } } });
  const { page } = app;
  await page.click('[data-nav=invoices]');
  await page.waitForSelector('#main .card.err');
  assert.equal(await page.textContent('#main .card.err .why'), 'Server exploded');
  assert.equal(await page.locator('.nav.on').getAttribute('data-nav'), 'invoices');
  await page.evaluate(() => go('nope'));
  await page.waitForSelector('#main .card.err');
  await app.close();
});

test('SESSION_EXPIRED during a page load returns to sign-in with the notice, once', async () => {
  const app = await open({ api: { 'GET invoices': () => { throw EXPIRED; } } });
  const { page } = app;
  await page.click('[data-nav=invoices]');
  await page.waitForSelector('#f-login');
  assert.equal(await page.textContent('.auth-box > .err'),
    'Your session has ended (your password may have been changed elsewhere). Please sign in again.');
  assert.equal((await app.toast()).hidden, true);
  assert.equal(await page.evaluate(() => state.user), null);
  await app.close();
});

test('a navigation that overtakes a slow page load never shows the old result', async () => {
  const slow = deferred();
  const app = await open({ api: { 'GET invoices': () => slow.promise } });
  const { page } = app;
  await page.waitForSelector('#main h1');
  await page.click('[data-nav=invoices]');
  await page.waitForFunction(() => document.querySelector('#main').textContent === 'Loading…');
  await page.click('[data-nav=tickets]');
  await page.waitForSelector('#main h1');
  slow.resolve([{ id: 1, tutar: 5 }]);
  await settle(page);
  assert.equal(await page.textContent('#main h1'), 'My Support Tickets');
  assert.equal(await page.locator('#main table').count(), 0);
  await app.close();
});

test('click dispatch: data-nav beats data-a, empty data-copy falls through, copy writes the clipboard', async () => {
  const app = await open();
  const { page, host } = app;
  await page.waitForSelector('#main h1');
  await inject(page, '<button id="both" data-nav="invoices" data-a="logout">x</button>' +
    '<button id="emptycopy" data-copy="" data-open="https://zelvano.com/x">y</button>' +
    '<button id="nothing" data-copy="">z</button>' +
    '<a id="link" href="#" data-copy="KEY-1">k</a><span id="plain">text</span>');
  await page.click('#both');
  await page.waitForSelector('#main h1');
  assert.equal(await page.evaluate(() => state.page), 'invoices');
  assert.equal(host.of('logout').length, 0);
  await inject(page, '<button id="emptycopy" data-copy="" data-open="https://zelvano.com/x">y</button>' +
    '<button id="nothing" data-copy="">z</button><a id="link" href="#" data-copy="KEY-1"><b>k</b></a>');
  await page.click('#emptycopy');
  await page.click('#nothing');
  await page.click('#link b');
  await page.waitForSelector('#toast:not([hidden])');
  assert.deepEqual(host.of('open_url').map((c) => c.args.url), ['https://zelvano.com/x']);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'KEY-1');
  assert.equal((await app.toast()).text, 'Copied');
  assert.equal(page.url(), 'https://app.zelvano.test/index.html');
  await app.close();
});

test('a clipboard that refuses shows nothing at all', async () => {
  const app = await open();
  const { page } = app;
  await page.waitForSelector('#main h1');
  await page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });
  });
  await inject(page, '<button id="c" data-copy="x">c</button>');
  await page.click('#c');
  await settle(page);
  assert.equal((await app.toast()).hidden, true);
  await app.close();
});

test('confirmed actions: cancel sends nothing, accept sends {} and reloads the page', async (t) => {
  const cases = [
    { a: 'close-ticket', id: '7', name: null, path: 'POST tickets/7/close',
      text: 'Are you sure you want to close this support ticket?' },
    { a: 'unlink', id: 'quorbit', name: 'Quorbit', path: 'POST profile/links/quorbit/unlink',
      text: 'Disconnect Quorbit? You will no longer be able to sign in directly with it.' },
    { a: 'mdel', id: '12', name: 'info@shop.com', path: 'POST webmail/12/delete',
      text: 'Permanently delete info@shop.com? All messages will be lost.' }
  ];
  for (const c of cases) {
    await t.test(c.a, async () => {
      const app = await open({ api: { [c.path]: null } });
      const { page, host } = app;
      await page.waitForSelector('#main h1');
      const markup = `<button id="act" data-a="${c.a}" data-id="${c.id}"${c.name ? ` data-name="${c.name}"` : ''}>go</button>`;
      await inject(page, markup);
      host.confirm = false;
      await page.click('#act');
      await settle(page);
      assert.deepEqual(host.dialogs, [c.text]);
      assert.equal(host.of(c.path).length, 0);
      assert.equal((await app.toast()).hidden, true);
      host.confirm = true;
      const loads = host.of('GET panel/dashboard').length;
      await page.click('#act');
      await page.waitForFunction(() => !document.getElementById('act'));
      await page.waitForSelector('#main h1');
      assert.deepEqual(host.of(c.path).map((x) => x.args.body), [{}]);
      assert.equal(host.of('GET panel/dashboard').length, loads + 1, 'the page reloaded');
      await app.close();
    });
  }
});

test('a failing action shows a bad toast and leaves the page', async () => {
  const app = await open({ api: { 'POST tickets/7/close': () => { throw apiError('m', { errors: { a: ['one'], b: ['two'] } }); } } });
  const { page } = app;
  await page.waitForSelector('#main h1');
  await inject(page, '<button id="act" data-a="close-ticket" data-id="7">go</button>');
  await page.click('#act');
  await page.waitForSelector('#toast:not([hidden])');
  assert.deepEqual(await app.toast(), { text: 'one\ntwo', bad: true, hidden: false, cls: 'toast bad' });
  assert.equal(await page.locator('#act').count(), 1);
  await app.close();
});

test('page forms: button locked while running, restored after, errors in a bad toast', async () => {
  const gate = deferred();
  const app = await open();
  const { page, host } = app;
  await page.waitForSelector('#main h1');
  await page.evaluate(() => {
    window.__seen = [];
    FORMS.probe = async (v, id, form) => { window.__seen.push([v, id, form.tagName]); return window.__probe(); };
  });
  await page.exposeFunction('__gate', () => gate.promise);
  await page.evaluate(() => { window.__probe = () => window.__gate().then((r) => { if (r === 'fail') throw { code: 'API', errors: { x: ['bad x'], y: 'bad y' } }; return r; }); });
  await inject(page, '<form data-form="probe" data-id="42"><input name="a" value="1"><input name="a" value="2">' +
    '<input name="off" value="z" disabled><input value="noname"><select name="s"><option>o1</option><option selected>o2</option></select>' +
    '<button type="button" id="other">other</button><button id="go">Send <b>now</b></button></form>');
  await page.click('#go');
  await page.waitForFunction(() => document.getElementById('go').disabled);
  assert.equal(await page.textContent('#go'), '⏳ Loading…');
  assert.equal(await page.isEnabled('#other'), true);
  assert.deepEqual(await page.evaluate(() => window.__seen), [[{ a: '2', s: 'o2' }, '42', 'FORM']]);
  gate.resolve('fail');
  await page.waitForSelector('#toast:not([hidden])');
  assert.deepEqual(await app.toast(), { text: 'bad x\nbad y', bad: true, hidden: false, cls: 'toast bad' });
  assert.equal(await page.innerHTML('#go'), 'Send <b>now</b>');
  assert.equal(await page.isEnabled('#go'), true);
  assert.equal(host.of('GET panel/dashboard').length, 1, 'no reload after a failure');
  await app.close();
});

test('form handler results: false keeps the page, true reloads it, a replaced form is left alone', async () => {
  const app = await open();
  const { page, host } = app;
  await page.waitForSelector('#main h1');
  const form = '<form data-form="probe"><input name="a" value="1"><button id="go">Go</button></form>';
  await page.evaluate(() => { window.__r = false; FORMS.probe = async () => window.__r; });
  await inject(page, form);
  await page.click('#go');
  await page.waitForFunction(() => !document.getElementById('go').disabled);
  assert.equal(host.of('GET panel/dashboard').length, 1);
  assert.equal(await page.textContent('#go'), 'Go');
  await page.evaluate(() => { window.__r = true; });
  await page.click('#go');
  await page.waitForFunction(() => !document.getElementById('go'));
  await page.waitForSelector('#main h1');
  assert.equal(host.of('GET panel/dashboard').length, 2);
  // A handler whose form is replaced under it (a navigation) restores nothing and raises nothing.
  await page.evaluate(() => { FORMS.probe = async () => { go('invoices'); return false; }; });
  await inject(page, form);
  await page.click('#go');
  await page.waitForSelector('#main h1');
  assert.equal(await page.evaluate(() => state.page), 'invoices');
  // No id and no known handler: only the short change of the button.
  await inject(page, '<form data-form="unknown"><button id="go2">Go2</button></form><form><button id="go3">Go3</button></form>');
  const before = host.calls.length;
  await page.click('#go2');
  await page.click('#go3');
  await settle(page);
  assert.equal(host.calls.length, before);
  assert.equal(await page.textContent('#go2'), 'Go2');
  assert.equal(await page.textContent('#go3'), 'Go3');
  assert.equal((await app.toast()).hidden, true);
  await app.close();
});

test('toast: 3800 ms on show, a newer message replaces and restarts it', async () => {
  const app = await open();
  const { page } = app;
  await page.waitForSelector('#main h1');
  await page.evaluate(() => toast('first <b>', true));
  assert.deepEqual(await app.toast(), { text: 'first <b>', bad: true, hidden: false, cls: 'toast bad' });
  await page.clock.runFor(2000);
  await page.evaluate(() => toast('second'));
  assert.deepEqual(await app.toast(), { text: 'second', bad: false, hidden: false, cls: 'toast' });
  await page.clock.runFor(3799);
  assert.equal((await app.toast()).hidden, false, 'the second stays its full time');
  await page.clock.runFor(1);
  assert.equal((await app.toast()).hidden, true);
  assert.equal(await page.getAttribute('#toast', 'role'), 'status');
  await app.close();
});

test('uncaught errors and unhandled rejections become bad toasts', async () => {
  const app = await open();
  const { page } = app;
  await page.waitForSelector('#main h1');
  await page.evaluate(() => {
    document.getElementById('main').addEventListener('click', () => { throw new Error('kaboom'); }, { once: true });
  });
  await page.click('#main');
  await page.waitForSelector('#toast:not([hidden])');
  assert.deepEqual(await app.toast(), { text: 'kaboom', bad: true, hidden: false, cls: 'toast bad' });
  await page.evaluate(() => { Promise.reject({ code: 'NETWORK' }); });
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Could not reach'));
  await app.close({ allowErrors: true });
});

test('language menu: toggle, outside click closes, option reloads and re-renders', async () => {
  const app = await open({ lang: 'tr' });
  const { page, host } = app;
  await page.waitForSelector('#main h1');
  const menu = '.side .lang-menu';
  assert.equal(await page.getAttribute('.lang-btn', 'aria-expanded'), null, 'fresh toggle has no state');
  assert.deepEqual(await page.$$eval('.lang-opt', (os) => os.map((o) => [o.dataset.langSet, o.className, o.textContent])),
    [['tr', 'lang-opt on', 'Türkçe✓'], ['en', 'lang-opt', 'English']]);
  await page.click('.lang-btn');
  assert.equal(await page.isVisible(menu), true);
  assert.equal(await page.getAttribute('.lang-btn', 'aria-expanded'), 'true');
  await page.click('.lang-btn');
  assert.equal(await page.isVisible(menu), false);
  assert.equal(await page.getAttribute('.lang-btn', 'aria-expanded'), 'false');
  await page.click('.lang-btn');
  await page.click('#main h1');
  assert.equal(await page.isVisible(menu), false, 'an outside click closes it');
  await page.click('.lang-btn');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible(menu), false, 'Escape closes it');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'lang-btn');
  // Choosing the current language loads and saves it again.
  const saves = host.of('set_lang').length;
  await page.click('.lang-btn');
  await page.click('[data-lang-set=tr]');
  await until(() => host.of('set_lang').length === saves + 1, 'the language saved again');
  await page.click('.lang-btn');
  await page.click('[data-lang-set=en]');
  await page.waitForFunction(() => document.querySelector('#main h1') && document.querySelector('#main h1').textContent === 'Overview');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.deepEqual(host.of('set_lang').at(-1).args, { lang: 'en' });
  assert.equal(await page.isVisible(menu), false);
  assert.match(await page.textContent('.stat b'), /^10\.00$/, 'money follows the language');
  // Nothing on the screen is a bare key.
  assert.doesNotMatch(await page.textContent('body'), /\b(app|auth|cust)-[a-z]+-/);
  await app.close();
});

test('a language that cannot be loaded keeps the old one and shows a toast', async () => {
  const app = await open({ lang: 'tr' });
  const { page, host } = app;
  await page.waitForSelector('#main h1');
  await page.route('**/i18n/en.json', (r) => r.fulfill({ status: 404, body: '' }));
  await page.click('.lang-btn');
  await page.click('[data-lang-set=en]');
  await page.waitForSelector('#toast:not([hidden])');
  assert.equal((await app.toast()).bad, true);
  assert.equal(await page.getAttribute('html', 'lang'), 'tr');
  assert.equal(await page.evaluate(() => state.lang), 'tr');
  assert.equal(host.of('set_lang').length, 1);
  await app.close({ allowErrors: true });
});

test('sign-out invokes logout and shows the login view; page and argument survive until the next sign-in', async () => {
  const app = await open({ api: { 'POST auth/login': { user: USER } } });
  const { page, host } = app;
  await page.click('[data-nav=invoices]');
  await page.waitForSelector('#main h1');
  await page.click('[data-a=logout]');
  await page.waitForSelector('#f-login');
  assert.deepEqual(host.of('logout').map((c) => c.args), [null]);
  assert.equal(await page.evaluate(() => state.page), 'invoices');
  await page.fill('input[name=login]', 'deniz');
  await page.fill('input[name=password]', 'pw');
  await page.click('#f-login button');
  await page.waitForSelector('.nav.on[data-nav=dashboard]');
  await app.close();
});

test('open of the site uses the service origin', async () => {
  const app = await open();
  await app.page.click('[data-a=site]');
  await settle(app.page);
  assert.deepEqual(app.host.of('open_url').map((c) => c.args), [{ url: SERVICE.origin }]);
  await app.close();
});
