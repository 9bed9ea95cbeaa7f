// The slips a careful customer sees, measured with boxes at the smallest and the default window in both
// languages on the demo account's records: rows on one centre line, values that never break, the market's
// cards, list boxes, the room around titles and cards, tooltips, and the mailbox password rule.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openApp, signedIn, shot, en, tr } from './harness.mjs';
import { demoApi, demoScreens, DEMO_USER } from './demo.mjs';
import { Simulator } from '../e2e/harness.mjs';
import { rowCentres, wholeValues, placeholders, titleRoom } from './measures.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const SIZES = [[900, 600], [1180, 780]];
const LANGS = ['tr', 'en'];
const SCREENS = demoScreens('demo');
const CATALOGUE = { tr, en };

const loaded = (page) => page.waitForFunction(() => {
  const m = document.getElementById('main');
  return m && !m.querySelector(':scope > p.muted:only-child') && m.textContent !== '';
});

async function show(page, [id, arg]) {
  await page.evaluate(([p, a]) => go(p, a), [id, arg]);
  await loaded(page);
}

const screenName = ([id, arg]) => id + (arg ? '-' + arg : '');

// Runs `measure` (in the page) on every screen at both sizes in both languages; returns its findings,
// each prefixed with where it was found.
async function everyScreen(measure, { screens = SCREENS, api = demoApi('demo'), shots = false } = {}) {
  const found = [];
  for (const lang of LANGS) {
    const app = await signedIn(browser, { lang, session: { user: DEMO_USER }, api });
    const { page } = app;
    await loaded(page);
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      for (const s of screens) {
        await show(page, s);
        for (const f of await page.evaluate(measure)) found.push(`${lang} ${w}x${h} ${screenName(s)}: ${f}`);
        if (shots) await shot(page, `visual-${screenName(s)}-${lang}-${w}x${h}`);
      }
    }
    await app.close();
  }
  return found;
}

test('every table row: text, keys, badges, buttons and fields share the row\'s centre line', async () => {
  const found = await everyScreen(rowCentres, { shots: true });
  assert.deepEqual(found, []);
});

// Sizes of the values that must stay whole, and a long free text that must still wrap.
const STRESS = (() => {
  const api = demoApi('demo');
  const buys = api['GET purchases'];
  return {
    ...api,
    'GET purchases': [...buys, { product_name: 'Kurumsal Site Paketi ile birlikte gelen çok dilli yönetim paneli ve ' +
      'otomatik yedekleme eklentisi', domain: 'uzun-bir-alan-adi.com.tr', date: '2024-12-31 23:59', download_url: '' }]
  };
})();

test('licence keys, dates and amounts never break inside themselves; long free text still wraps', async () => {
  const found = await everyScreen(wholeValues, { api: STRESS, screens: [['dashboard', null], ['services', null], ['credits', null], ['transfer', null],
    ['coupon', null], ['referral', null], ['tickets', null], ['invoices', null], ['webmail', null]] });
  assert.deepEqual(found, []);
});

// Runs `check(page, where)` signed in at both sizes in both languages.
async function atEverySize(check) {
  for (const lang of LANGS) {
    const app = await signedIn(browser, { lang, session: { user: DEMO_USER }, api: demoApi('demo') });
    const { page } = app;
    await loaded(page);
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await check(page, { lang, at: `${lang} ${w}x${h}`, size: `${w}x${h}` });
    }
    await app.close();
  }
}

// `check` on the market page at both sizes in both languages.
const market = (check) => atEverySize(async (page, where) => {
  await show(page, ['market', null]);
  await check(page, where);
});

test('market: the Buy buttons of the cards on one line of the grid share their bottom', async () => {
  await market(async (page, { at }) => {
    const lines = await page.evaluate(() => {
      const byTop = {};
      for (const card of document.querySelectorAll('#main .grid > .card')) {
        const top = Math.round(card.getBoundingClientRect().top);
        (byTop[top] = byTop[top] || []).push(card.querySelector('form button').getBoundingClientRect().bottom);
      }
      return Object.values(byTop);
    });
    assert.ok(lines.length >= 2, `${at}: the six products make more than one line`);
    for (const bottoms of lines) {
      assert.ok(Math.max(...bottoms) - Math.min(...bottoms) <= 0.5, `${at}: Buy buttons of one line at ${bottoms}`);
    }
  });
});

test('market: an empty field shows its message in the room kept for it, and no card moves or grows', async () => {
  await market(async (page, { lang, at, size }) => {
    for (const sub of ['1', '0']) {
      await show(page, ['market', null]);
      const boxes = () => page.$$eval('#main .grid > .card', (cards) => cards.map((c) => {
        const r = c.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 2) / 2).join(',');
      }));
      const before = await boxes();
      await page.click(`#main form[data-sub="${sub}"] button`);
      const msg = await page.$eval(`#main form[data-sub="${sub}"] .field-err`, (e) => {
        const r = e.getBoundingClientRect();
        const card = e.closest('.card').getBoundingClientRect();
        return { text: e.textContent, fits: e.scrollHeight <= e.clientHeight + 0.5, inCard: r.bottom <= card.bottom && r.top >= card.top };
      });
      const d = CATALOGUE[lang];
      assert.equal(msg.text, d[sub === '1' ? 'cust-mkt-err-subdomain-required' : 'cust-mkt-err-domain-required'], at);
      assert.deepEqual({ fits: msg.fits, inCard: msg.inCard }, { fits: true, inCard: true }, `${at}: the message has its room`);
      assert.deepEqual(await boxes(), before, `${at}: the cards stay where they were`);
    }
    await shot(page, `visual-market-message-${lang}-${size}`);
  });
});

test('every placeholder fits its field, on every page, at both sizes in both languages', async () => {
  const found = await everyScreen(placeholders);
  assert.deepEqual(found, []);
});

test('a list box has the height and frame of the text field beside it and the app\'s own arrow, light and dark', async () => {
  const MUTED = { light: 'rgb(107, 114, 128)', dark: 'rgb(156, 163, 175)' };
  await atEverySize(async (page, where) => {
    for (const [screen, field, select] of [['webmail', 'form[data-form=mbox] input[name=local]', 'select[name=domain]'],
      ['tickets', '#t-subject', '#t-category']]) {
      await show(page, [screen, null]);
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        const at = `${where.at} ${screen} ${scheme}`;
        const m = await page.evaluate(([f, s]) => {
          const a = document.querySelector('#main ' + f);
          const b = document.querySelector('#main ' + s);
          const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();
          const ca = getComputedStyle(a), cb = getComputedStyle(b);
          return { heights: [ra.height, rb.height], middles: [ra.top + ra.height / 2, rb.top + rb.height / 2],
            appearance: cb.appearance || cb.webkitAppearance, image: cb.backgroundImage,
            fill: [ca.backgroundColor, cb.backgroundColor], border: [ca.borderTopColor, cb.borderTopColor],
            radius: [ca.borderTopLeftRadius, cb.borderTopLeftRadius], text: [ca.color, cb.color] };
        }, [field, select]);
        assert.ok(Math.abs(m.heights[0] - m.heights[1]) <= 0.5, `${at}: heights ${m.heights}`);
        if (screen === 'webmail') {
          assert.ok(Math.abs(m.middles[0] - m.middles[1]) <= 0.5, `${at}: on one line ${m.middles}`);
        }
        assert.equal(m.appearance, 'none', `${at}: drawn by the style sheet`);
        assert.match(m.image, /linear-gradient/, `${at}: the app's arrow`);
        assert.ok(m.image.includes(MUTED[scheme]), `${at}: the arrow in the muted colour of the scheme: ${m.image}`);
        for (const k of ['fill', 'border', 'radius', 'text']) assert.equal(m[k][1], m[k][0], `${at}: ${k} as the field's`);
      }
      await page.emulateMedia({ colorScheme: 'light' });
    }
  });
});

test('room under each page\'s title, a back button clear of it, no double padding at a card\'s edge', async () => {
  const found = await everyScreen(titleRoom);
  assert.deepEqual(found, []);
});

test('no stale tooltip: a title only where the text is cut, none under the pointer after signing out', async () => {
  const LONG = 'u'.repeat(50);
  for (const lang of LANGS) {
    for (const [user, cut] of [[DEMO_USER, false], [{ ...DEMO_USER, username: LONG }, true]]) {
      for (const [w, h] of SIZES) {
        const app = await signedIn(browser, { lang, session: { user }, api: demoApi('demo'), viewport: { width: w, height: h } });
        const { page, host } = app;
        await loaded(page);
        const at = `${lang} ${w}x${h} ${user.username.slice(0, 8)}`;
        const titles = () => page.evaluate(() => [...document.querySelectorAll('[title]')].map((e) => ({
          title: e.title, cut: e.scrollWidth > e.clientWidth })));
        const expected = cut ? [{ title: `\u{1F6AA} ${CATALOGUE[lang]['cust-nav-logout']} (${LONG})`, cut: true }] : [];
        assert.deepEqual(await titles(), expected, `${at}: titles in the shell`);
        // The pointer rests on the sign-out button, as it does after a click that signs out.
        await page.hover('[data-a=logout]');
        const box = await page.$eval('[data-a=logout]', (b) => { const r = b.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
        await page.mouse.click(box.x, box.y);
        await page.waitForSelector('#f-login');
        assert.equal(host.of('logout').length, 1);
        const under = await page.evaluate(({ x, y }) => {
          const out = [];
          for (let e = document.elementFromPoint(x, y); e; e = e.parentElement) if (e.title) out.push(e.tagName + ' ' + e.title);
          return out;
        }, box);
        assert.deepEqual(under, [], `${at}: nothing under the pointer carries a title`);
        assert.deepEqual(await titles(), [], `${at}: no title on the sign-in screen`);
        await app.close();
      }
    }
  }
  // The verify view's address has a title only when it is cut.
  for (const [email, cut] of [['d***@example.com', false], ['d'.repeat(120) + '@example.com', true]]) {
    const app = await openApp(browser, { lang: 'en', api: { 'POST auth/login': { two_factor: true, challenge: 'c', email } } });
    const { page } = app;
    await page.fill('input[name=login]', 'deniz');
    await page.fill('input[name=password]', 'x');
    await page.click('#f-login button');
    await page.waitForSelector('#f-verify');
    const t = await page.$$eval('[title]', (l) => l.map((e) => ({ title: e.title, cut: e.scrollWidth > e.clientWidth })));
    assert.deepEqual(t, cut ? [{ title: email, cut: true }] : [], email.slice(0, 12));
    await app.close();
  }
});

// The hint under the mailbox form states the rule; the simulator, which stands in for the service in
// the demo and the end-to-end tests, must refuse and accept by the same rule.
test('the mailbox password hint and the simulator agree on the rule', async (t) => {
  const rule = {};
  for (const lang of LANGS) {
    const app = await signedIn(browser, { lang, session: { user: DEMO_USER }, api: demoApi('demo') });
    await show(app.page, ['webmail', null]);
    const hint = await app.page.$eval('#main form[data-form=mbox] p.muted', (p) => p.textContent);
    await app.close();
    assert.ok(hint.startsWith(CATALOGUE[lang]['cust-mail-password-hint']), `${lang}: the page shows the hint: ${hint}`);
    rule[lang] = Number(CATALOGUE[lang]['cust-mail-password-hint'].match(/\d+/)[0]);
  }
  assert.equal(rule.tr, rule.en, 'both languages give one length');
  const min = rule.en;
  assert.match(en['cust-mail-password-hint'], /letters and digits/);
  assert.match(tr['cust-mail-password-hint'], /harf ve rakam/);

  const sim = await Simulator.start();
  t.after(() => sim.stop());
  const https = await import('node:https');
  const { readFileSync } = await import('node:fs');
  const call = (method, path, body, token, lang = 'en') => new Promise((resolve, reject) => {
    const headers = { 'X-API-Key': sim.key, Accept: 'application/json', 'Content-Type': 'application/json', 'Accept-Language': lang };
    if (token) headers.Authorization = 'Bearer ' + token;
    const req = https.request(`${sim.url}/api/v1/${path}`, { method, headers, ca: readFileSync(sim.ca), agent: false }, (res) => {
      let data = '';
      res.on('data', (c) => { data += c; });
      res.on('end', () => resolve({ status: res.statusCode, body: data ? JSON.parse(data) : null }));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
  const login = await call('POST', 'auth/login', { email: 'demo', username: 'demo', password: 'demo1234' });
  assert.equal(login.status, 200);
  const token = login.body.data.token;
  const boxes = (await call('GET', 'webmail', null, token)).body.data;
  const domain = boxes.domains[0];
  const id = boxes.mailboxes[0].id;
  const letters = (n) => 'abcdefghijklmnopqrstuvwxyz'.slice(0, n);
  const cases = [
    [letters(min - 2) + '12', 200],
    [letters(min - 3) + '12', 422],
    [letters(min), 422],
    ['1'.repeat(min), 422],
    ['ığüşöç' + '7'.repeat(min - 6), 200],
    ['', 422]
  ];
  let n = 0;
  for (const [password, status] of cases) {
    const made = await call('POST', 'webmail', { local: 'kural' + n++, domain, password }, token);
    assert.equal(made.status, status, `create with "${password}": ${JSON.stringify(made.body)}`);
    const changed = await call('POST', `webmail/${id}/password`, { password }, token);
    assert.equal(changed.status, status, `re-password with "${password}": ${JSON.stringify(changed.body)}`);
    if (status === 422) {
      assert.ok(made.body.errors.password, 'the refusal names the password');
      assert.match(made.body.errors.password[0], new RegExp(`\\b${min}\\b`), 'the refusal states the same length');
    }
  }
  const turkish = await call('POST', 'webmail', { local: 'kural-tr', domain, password: 'kisa1' }, token, 'tr');
  assert.match(turkish.body.errors.password[0], new RegExp(`\\b${min}\\b.*harf ve rakam`));
});
