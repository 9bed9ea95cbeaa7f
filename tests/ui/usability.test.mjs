// What a careful user meets: refused fields explained in the app's language, the keyboard, the
// market's short descriptions, and the small dead ends of errors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openApp, signedIn, settle, apiError, EXPIRED } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const base = {
  'GET panel/dashboard': { credits: 1, licenses: 0, tickets: [], invoices: [] }, 'GET licenses': [],
  'GET payments/methods': { bonus_rate: 0 }, 'GET payments': [], 'GET profile': { username: 'deniz', credits: 5 },
  'GET profile/links': {}, 'GET wallet/transfers': [], 'GET tickets': [],
  'GET mobile/announcements/3': { id: 3, baslik: 'News', comments: [] }
};

// screen, fields to fill (selector → value), the refused field, the English and the Turkish message
const REFUSED = [
  ['login', { 'input[name=password]': 'x' }, 'input[name=login]', 'This field is required.', 'Bu alan zorunludur.'],
  ['register', { 'input[name=username]': 'ab', 'input[name=email]': 'a@b.co', 'input[name=password]': 'secret' },
    'input[name=username]', 'The user name must be 3 to 50 characters: letters, digits and the underscore only.',
    'Kullanıcı adı 3-50 karakter olmalı; yalnızca harf, rakam ve alt çizgi içerebilir.'],
  ['register', { 'input[name=username]': 'ab-cd', 'input[name=email]': 'a@b.co', 'input[name=password]': 'secret' },
    'input[name=username]', 'The user name must be 3 to 50 characters: letters, digits and the underscore only.',
    'Kullanıcı adı 3-50 karakter olmalı; yalnızca harf, rakam ve alt çizgi içerebilir.'],
  ['register', { 'input[name=username]': 'abc', 'input[name=email]': 'nope', 'input[name=password]': 'secret' },
    'input[name=email]', 'Enter an e-mail address such as name@example.com.', 'ad@ornek.com biçiminde bir e-posta adresi girin.'],
  ['register', { 'input[name=username]': 'abc', 'input[name=email]': 'a@b.co', 'input[name=password]': '12345' },
    'input[name=password]', 'Use at least 6 characters (now 5).', 'En az 6 karakter girin (şu an 5).'],
  ['credits', { 'input[name=amount]': '9' }, 'input[name=amount]', 'Enter a number from 10 to 50000.', '10 ile 50000 arasında bir sayı girin.'],
  ['transfer', { 'input[name=recipient]': 'ali', 'input[name=amount]': '2.5' }, 'input[name=amount]', 'Enter a whole number.', 'Tam sayı girin.'],
  ['transfer', { 'input[name=amount]': '5' }, 'input[name=recipient]', 'This field is required.', 'Bu alan zorunludur.'],
  ['news-3', { 'input[name=yorum]': 'ab' }, 'input[name=yorum]', 'Use at least 3 characters (now 2).', 'En az 3 karakter girin (şu an 2).'],
  ['profile', { '#w-current': 'old', '#w-new': 'abc' }, '#w-new', 'Use at least 6 characters (now 3).', 'En az 6 karakter girin (şu an 3).']
];

// One signed-out and one signed-in window per language; each case draws its screen afresh.
async function windows(lang) {
  const out = await openApp(browser, { lang, api: { 'POST auth/login': { user: { username: 'x' } } } });
  const inside = await signedIn(browser, { lang, api: base });
  return { out, inside };
}

async function show(w, name) {
  if (name === 'login' || name === 'register') {
    await w.out.page.evaluate((v) => { state.authView = v; render(); }, name);
    return w.out;
  }
  const [page, arg] = name.split('-');
  await w.inside.page.evaluate(([p, a]) => go(p, a || null), [page, arg]);
  await w.inside.page.waitForSelector('#main form');
  return w.inside;
}

test('a refused field says the rule it breaks, in the language of the app, and nothing is sent', async (t) => {
  for (const [lang, col] of [['en', 3], ['tr', 4]]) {
    const w = await windows(lang);
    for (const c of REFUSED) {
      const [name, fill, field] = c;
      await t.test(`${lang} ${name} ${field}`, async () => {
        const { page, host } = await show(w, name);
        const form = page.locator(field).locator('xpath=ancestor::form');
        for (const [sel, v] of Object.entries(fill)) await page.fill(sel, v);
        const calls = host.calls.length;
        await form.locator('button:not([type=button])').click();
        await settle(page);
        assert.equal(await page.$eval(field, (e) => e.validationMessage), c[col]);
        assert.equal(host.calls.length, calls, 'nothing sent');
      });
    }
    await w.out.close();
    await w.inside.close();
  }
});

test('once the field is mended the form goes out', async () => {
  const app = await openApp(browser, { lang: 'en', api: { 'POST auth/register': () => { throw apiError('taken'); } } });
  const { page, host } = app;
  await page.click('[data-a=to-register]');
  await page.fill('input[name=username]', 'ab');
  await page.fill('input[name=email]', 'a@b.co');
  await page.fill('input[name=password]', 'secret');
  await page.click('#f-register button');
  await settle(page);
  assert.equal(host.of('POST auth/register').length, 0);
  await page.fill('input[name=username]', 'abc');
  assert.equal(await page.$eval('input[name=username]', (e) => e.validationMessage), '');
  await page.click('#f-register button');
  await page.waitForFunction(() => document.getElementById('err').textContent === 'taken');
  assert.equal(host.of('POST auth/register').length, 1);
  await app.close();
});

test('keyboard: every view focuses its first field; the menu closes when the focus leaves it', async () => {
  const app = await openApp(browser, { lang: 'en' });
  const { page } = app;
  const focused = () => page.evaluate(() => document.activeElement.name || document.activeElement.className);
  assert.equal(await focused(), 'login');
  // A link is worked with Space as well as Enter.
  await page.focus('[data-a=to-register]');
  await page.keyboard.press('Space');
  await page.waitForSelector('#f-register');
  assert.equal(await focused(), 'username');
  await page.focus('[data-a=to-login]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#f-login');
  assert.equal(await focused(), 'login');
  // Open the picker from the keyboard, then Tab through its options and out of it.
  await page.focus('.lang-btn');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('.lang-menu'), true);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.isVisible('.lang-menu'), true, 'still open on its last option');
  await page.keyboard.press('Tab');
  assert.equal(await page.isVisible('.lang-menu'), false, 'closed once the focus has left it');
  assert.equal(await page.getAttribute('.lang-btn', 'aria-expanded'), 'false');
  // Choosing an option with the pointer still works.
  await page.click('.lang-btn');
  await page.click('[data-lang-set=tr]');
  await page.waitForFunction(() => document.documentElement.lang === 'tr');
  await app.close();
});

test('the market description: tags leave a blank between words, a cut text ends in an ellipsis on a character boundary', async () => {
  const family = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
  const cases = [
    ['<p>Sınırsız</p><p>ürün</p>', 'Sınırsız ürün'],
    ['<ul><li>Çok dilli</li><li>Renkler</li></ul>', 'Çok dilli Renkler'],
    ['Hızlı<br>kurulum', 'Hızlı kurulum'],
    ['<b>karanlık</b> mod ve <em>hız</em>lı', 'karanlık mod ve hızlı'],
    ['a'.repeat(140), 'a'.repeat(140)],
    ['a'.repeat(141), 'a'.repeat(139) + '\u2026'],
    ['a'.repeat(137) + family + 'b', 'a'.repeat(137) + '\u2026'],
    ['a'.repeat(138) + 'e\u0301e\u0301', 'a'.repeat(138) + '\u2026'],
    ['a'.repeat(130) + ' ' + 'b'.repeat(20), 'a'.repeat(130) + ' ' + 'b'.repeat(8) + '\u2026'],
    ['a'.repeat(138) + ' bbb', 'a'.repeat(138) + '\u2026']
  ];
  const app = await signedIn(browser, { lang: 'en', api: { ...base,
    'GET products': cases.map((c, i) => ({ id: i + 2, name: 'P' + i, description: c[0], price: 1 })) } });
  const { page } = app;
  await page.evaluate(() => go('market'));
  await page.waitForSelector('#main .grid .card');
  const shown = await page.$$eval('#main .grid .card p.muted', (ps) => ps.map((p) => p.textContent));
  assert.deepEqual(shown, cases.map((c) => c[1]));
  assert.ok(shown.every((s) => s.length <= 140));
  await app.close();
});

test('small dead ends: forms with an id, empty field messages, a missing ticket, the sign-in notice', async () => {
  const app = await signedIn(browser, { lang: 'en', api: { ...base,
    'GET tickets/9': () => { throw apiError('Not found.', { status: 404 }); },
    'POST probe': () => { throw { code: 'API', status: 422, message: 'The service said no.', errors: { a: [], b: [null, ''] } }; } } });
  const { page, host } = app;
  await page.waitForSelector('#main h1');
  // A page form with an id still reaches its handler, and its failure is a toast.
  await page.evaluate(() => {
    FORMS.probe = async () => { await api('POST', 'probe', {}); return true; };
    document.getElementById('main').innerHTML = '<form id="probe-form" data-form="probe"><button id="go">Go</button></form>';
  });
  await page.click('#go');
  await page.waitForSelector('#toast:not([hidden])');
  assert.equal(host.of('POST probe').length, 1);
  assert.deepEqual(await app.toast(), { text: 'The service said no.', bad: true, hidden: false, cls: 'toast bad' });
  // A ticket that cannot be had keeps the way back.
  await page.evaluate(() => go('tickets', '9'));
  await page.waitForSelector('#main .card.err');
  assert.equal(await page.textContent('#main .card.err .why'), 'Not found.');
  await page.click('#main [data-nav=tickets]');
  await page.waitForFunction(() => state.page === 'tickets' && state.arg === null && document.querySelector('#main h1'));
  await app.close();

  const out = await openApp(browser, { lang: 'en', session: () => { throw EXPIRED; } });
  const notice = await out.page.$eval('.auth-box > .err', (e) => ({ cls: e.className, role: e.getAttribute('role'),
    color: getComputedStyle(e).color, described: document.querySelector('input[name=login]').getAttribute('aria-describedby') }));
  assert.deepEqual(notice, { cls: 'err notice', role: 'status', color: 'rgb(31, 41, 55)', described: null },
    'a notice in the text colour, told as news and tied to no field');
  await out.close();
});

test('an announcement body: block tags become one line break, the body\'s own breaks stay', async () => {
  const cases = [
    ['<p>4.2 sürümü.</p><ul><li>Stok senkronu</li><li>Yeni rapor</li></ul>', '4.2 sürümü.\nStok senkronu\nYeni rapor'],
    ['<p>Hello</p>\n<b>world</b>', 'Hello\nworld'],
    ['satır 1\n\nsatır 3', 'satır 1\n\nsatır 3'],
    ['bir\n<br>\niki', 'bir\niki'],
    ['a<em>b</em>c', 'abc'],
    ['  <br>  <p></p> ', '']
  ];
  const api = { ...base };
  cases.forEach((c, i) => { api['GET mobile/announcements/' + (i + 10)] = { id: i + 10, baslik: 'B', icerik: c[0], comments: [] }; });
  const app = await signedIn(browser, { lang: 'en', api });
  const { page } = app;
  const shown = [];
  for (let i = 0; i < cases.length; i++) {
    await page.evaluate((a) => go('news', a), String(i + 10));
    await page.waitForSelector('#main .card.msg');
    shown.push(await page.textContent('#main .card.msg'));
  }
  assert.deepEqual(shown, cases.map((c) => c[1]));
  await app.close();
});

test('every action on a screen is reached with Tab', async () => {
  const ACTIONABLE = '[data-nav],[data-a],[data-copy],[data-open],[data-lang-toggle],summary,input:not([disabled]),select,textarea,button';
  const reach = async (page, label) => {
    await page.evaluate(() => { window.__seen = new Set(); document.activeElement && document.activeElement.blur(); });
    const total = await page.$$eval(ACTIONABLE, (es) => es.filter((e) => e.getClientRects().length && !e.closest('[hidden]')).length);
    for (let i = 0; i < total + 5; i++) {
      await page.keyboard.press('Tab');
      await page.evaluate(() => window.__seen.add(document.activeElement));
    }
    const missed = await page.$$eval(ACTIONABLE, (es) => es.filter((e) => e.getClientRects().length && !e.closest('[hidden]') &&
      !window.__seen.has(e)).map((e) => e.outerHTML.slice(0, 80)));
    assert.deepEqual(missed, [], label);
  };
  const out = await openApp(browser, { lang: 'en' });
  await reach(out.page, 'login');
  await out.page.click('[data-a=to-register]');
  await reach(out.page, 'register');
  await out.close();
  const app = await signedIn(browser, { lang: 'en', api: { ...base,
    'GET webmail': { domains: ['a.com'], price_credits: 1, webmail_url: 'https://zelvano.com/webmail/',
      mailboxes: [{ id: 1, email: 'x@a.com', password: 'pw' }] } } });
  await app.page.evaluate(() => go('webmail'));
  await app.page.waitForSelector('#main details.pw');
  await reach(app.page, 'webmail');
  await app.close();
});
