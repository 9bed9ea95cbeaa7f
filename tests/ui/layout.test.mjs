// Layout under pressure: very long texts from the service, the smallest window, the services rows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, signedIn, shot } from './harness.mjs';
import { demoApi, DEMO_USER } from './demo.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const SIZES = [[1180, 780], [900, 600]];
const loaded = (page) => page.waitForFunction(() => {
  const m = document.getElementById('main');
  return m && !m.querySelector(':scope > p.muted:only-child') && m.textContent !== '';
});

// Unbroken texts as long as the service allows, and a user name of the longest kind.
const L = (c, n = 200) => c.repeat(n);
const NAME = 'u'.repeat(50);
const EMAIL = L('e', 190) + '@x.co';
const DOMAIN = L('d', 196) + '.com';
const TITLE = L('T');
const PRODUCT = L('P');
const BOX = L('m', 180) + '@' + L('n', 15) + '.com';
const COMMENT = L('c');
const URL = 'https://zelvano.com/' + L('u', 180);
const RTL = 'مرحبا بالعالم';

const LONG = {
  'GET panel/dashboard': { credits: 123456789.5, licenses: 1, tickets: [{ id: 1, baslik: TITLE, durum: 1 }],
    invoices: [{ id: 2, tarih: L('t', 39), toplam: '9' }] },
  'GET licenses': [{ id: 3, domain: DOMAIN, license_key: L('K', 60), status: L('s', 60), expiry_date: null }],
  'GET purchases': [{ product_name: PRODUCT, domain: DOMAIN, date: '2024-01-01', download_url: URL }],
  'GET invoices': [{ id: 4, a: L('a', 39), b: L('b', 39), c: L('c', 39), d: L('d', 39), e: L('e', 39), f: L('f', 39) }],
  'GET products': [{ id: 2, name: PRODUCT, description: L('x', 300), price: 1, original_price: 2, discount_percent: 5 },
    { id: 1, name: 'Sub', description: 'short', price: 1 }],
  'GET profile': { username: NAME, realname: RTL, phone: '', email: EMAIL, credits: 1 },
  'GET profile/links': { nv: true, discord_tag: L('g', 100) },
  'GET payments/methods': { bonus_rate: 5 },
  'GET payments': [{ date: '2024', method: L('M'), amount: 5 }],
  'GET wallet/transfers': [{ date: '2024', direction: 'out', party: NAME, amount: 1 },
    { date: '2024', direction: 'in', party: RTL, amount: 2 }],
  'GET wallet/coupons': [{ code: L('C'), kredi: 1 }],
  'GET wallet/referral': { link: URL, referred: [{ username: NAME, date: 'd', deposit_count: 1, deposit_total: 1 }], total_deposits: 1 },
  'GET tickets': [{ id: 5, title: TITLE, category: L('k', 50), status: 0, last_update: 'x' }],
  'GET tickets/5': { id: 5, title: TITLE, category: 'Genel', status: 1, created_at: 'x', message: L('q', 400),
    replies: [{ author: NAME, date: 'd', content: COMMENT }] },
  'GET webmail': { domains: [DOMAIN, 'b.com'], price_credits: 1, mailboxes: [{ id: 6, email: BOX, password: L('p', 80) }],
    webmail_url: URL },
  'GET mobile/announcements': [{ id: 7, baslik: TITLE, tarih: 'x' }],
  'GET mobile/announcements/7': { id: 7, baslik: TITLE, yazar: NAME, tarih: 'x', icerik: L('i', 400),
    comments: [{ yorum_yazan: NAME, yorum_tarih: 'x', yorum: COMMENT }] }
};

const SCREENS = [['dashboard'], ['services'], ['invoices'], ['market'], ['credits'], ['transfer'], ['coupon'], ['referral'],
  ['tickets'], ['tickets', '5'], ['webmail'], ['news'], ['news', '7'], ['profile']];

// Everything that is wider than the box it lives in.
const overflow = (page) => page.evaluate(() => {
  const bad = [];
  const de = document.documentElement;
  if (de.scrollWidth > de.clientWidth) bad.push('document ' + de.scrollWidth + ' > ' + de.clientWidth);
  for (const sel of ['.side', '.main']) {
    const e = document.querySelector(sel);
    if (e.scrollWidth > e.clientWidth) bad.push(sel + ' ' + e.scrollWidth + ' > ' + e.clientWidth);
  }
  document.querySelectorAll('.main table, .main .card').forEach((e, i) => {
    const box = e.parentElement;
    const cs = getComputedStyle(box);
    const inner = box.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const w = e.getBoundingClientRect().width;
    if (w > inner + 0.5) bad.push(e.tagName.toLowerCase() + ' #' + i + ' ' + Math.round(w) + ' > ' + Math.round(inner));
    if (e.scrollWidth > e.clientWidth + 1) bad.push(e.tagName.toLowerCase() + ' #' + i + ' scrolls');
  });
  return bad;
});

test('long texts from the service never make anything wider than its box', async () => {
  const app = await signedIn(browser, { lang: 'tr', session: { user: { username: NAME, email: EMAIL } }, api: LONG });
  const { page } = app;
  await loaded(page);
  const found = [];
  for (const [id, arg] of SCREENS) {
    await page.evaluate(([p, a]) => go(p, a), [id, arg || null]);
    await loaded(page);
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      for (const b of await overflow(page)) found.push(`${id}${arg ? '-' + arg : ''} at ${w}x${h}: ${b}`);
      await shot(page, `long-${id}${arg ? '-' + arg : ''}-${w}x${h}`);
    }
  }
  assert.deepEqual(found, []);
  // The long user name ends in an ellipsis on the sign-out button and is there in full as its title.
  const out = await page.$eval('[data-a=logout]', (b) => ({ ellipsis: getComputedStyle(b).textOverflow,
    cut: b.scrollWidth > b.clientWidth, title: b.title, text: b.textContent }));
  assert.deepEqual(out, { ellipsis: 'ellipsis', cut: true, title: `\u{1F6AA} Güvenli Çıkış (${NAME})`,
    text: `\u{1F6AA} Güvenli Çıkış (${NAME})` });
  await app.close();
});

// Which cells may break a word is decided on the markup before it is in the document; it must agree
// with the text the document then holds, whatever tags and escapes stand between the letters.
test('only cells whose text holds a word of 21 characters may break it', async () => {
  const app = await signedIn(browser, { lang: 'en', session: { user: DEMO_USER }, api: demoApi('demo') });
  const { page } = app;
  await loaded(page);
  const cells = [
    ['a'.repeat(20), false],
    ['a'.repeat(21), true],
    ['a'.repeat(12) + ' ' + 'b'.repeat(12), false],
    // Tags join the letters on each side of them, and add none of their own.
    ['<b>' + 'a'.repeat(10) + '</b><i class="x y">' + 'b'.repeat(11) + '</i>', true],
    ['<button type="button" class="btn sm" data-a="copy" data-k="' + 'k'.repeat(40) + '">Copy</button>', false],
    // An escape is one character of text, however long it is written.
    ['&amp;'.repeat(10) + 'x', false],
    ['&lt;'.repeat(11) + '&rarr;'.repeat(10), true],
    ['&#39;'.repeat(5) + 'q'.repeat(15), false],
    ['R&D-' + 'r'.repeat(17), true],
    // Any white space ends a word, a no-break space too; letters beyond ASCII are letters.
    ['n'.repeat(10) + '\u00a0' + 'n'.repeat(11), false],
    ['n'.repeat(10) + '\t' + 'n'.repeat(11), false],
    ['ğüşıöç'.repeat(3) + 'İÇÖ', true],
  ];
  const got = await page.evaluate((list) => {
    const main = document.getElementById('main');
    main.innerHTML = table(['x'], list.map((c) => [c[0]]));
    return [...main.querySelectorAll('td')].map((td) => [td.classList.contains('long'), /\S{21,}/.test(td.textContent)]);
  }, cells);
  assert.deepEqual(got.map((g) => g[0]), cells.map((c) => c[1]), 'cells marked');
  assert.deepEqual(got.map((g) => g[0]), got.map((g) => g[1]), 'the mark agrees with the text the document holds');
  await app.close();
});

test('text in a right-to-left script stays beside its own label', async () => {
  const app = await signedIn(browser, { lang: 'en', session: { user: { username: RTL } }, api: LONG });
  const { page } = app;
  await loaded(page);
  // Each such value is isolated, so the label and the brackets around it keep their order.
  const side = await page.$eval('[data-a=logout]', (b) => [...b.querySelectorAll('bdi')].map((e) => e.textContent));
  assert.deepEqual(side, [RTL]);
  await page.evaluate(() => go('transfer'));
  await loaded(page);
  const cells = await page.$$eval('#main tbody tr td:nth-child(2)', (tds) => tds.map((td) => {
    const b = td.querySelector('bdi');
    return [td.textContent, b ? b.textContent : null];
  }));
  assert.deepEqual(cells, [['Sent to ' + NAME, NAME], ['Received from ' + RTL, RTL]]);
  // The label is drawn before the isolated value, left to right.
  const order = await page.$eval('#main tbody tr:nth-child(2) td:nth-child(2)', (td) => {
    const r = document.createRange();
    r.setStart(td.firstChild, 0);
    r.setEnd(td.firstChild, 4);
    return r.getBoundingClientRect().right <= td.querySelector('bdi').getBoundingClientRect().left + 0.5;
  });
  assert.equal(order, true);
  await page.evaluate(() => go('tickets', '5'));
  await loaded(page);
  assert.equal(await page.$eval('.reply.staff b bdi', (e) => e.textContent), NAME);
  await app.close();
});

test('the smallest window: sign out without scrolling the sidebar, the three figures on one row', async () => {
  for (const lang of ['tr', 'en']) {
    const app = await signedIn(browser, { lang, session: { user: DEMO_USER }, api: demoApi('demo'), viewport: { width: 900, height: 600 } });
    const { page } = app;
    await loaded(page);
    const s = await page.evaluate(() => {
      const side = document.querySelector('.side');
      const out = document.querySelector('[data-a=logout]').getBoundingClientRect();
      const tops = [...document.querySelectorAll('.grid > .stat')].map((e) => Math.round(e.getBoundingClientRect().top));
      return { scrollTop: side.scrollTop, bottom: out.bottom, sideBottom: side.getBoundingClientRect().bottom,
        scrolls: side.scrollHeight > side.clientHeight, tops };
    });
    assert.equal(s.scrollTop, 0);
    assert.ok(s.bottom <= s.sideBottom, `sign out is inside the visible sidebar (${lang}): ${s.bottom} <= ${s.sideBottom}`);
    assert.equal(s.scrolls, false, 'nothing of the sidebar is hidden');
    assert.equal(s.tops.length, 3);
    assert.equal(new Set(s.tops).size, 1, `the figures share one row (${lang}): ${s.tops}`);
    await app.close();
  }
});

test('services with the demo customer at the default size: key, copy, domain field and button on one line', async () => {
  for (const lang of ['tr', 'en']) {
    const app = await signedIn(browser, { lang, session: { user: DEMO_USER }, api: demoApi('demo') });
    const { page } = app;
    await page.evaluate(() => go('services'));
    await loaded(page);
    const rows = await page.$$eval('form[data-form=domain]', (forms) => forms.map((f) => {
      const tr = f.closest('tr');
      const mid = (e) => { const r = e.getBoundingClientRect(); return Math.round(r.top + r.height / 2); };
      const parts = [tr.querySelector('.mono'), tr.querySelector('[data-copy]'), f.querySelector('input'), f.querySelector('button')];
      const input = f.querySelector('input');
      return { domain: input.value, mids: parts.map(mid), clipped: input.scrollWidth > input.clientWidth };
    }));
    assert.equal(rows.length, 4);
    for (const r of rows) {
      assert.ok(Math.max(...r.mids) - Math.min(...r.mids) <= 2, `${lang} ${r.domain}: one line ${r.mids}`);
      assert.equal(r.clipped, false, `${lang} ${r.domain} fits its field`);
    }
    await app.close();
  }
});
