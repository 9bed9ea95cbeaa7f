// The look: policy, light and dark, the smallest window, keyboard use. Screenshots are written for
// people to look at; nothing compares them pixel by pixel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openApp, signedIn, shot, policy, ORIGIN, UI } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const api = {
  'GET panel/dashboard': {
    credits: 12345.6, licenses: 2,
    tickets: [{ id: 1, baslik: 'Kurulum', durum: 0 }, { id: 2, baslik: 'Lisans', durum: 1 }, { id: 3, title: 'Fatura', durum: 2 },
      { id: 4, baslik: 'Eski', durum: 3 }],
    invoices: [{ id: 9, tarih: '2031-04-01', toplam: '149.00' }]
  },
  'GET licenses': [{ id: 1, domain: 'shop.example.com', license_key: 'ZLV-AAAA-BBBB', status: 'active', expiry_date: null }]
};

const css = (page, sel, prop, pseudo) => page.$eval(sel, (e, [p, ps]) => getComputedStyle(e, ps || null)[p], [prop, pseudo]);

test('the page as served carries the policy with both digests; inline script does not run', async () => {
  const app = await openApp(browser);
  const nav = await app.page.goto(ORIGIN + '/index.html');
  assert.equal(nav.headers()['content-security-policy'], policy());
  assert.match(policy(), /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}=' 'sha256-[A-Za-z0-9+/]{43}='$/);
  await app.close();

  const html = readFileSync(join(UI, 'index.html'), 'utf8');
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)/i, 'no inline script in the document');
  assert.doesNotMatch(html, /\son[a-z]+=/i, 'no inline handlers');
  const tampered = html.replace('</body>',
    '<script>window.__inline = 1</script><img src="data:," onerror="window.__inline = 2"></body>');
  const evil = await openApp(browser, { files: { '/index.html': { body: tampered } } });
  assert.equal(await evil.page.locator('#f-login').count(), 1, 'the app itself still runs');
  assert.equal(await evil.page.evaluate(() => window.__inline), undefined);
  assert.ok((await evil.page.evaluate(() => window.__csp)).length >= 1, 'the browser refused it');
  await evil.close({ allowRefused: true });
});

test('light and dark follow the system colour scheme, live', async () => {
  const app = await signedIn(browser, { lang: 'en', api });
  const { page } = app;
  await page.waitForSelector('#main table');
  assert.equal(await css(page, 'body', 'backgroundColor'), 'rgb(248, 249, 250)');
  assert.equal(await css(page, '.side', 'backgroundColor'), 'rgb(255, 255, 255)');
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(await css(page, 'body', 'backgroundColor'), 'rgb(15, 17, 21)', 'changes at once');
  assert.equal(await css(page, '.side', 'backgroundColor'), 'rgb(24, 27, 34)');
  assert.equal(await css(page, 'body', 'color'), 'rgb(229, 231, 235)');
  // The badges keep their light fills in dark mode.
  assert.equal(await css(page, '.badge.ok', 'backgroundColor'), 'rgb(230, 246, 234)');
  assert.equal(await css(page, '.badge.w', 'color'), 'rgb(133, 100, 4)');
  assert.equal(await css(page, '.badge.bad', 'backgroundColor'), 'rgb(253, 234, 236)');
  assert.equal(await page.getAttribute('img.logo', 'src'), 'assets/zelvano-black-logo.png', 'logo waits for a redraw');
  await page.click('[data-nav=dashboard]');
  await page.waitForSelector('#main table');
  assert.equal(await page.getAttribute('img.logo', 'src'), 'assets/zelvano-white-logo.png');
  await app.close();
});

test('primary buttons darken under the pointer; secondary and danger ones do not', async () => {
  const app = await signedIn(browser, { lang: 'en', api });
  const { page } = app;
  await page.waitForSelector('#main table');
  await page.evaluate(() => {
    document.getElementById('main').insertAdjacentHTML('afterbegin',
      '<div class="row"><button class="btn" id="b1">a</button><button class="btn sec" id="b2">b</button>' +
      '<button class="btn bad" id="b3">c</button></div>');
  });
  for (const [id, rest, over] of [['#b1', 'rgb(79, 70, 229)', 'rgb(67, 56, 202)'], ['#b2', 'rgb(238, 242, 255)', 'rgb(238, 242, 255)'],
    ['#b3', 'rgb(200, 35, 51)', 'rgb(200, 35, 51)']]) {
    await page.mouse.move(1100, 760);
    assert.equal(await css(page, id, 'backgroundColor'), rest);
    await page.hover(id);
    assert.equal(await css(page, id, 'backgroundColor'), over, id);
  }
  await app.close();
});

test('at the smallest window the screens lay out without overlap', async () => {
  const app = await signedIn(browser, { lang: 'tr', api, viewport: { width: 900, height: 600 } });
  const { page } = app;
  await page.waitForSelector('#main table');
  const s = await page.evaluate(() => {
    const side = document.querySelector('.side').getBoundingClientRect();
    const main = document.querySelector('.main').getBoundingClientRect();
    const sideEl = document.querySelector('.side');
    const de = document.documentElement;
    return { sideRight: side.right, mainLeft: main.left, mainRight: main.right, sideW: side.width,
      sideScrolls: sideEl.scrollHeight > sideEl.clientHeight && getComputedStyle(sideEl).overflowY === 'auto',
      docScroll: de.scrollHeight > de.clientHeight || de.scrollWidth > de.clientWidth };
  });
  assert.equal(s.sideW, 240);
  assert.ok(s.sideRight <= s.mainLeft, 'sidebar and main side by side');
  assert.ok(s.mainRight <= 900);
  assert.equal(s.sideScrolls, false, 'sign out is in view without scrolling');
  assert.equal(s.docScroll, false, 'the window itself never scrolls');
  // A sidebar taller than the window still scrolls by itself.
  await page.$eval('.side .sp', (e) => { e.style.minHeight = '400px'; });
  assert.equal(await page.$eval('.side', (e) => e.scrollHeight > e.clientHeight && getComputedStyle(e).overflowY === 'auto'), true);
  // Scrolling the sidebar leaves the main area where it was.
  await page.$eval('.main', (m) => { m.scrollTop = 40; });
  await page.$eval('.side', (m) => { m.scrollTop = 200; });
  assert.equal(await page.$eval('.main', (m) => m.scrollTop), 40);
  await shot(page, 'shell-900x600');
  await page.click('[data-a=logout]');
  await page.waitForSelector('#f-login');
  const a = await page.evaluate(() => {
    const b = document.querySelector('.auth-brand').getBoundingClientRect();
    const f = document.querySelector('.auth-box').getBoundingClientRect();
    const l = document.querySelector('.auth-lang').getBoundingClientRect();
    const de = document.documentElement;
    return { brandRight: b.right, brandW: b.width, boxLeft: f.left, boxRight: f.right, langBottom: l.bottom, boxTop: f.top,
      hScroll: de.scrollWidth > de.clientWidth };
  });
  assert.ok(a.brandW >= 380);
  assert.ok(a.brandRight <= a.boxLeft);
  assert.ok(a.boxRight <= 900);
  assert.ok(a.langBottom <= a.boxTop, 'the picker sits above the form');
  assert.equal(a.hScroll, false);
  await shot(page, 'login-900x600');
  await app.close();
});

test('keyboard: visible focus ring, the picker works from the keyboard, reduced motion stops the menu animation', async () => {
  const app = await openApp(browser, { lang: 'en', reducedMotion: 'reduce' });
  const { page } = app;
  await page.focus('.lang-btn');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'lang-btn');
  assert.notEqual(await css(page, '.lang-btn', 'boxShadow'), 'none');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('.lang-menu'), true);
  assert.equal(await css(page, '.lang-menu', 'animationName'), 'none');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.langSet), 'en');
  // The page is in English already, so the language alone cannot tell the choice is done: the view
  // it redraws afterwards would take the focus the next steps give.
  const before = await page.$('.auth-box h1');
  await page.keyboard.press('Enter');
  await page.waitForFunction((old) => !old.isConnected && document.documentElement.lang === 'en' &&
    document.querySelector('.auth-box h1'), before);
  // A link on the form reached by Tab shows an outline.
  await page.focus('[data-a=forgot]');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  assert.notEqual(await css(page, '[data-a=forgot]', 'outlineStyle'), 'none');
  await app.close();

  const moving = await openApp(browser, { lang: 'en' });
  await moving.page.click('.lang-btn');
  assert.equal(await css(moving.page, '.lang-menu', 'animationName'), 'pop');
  await moving.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
  assert.equal(await css(moving.page, '.lang-btn .chev', 'transform'), 'matrix(-1, 0, 0, -1, 0, 0)');
  await moving.close();
});

test('screenshots of the sign-in screens and the shell in both schemes', async () => {
  for (const scheme of ['light', 'dark']) {
    const app = await openApp(browser, { lang: 'tr', colorScheme: scheme, api: { ...api, 'POST auth/login': { two_factor: true, challenge: 'c', email: 'd***@example.com' } } });
    const { page } = app;
    await shot(page, `login-${scheme}`);
    await page.click('.lang-btn');
    await shot(page, `login-menu-${scheme}`);
    await page.click('[data-a=to-register]');
    await shot(page, `register-${scheme}`);
    await page.click('[data-a=to-login]');
    await page.fill('input[name=login]', 'deniz');
    await page.fill('input[name=password]', 'x');
    await page.click('#f-login button');
    await page.waitForSelector('#f-verify');
    await shot(page, `verify-${scheme}`);
    await app.close();
    const s = await signedIn(browser, { lang: 'en', colorScheme: scheme, api });
    await s.page.waitForSelector('#main table');
    assert.equal(await s.page.getAttribute('img.logo', 'src'),
      scheme === 'dark' ? 'assets/zelvano-white-logo.png' : 'assets/zelvano-black-logo.png');
    await s.page.evaluate(() => toast('Kaydedildi'));
    await shot(s.page, `shell-${scheme}`);
    await s.close();
  }
});
