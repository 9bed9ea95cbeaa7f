// The Windows program's journeys, one customer's session after another in one prefix: the page and its
// policy, the language, both sign-ins, the overview, a purchase, a top-up paid in the desktop's browser,
// links and navigations, frames at the bridge, a crashed renderer and a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { scriptDigest, sent, waitSent } from '../e2e/harness.mjs';
import { Browser, Prefix, Simulator, WinApp, pageOrigin } from './harness.mjs';

const credential = 'session-token.com.zelvano.clientarea';
const T = (page, key) => page.evaluate((k) => window.T(k), key);

async function waitShell(page) {
  await page.waitForFunction(() => !!document.querySelector('.shell #main') &&
    document.getElementById('main').textContent !== window.T('app-loading'), null, { timeout: 20000 });
}

async function nav(page, name) {
  await page.click(`button.nav[data-nav="${name}"]`);
  await page.waitForFunction((n) => document.querySelector('.nav.on')?.getAttribute('data-nav') === n &&
    document.getElementById('main').textContent !== window.T('app-loading'), name, { timeout: 15000 });
}

async function signIn(page, login, password) {
  await page.fill('#l-login', login);
  await page.fill('#l-password', password);
  await page.click('#f-login button:not([type=button])');
}

async function credentialPresent(prefix) {
  try {
    await prefix.probe('cred-present', credential);
    return true;
  } catch {
    return false;
  }
}

describe('the Windows program through the WebView2 stand-in', () => {
  let sim, browser, prefix, app;
  const page = () => app.page;

  before(async () => {
    [sim, browser] = await Promise.all([Simulator.start(), Browser.start()]);
    prefix = await Prefix.make(sim.ca);
    app = await WinApp.start(prefix, browser, sim);
  });
  after(async () => {
    try { await app?.close(); } finally {
      await prefix?.remove();
      await browser?.stop();
      await sim?.stop();
    }
  });

  it('serves the page from the private origin with the policy and both script digests', async () => {
    assert.equal(page().url(), pageOrigin + '/index.html');
    const got = await page().evaluate(async () => {
      const r = await fetch('index.html');
      const missing = await fetch('nope.html');
      return { csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type'), missing: missing.status };
    });
    assert.equal(got.csp,
      "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self' " +
      scriptDigest('app.js') + ' ' + scriptDigest('strings.js') + "; frame-src 'none'");
    assert.equal(got.type, 'text/html');
    assert.equal(got.missing, 404);
  });

  it('blocks an inline script by the policy', async () => {
    const ran = await page().evaluate(() => new Promise((resolve) => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      setTimeout(() => resolve(window.__inlineRan === true), 300);
    }));
    assert.equal(ran, false);
  });

  it('switches the language on the sign-in page and saves it', async () => {
    assert.equal(await page().evaluate(() => document.documentElement.lang), 'tr');
    await page().click('.auth [data-lang-toggle]');
    await page().click('.auth [data-lang-set="en"]');
    await page().waitForFunction(() => document.documentElement.lang === 'en');
    // The page shows the language first and saves it through the host meanwhile.
    const saved = () => (fs.existsSync(prefix.settingsFile) ? fs.readFileSync(prefix.settingsFile, 'utf8') : null);
    for (const end = Date.now() + 5000; saved() !== '{"lang":"en"}' && Date.now() < end;) await sleep(50);
    assert.equal(saved(), '{"lang":"en"}');
  });

  it('signs in without a second factor and shows the overview with the service\'s data', async () => {
    await signIn(page(), 'demo', 'demo1234');
    await waitShell(page());
    assert.equal(await page().$('#main .card.err'), null);
    const balance = await page().textContent('#main .card.stat b');
    assert.match(balance, /\d/);
    assert.match(await page().textContent('[data-a="logout"]'), /demo/);
    assert.ok((await sent(sim, 'GET', 'panel/dashboard')).length >= 1);
    assert.equal(await credentialPresent(prefix), true, 'the session is in the Credential Manager');
  });

  it('changes page and buys a subdomain package', async () => {
    await nav(page(), 'market');
    assert.ok((await page().textContent('#main h1')).length > 0);
    await page().fill('#main form[data-form="buy"][data-id="1"] input', 'kampanya');
    await page().click('#main form[data-form="buy"][data-id="1"] button');
    const buys = (await waitSent(sim, 'POST', 'purchases/buy', 1)).map((r) => JSON.parse(r.body));
    assert.deepEqual(buys, [{ subdomain: 'kampanya', urun_id: 1 }]);
    await nav(page(), 'services');
    assert.match(await page().textContent('#main'), /kampanya\./);
  });

  it('hands the top-up page to the desktop and follows the payment while the page polls', async () => {
    await nav(page(), 'credits');
    const before = await page().textContent('#main .grid');
    await page().fill('#main form[data-form="paytr"] input[name="amount"]', '200');
    await page().click('#main form[data-form="paytr"] button');
    const opened = await prefix.waitOpened((l) => l.length > 0);
    assert.equal(opened.length, 1, JSON.stringify(opened));
    assert.match(opened[0], /^https:\/\/localhost:\d+\/paytr\/\d+$/);
    assert.equal(page().url(), pageOrigin + '/index.html');
    const wait = await T(page(), 'app-pay-wait');
    await page().waitForFunction((w) => document.getElementById('payinfo')?.textContent.includes(w), wait);
    await sim.control('POST', `/__control/pay/${opened[0].split('/').at(-1)}`, {});
    const paid = await T(page(), 'app-paid');
    await page().waitForFunction((p) => document.getElementById('toast')?.textContent.includes(p), paid, { timeout: 12000 });
    await page().waitForFunction((old) => document.querySelector('#main .grid')?.textContent !== old, before, { timeout: 8000 });
  });

  it('hands a Ctrl-clicked link to the desktop and stays on the page', async () => {
    const before = prefix.opened().length;
    await page().evaluate(() => {
      const a = document.createElement('a');
      a.id = 'ext-link';
      a.href = 'https://example.org/ctrl?q=1';
      a.textContent = 'out';
      a.style.cssText = 'position:fixed;top:10px;left:10px;z-index:99999;padding:8px;background:#fff';
      document.body.appendChild(a);
    });
    await page().click('#ext-link', { modifiers: ['Control'] });
    const opened = await prefix.waitOpened((l) => l.length > before);
    assert.deepEqual(opened.slice(before), ['https://example.org/ctrl?q=1']);
    await sleep(300);
    assert.equal(page().url(), pageOrigin + '/index.html');
    const shown = app.pw.contexts().flatMap((c) => c.pages()).map((p) => p.url()).filter((u) => u !== 'about:blank');
    assert.deepEqual(shown, [pageOrigin + '/index.html'], 'no second window');
    // A plain click leaves the link to the engine: the control's navigation, started by the user, is
    // cancelled and the address handed on.
    await page().click('#ext-link');
    const plain = await prefix.waitOpened((l) => l.length > before + 1);
    assert.deepEqual(plain.slice(before), ['https://example.org/ctrl?q=1', 'https://example.org/ctrl?q=1']);
    await sleep(300);
    assert.equal(page().url(), pageOrigin + '/index.html');
    assert.ok(await page().evaluate(() => !!document.querySelector('.shell')), 'the same document');
    await page().evaluate(() => document.getElementById('ext-link').remove());
  });

  it('refuses the bridge to a frame, and to the page while it holds one', async () => {
    const got = await page().evaluate(async () => {
      const f = document.createElement('iframe');
      document.body.appendChild(f);
      await new Promise((r) => setTimeout(r, 300));
      const results = {};
      // The frame's own channel: no answer reaches it, nor the page.
      const port = f.contentWindow.chrome && f.contentWindow.chrome.webview;
      results.frame_port = !!port;
      if (port) {
        const answers = [];
        port.addEventListener('message', (e) => answers.push(e.data));
        window.chrome.webview.addEventListener('message', (e) => { if (e.data && e.data.id === 9999) answers.push(e.data); });
        port.postMessage(JSON.stringify({ id: 9999, message: JSON.stringify({ cmd: 'api', args: { method: 'GET', path: 'announcements' }, key: 'x', frames: 0 }) }));
        await new Promise((r) => setTimeout(r, 800));
        results.frame_answers = answers;
      }
      try {
        results.top_with_frame = { ok: await window.__HOST__.core.invoke('get_lang') };
      } catch (e) {
        results.top_with_frame = { error: e };
      }
      f.remove();
      results.top_after = { ok: await window.__HOST__.core.invoke('get_lang') };
      return results;
    });
    assert.equal(got.frame_port, true, 'the frame has the control\'s channel, as in WebView2');
    assert.deepEqual(got.frame_answers, []);
    assert.deepEqual(got.top_with_frame, { error: 'not allowed while the page holds a frame' });
    assert.deepEqual(got.top_after, { ok: 'en' });
    assert.deepEqual(await sent(sim, 'GET', 'announcements'), []);
  });

  it('loads the page again after its renderer crashed, the customer still signed in', async () => {
    await page().evaluate(() => { window.__beforeCrash = true; });
    const cdp = await page().context().newCDPSession(page());
    cdp.send('Page.crash').catch(() => {});  // never answered: the renderer is gone
    await sleep(1500);
    await app.attach();
    await waitShell(page());
    assert.equal(await page().evaluate(() => window.__beforeCrash), undefined, 'a new document');
    assert.match(await page().textContent('[data-a="logout"]'), /demo/);
    assert.equal(await page().evaluate(() => document.documentElement.lang), 'en');
    assert.equal(app.child.exitCode, null, 'the program runs on');
  });

  it('keeps the language and the session across a restart', async () => {
    const ended = await app.close();
    assert.deepEqual(ended, { code: 0, signal: null });
    app = await WinApp.start(prefix, browser, sim);
    await waitShell(page());
    assert.equal(await page().evaluate(() => document.documentElement.lang), 'en');
    assert.match(await page().textContent('[data-a="logout"]'), /demo/);
  });

  // A script's navigation while the page has had no click for the engine's activation time (5 s):
  // Playwright's own evaluations count as clicks, so the test waits for that to run out, and evaluates
  // without a gesture. (Within those 5 s the control itself reports a navigation as the user's.)
  it('refuses a script\'s navigation to another origin without handing it on', async () => {
    const before = prefix.opened().length;
    const cdp = await page().context().newCDPSession(page());
    const active = async () => (await cdp.send('Runtime.evaluate',
      { expression: 'navigator.userActivation.isActive', userGesture: false })).result.value;
    for (const end = Date.now() + 8000; await active();) {
      assert.ok(Date.now() < end, 'the page\'s activation did not run out');
      await sleep(250);
    }
    for (const expression of [
      "location.href = 'https://example.org/by-script'",
      "setTimeout(() => { location.href = 'https://example.org/by-timer'; }, 10)",
      "window.open('https://example.org/by-open')",
    ]) {
      await cdp.send('Runtime.evaluate', { expression, userGesture: false });
      await sleep(800);
      assert.equal(page().url(), pageOrigin + '/index.html', expression);
      const same = await cdp.send('Runtime.evaluate',
        { expression: "!!window.__HOST__ && !!document.querySelector('.shell')", userGesture: false });
      assert.equal(same.result.value, true, 'the same document');
    }
    await cdp.detach();
    assert.deepEqual(prefix.opened().slice(before), []);
    const shown = app.pw.contexts().flatMap((c) => c.pages()).map((p) => p.url()).filter((u) => u !== 'about:blank');
    assert.deepEqual(shown, [pageOrigin + '/index.html'], 'no second window');
  });

  it('signs out: the sign-in page, and the session gone from the Credential Manager', async () => {
    await page().click('[data-a="logout"]');
    await page().waitForSelector('#l-login');
    assert.equal(await credentialPresent(prefix), false);
    assert.ok((await sent(sim, 'POST', 'auth/logout')).length >= 1);
  });

  it('signs in with the second factor', async () => {
    await signIn(page(), 'ikiadim@zelvano.test', 'guvenli2fa');
    await page().waitForFunction(() => /ikiadim@zelvano\.test/.test(document.querySelector('.auth-box .sub')?.textContent || ''));
    const codes = (await sim.codes()).codes['ikiadim@zelvano.test'];
    const code = codes.at(-1);
    const wrong = code === '000000' ? '111111' : '000000';
    await page().fill('#v-code', wrong);
    await page().click('#f-verify button:not([type=button])');
    await page().waitForFunction(() => (document.getElementById('err')?.textContent || '').length > 0);
    await page().fill('#v-code', code);
    await page().click('#f-verify button:not([type=button])');
    await waitShell(page());
    assert.match(await page().textContent('[data-a="logout"]'), /ikiadim/);
    assert.deepEqual((await sent(sim, 'POST', 'auth/verify')).map((r) => JSON.parse(r.body).code), [wrong, code]);
  });
});
