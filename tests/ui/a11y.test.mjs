// Every screen under the accessibility engine in light and dark, with the seed accounts' records;
// screenshots of each at the default and the smallest window for people to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openApp, signedIn, shot, apiError } from './harness.mjs';
import { demoApi, demoScreens, DEMO_USER, NEW_USER } from './demo.mjs';
import { axeProblems, contrast, luminance, parseColor, over } from './axe.mjs';
import pngjs from 'pngjs';

const { PNG } = pngjs;

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const SIZES = [[1180, 780], [900, 600]];
const SCHEMES = ['light', 'dark'];

const loaded = (page) => page.waitForFunction(() => {
  const m = document.getElementById('main');
  return m && !m.querySelector(':scope > p.muted:only-child') && m.textContent !== '';
});

// Draws the current screen again so that the logo follows the scheme, as a redraw in the app would.
async function redraw(page) {
  await page.evaluate(() => { if (state.user) go(state.page, state.arg); else render(); });
  if (await page.evaluate(() => !!state.user)) await loaded(page);
}

// Runs the engine on the screen as it stands in both schemes (at the default size) and writes its
// screenshots at both sizes; returns the problems found.
async function check(page, name, { shots = true } = {}) {
  const problems = [];
  for (const scheme of SCHEMES) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
    problems.push(...await axeProblems(page, `${name} (${scheme})`));
    if (!shots) continue;
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await shot(page, `${name}-${w}x${h}-${scheme}`);
    }
  }
  await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
  await page.emulateMedia({ colorScheme: 'light' });
  return problems;
}

test('sign-in screens: no finding of any impact in light and dark', async () => {
  const problems = [];
  for (const lang of ['tr', 'en']) {
    const app = await openApp(browser, {
      lang, clock: false,
      session: () => { throw { code: 'SESSION_EXPIRED', status: 401, message: 'x', errors: null }; },
      api: {
        'POST auth/login': () => { throw apiError('Wrong password'); },
        'POST auth/register': { two_factor: true, challenge: 'c1', email: 'd***@example.com' }
      }
    });
    const { page } = app;
    const shots = lang === 'tr';
    problems.push(...await check(page, `login-notice-${lang}`, { shots }));
    await page.fill('input[name=login]', 'demo');
    await page.fill('input[name=password]', 'x');
    await page.click('#f-login button');
    await page.waitForFunction(() => document.getElementById('err').textContent !== '');
    problems.push(...await check(page, `login-error-${lang}`, { shots }));
    await page.click('.lang-btn');
    problems.push(...await check(page, `login-menu-${lang}`, { shots }));
    await page.click('[data-a=to-register]');
    problems.push(...await check(page, `register-${lang}`, { shots }));
    await page.fill('input[name=username]', 'yeni_biri');
    await page.fill('input[name=email]', 'yeni@example.com');
    await page.fill('input[name=password]', 'secret1');
    await page.click('#f-register button');
    await page.waitForSelector('#f-verify');
    problems.push(...await check(page, `verify-${lang}`, { shots }));
    await app.close();
  }
  assert.deepEqual(problems, []);
});

test('every page with the demo customer and with a new customer: no finding of any impact', async () => {
  const problems = [];
  for (const [who, user] of [['demo', DEMO_USER], ['yeni', NEW_USER]]) {
    const app = await signedIn(browser, { lang: who === 'demo' ? 'tr' : 'en', clock: false, session: { user }, api: demoApi(who) });
    const { page } = app;
    await loaded(page);
    for (const [id, arg] of demoScreens(who)) {
      await page.evaluate(([p, a]) => go(p, a), [id, arg]);
      await loaded(page);
      await redraw(page);
      problems.push(...await check(page, `${who}-${id}${arg ? '-' + arg : ''}`));
    }
    await app.close();
  }
  assert.deepEqual(problems, []);
});

test('messages and error states: toasts, the sidebar menu, a refused buy field', async () => {
  const problems = [];
  const app = await signedIn(browser, { lang: 'tr', clock: false, session: { user: DEMO_USER },
    api: demoApi('demo') });
  const { page } = app;
  await loaded(page);
  await page.evaluate(() => { toast('Kaydedildi'); clearTimeout(toastTimer); });
  problems.push(...await check(page, 'toast', { shots: false }));
  await page.evaluate(() => { toast('İşlem başarısız', true); clearTimeout(toastTimer); });
  problems.push(...await check(page, 'toast-bad', { shots: false }));
  await page.click('.side .lang-btn');
  problems.push(...await check(page, 'side-menu', { shots: false }));
  await page.keyboard.press('Escape');
  await page.evaluate(() => go('market'));
  await loaded(page);
  await page.click('form[data-form=buy][data-sub="0"] button');
  await page.waitForFunction(() => document.querySelector('form[data-sub="0"] .field-err').textContent !== '');
  problems.push(...await check(page, 'market-refused', { shots: false }));
  await app.close();
  assert.deepEqual(problems, []);
});

// The error card and every dialog of the app, in both languages and both schemes, with screenshots.
test('the error card and the dialogs: no finding of any impact, in both languages', async () => {
  const problems = [];
  for (const lang of ['tr', 'en']) {
    const app = await signedIn(browser, { lang, clock: false, session: { user: DEMO_USER },
      api: { ...demoApi('demo'), 'GET invoices': () => { throw apiError(lang === 'tr' ? 'Sunucu hatası' : 'Server error'); } } });
    const { page, host } = app;
    host.confirm = null;
    host.commands.open_url = () => { throw 'could not open: Operation not supported'; };
    await loaded(page);
    await page.evaluate(() => go('invoices'));
    await page.waitForSelector('#main .card.err');
    problems.push(...await check(page, `error-card-${lang}`));
    for (const [name, p, arg, opener] of [
      ['dialog-close-ticket', 'tickets', '501', '[data-a=close-ticket]'],
      ['dialog-mdel', 'webmail', null, '[data-a=mdel]'],
      ['dialog-unlink', 'profile', null, '[data-a=unlink]'],
      ['dialog-open-failed', 'services', null, '[data-open]']
    ]) {
      await page.evaluate(([x, a]) => go(x, a), [p, arg]);
      await loaded(page);
      await page.click('#main ' + opener);
      await page.waitForSelector('dialog[open]');
      problems.push(...await check(page, `${name}-${lang}`));
      await page.keyboard.press('Escape');
      await page.waitForSelector('dialog', { state: 'detached' });
    }
    await app.close();
  }
  assert.deepEqual(problems, []);
});

// The engine cannot judge text over a gradient; here the panel is photographed without its text and
// every text is measured against the lightest pixel behind it (the text is white).
test('the brand panel of the sign-in screen: its texts stand out from the gradient behind them', async () => {
  const app = await openApp(browser, { lang: 'tr', clock: false });
  const { page } = app;
  const found = [];
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    const items = await page.$$eval('.auth-brand h2, .auth-brand p, .auth-brand li, .auth-brand small', (els) => els.map((e) => {
      // The box of the letters themselves, not of the block around them.
      const range = document.createRange();
      range.selectNodeContents(e);
      const r = range.getBoundingClientRect();
      const cs = getComputedStyle(e);
      let o = 1;
      for (let n = e; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
      const size = parseFloat(cs.fontSize), bold = Number(cs.fontWeight) >= 700;
      return { text: e.textContent.slice(0, 30), x: r.x, y: r.y, w: r.width, h: r.height, color: cs.color, o,
        large: size >= 24 || (bold && size >= 18.66) };
    }));
    await page.addStyleTag({ content: '.auth-brand h2, .auth-brand p, .auth-brand li, .auth-brand small { color: transparent !important; } .tick { visibility: hidden; }' });
    const png = PNG.sync.read(await page.screenshot());
    await page.evaluate(() => document.querySelector('style:last-of-type').remove());
    for (const it of items) {
      let worst = null;
      for (let y = Math.floor(it.y); y < Math.ceil(it.y + it.h); y++) {
        for (let x = Math.floor(it.x); x < Math.ceil(it.x + it.w); x++) {
          const i = (y * png.width + x) * 4;
          const px = [png.data[i], png.data[i + 1], png.data[i + 2]];
          if (!worst || luminance(px) > luminance(worst)) worst = px;
        }
      }
      const fg = over([...parseColor(it.color).slice(0, 3), parseColor(it.color)[3] * it.o], worst);
      const ratio = contrast(fg, worst);
      if (ratio < (it.large ? 3 : 4.5)) found.push(`${w}x${h} "${it.text}": ${ratio.toFixed(2)}`);
    }
  }
  await app.close();
  assert.deepEqual(found, []);
});

// What the engine does not measure: the ring of the focused control, the borders of fields and the
// outline of badges, each against the colour around it (3:1).
test('focus rings, field borders and badge outlines stand out in light and dark', async () => {
  const found = [];
  const measure = (page, what) => page.evaluate((kind) => {
    const solid = (c) => { const m = /rgba?\(([^)]+)\)/.exec(c); const p = m[1].split(/[,\s/]+/).filter(Boolean).map(Number); return p.length < 4 || p[3] > 0; };
    const around = (e) => {
      for (let n = e.parentElement; n; n = n.parentElement) {
        const bg = getComputedStyle(n).backgroundColor;
        if (solid(bg)) return bg;
      }
      return getComputedStyle(document.body).backgroundColor;
    };
    const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const name = (e) => e.tagName.toLowerCase() + (e.name ? `[name=${e.name}]` : '') + (e.className ? '.' + String(e.className).split(' ').join('.') : '') +
      (e.dataset.nav ? `[nav=${e.dataset.nav}]` : '') + (e.dataset.a ? `[a=${e.dataset.a}]` : '');
    if (kind === 'focus') {
      const e = document.activeElement;
      if (!e || e === document.body) return [];
      const cs = getComputedStyle(e);
      return [{ what: 'focus ' + name(e), color: cs.outlineStyle === 'none' || parseFloat(cs.outlineWidth) < 2 ? null : cs.outlineColor, around: around(e) }];
    }
    const out = [];
    // A focused field trades its border for the ring, which is judged on its own.
    if (document.activeElement) document.activeElement.blur();
    for (const e of document.querySelectorAll('input:not([disabled]), select, textarea')) {
      if (visible(e)) out.push({ what: 'border ' + name(e), color: getComputedStyle(e).borderTopColor, around: around(e) });
    }
    for (const e of document.querySelectorAll('.badge')) {
      const cs = getComputedStyle(e);
      out.push({ what: 'badge ' + name(e) + ' ' + e.textContent, color: cs.borderTopColor, fill: cs.backgroundColor, around: around(e) });
    }
    return out;
  }, what);
  const judge = (items, label) => {
    for (const it of items) {
      const bg = parseColor(it.around);
      const ratio = Math.max(it.color ? contrast(over(parseColor(it.color), bg), bg) : 0,
        it.fill ? contrast(over(parseColor(it.fill), bg), bg) : 0);
      if (ratio < 3) found.push(`${label}: ${it.what}: ${ratio.toFixed(2)}`);
    }
  };
  for (const scheme of SCHEMES) {
    const out = await openApp(browser, { lang: 'en', clock: false, colorScheme: scheme });
    judge(await measure(out.page, 'fields'), `login ${scheme}`);
    await out.page.click('[data-a=to-register]');
    // Tab through the whole screen and judge each ring.
    for (let i = 0; i < 12; i++) {
      await out.page.keyboard.press('Tab');
      judge(await measure(out.page, 'focus'), `register ${scheme}`);
    }
    await out.close();
    const app = await signedIn(browser, { lang: 'tr', clock: false, colorScheme: scheme, session: { user: DEMO_USER }, api: demoApi('demo') });
    const { page } = app;
    for (const [id, arg] of [['dashboard'], ['services'], ['transfer'], ['tickets'], ['webmail'], ['profile'], ['tickets', '503']]) {
      await page.evaluate(([p, a]) => go(p, a || null), [id, arg]);
      await loaded(page);
      judge(await measure(page, 'fields'), `${id} ${scheme}`);
      if (id === 'services' || id === 'profile') {
        await page.focus('.side [data-nav=dashboard]');
        for (let i = 0; i < 30; i++) {
          await page.keyboard.press('Tab');
          judge(await measure(page, 'focus'), `${id} ${scheme}`);
        }
      }
    }
    await app.close();
  }
  assert.deepEqual([...new Set(found)], []);
});
