// Start-up and the three sign-in views.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openApp, settle, deferred, apiError, EXPIRED, NETWORK, USER, SERVICE } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const dashboard = { 'GET panel/dashboard': { credits: 1, licenses: 0, tickets: [], invoices: [] }, 'GET licenses': [] };

test('start-up loads the saved language, saves it back, then checks the session', async (t) => {
  const cases = [
    { name: 'valid session', session: { user: USER }, lang: 'en', shell: true, notice: '' },
    { name: 'no session', session: null, lang: 'tr', shell: false, notice: '' },
    { name: 'expired', session: () => { throw EXPIRED; }, lang: 'en', shell: false,
      notice: 'Your session has ended (your password may have been changed elsewhere). Please sign in again.' },
    { name: 'unreachable', session: () => { throw NETWORK; }, lang: 'tr', shell: false,
      notice: 'Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edin.' },
    { name: 'other error', session: () => { throw apiError('boom', { status: 500 }); }, lang: 'en', shell: false, notice: '' }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const app = await openApp(browser, { session: c.session, lang: c.lang, api: dashboard });
      const { page, host } = app;
      assert.deepEqual(host.calls.slice(0, 3).map((x) => [x.cmd, x.args]),
        [['get_lang', null], ['set_lang', { lang: c.lang }], ['session_check', null]]);
      assert.equal(await page.getAttribute('html', 'lang'), c.lang);
      assert.equal(await page.locator('.shell').count(), c.shell ? 1 : 0);
      if (!c.shell) {
        assert.equal(await page.locator('#f-login').count(), 1);
        const notice = page.locator('.auth-box > div.err');
        assert.equal(await notice.count(), c.notice ? 1 : 0);
        if (c.notice) assert.equal(await notice.textContent(), c.notice);
      }
      await app.close();
    });
  }
});

test('a language file that cannot be loaded leaves an empty window and an error toast', async () => {
  const app = await openApp(browser, { lang: 'tr', files: { '/i18n/tr.json': { status: 500, body: 'x' } }, wait: false });
  await app.page.waitForSelector('#toast:not([hidden])');
  const t = await app.toast();
  assert.equal(t.bad, true);
  assert.match(t.text, /tr\.json/);
  assert.equal(await app.page.locator('#app').innerHTML(), '');
  assert.deepEqual(app.host.calls.map((c) => c.cmd), ['get_lang'], 'nothing saved, no session check');
  assert.deepEqual(app.errors, ['Error: i18n/tr.json: HTTP 500'], 'the one unhandled rejection');
  await app.close({ allowErrors: true });
});

test('the sign-in screen: brand panel, footer year from the clock, host name', async () => {
  const app = await openApp(browser, { lang: 'en', now: new Date('2033-02-01T12:00:00') });
  const { page } = app;
  assert.equal(await page.getAttribute('.auth-brand img', 'src'), 'assets/zelvano-white-logo.png');
  assert.deepEqual(await page.locator('.auth-brand li').allTextContents(),
    ['✓256-Bit SSL', '✓Instant Access', '✓Secure Recovery', '✓24/7 Support']);
  assert.equal(await page.textContent('.auth-brand small'), '© 2033 Zelvano · ' + SERVICE.host);
  assert.equal(await page.locator('.auth-lang .lang.down').count(), 1);
  // Every label names its field.
  for (const view of ['login', 'to-register']) {
    if (view !== 'login') await page.click(`[data-a="${view}"]`);
    const orphans = await page.$$eval('.auth-box label', (ls) => ls.filter((l) => !l.control).length);
    assert.equal(orphans, 0);
  }
  await app.close();
});

test('login sends the one text as both email and username, then shows the shell', async () => {
  const app = await openApp(browser, { lang: 'en', api: { ...dashboard, 'POST auth/login': { user: USER, token: 'secret' } } });
  const { page, host } = app;
  await page.fill('input[name=login]', 'deniz@example.com');
  await page.fill('input[name=password]', 'pw');
  await page.click('#f-login button');
  await page.waitForSelector('.shell');
  assert.deepEqual(host.of('POST auth/login')[0].args.body,
    { email: 'deniz@example.com', username: 'deniz@example.com', password: 'pw' });
  assert.match(await page.textContent('[data-a=logout]'), /Sign Out \(deniz\)$/);
  assert.equal(host.of('GET auth/me').length, 0);
  await app.close();
});

test('a sign-in answer without user asks auth/me once', async () => {
  const app = await openApp(browser, {
    lang: 'en',
    api: { ...dashboard, 'POST auth/login': { token: 't' }, 'GET auth/me': { user: { username: 'me2' } } }
  });
  await app.page.fill('input[name=login]', 'me2');
  await app.page.fill('input[name=password]', 'pw');
  await app.page.click('#f-login button');
  await app.page.waitForSelector('.shell');
  assert.equal(app.host.of('GET auth/me').length, 1);
  assert.equal(app.host.of('GET auth/me')[0].args.body, null);
  assert.match(await app.page.textContent('[data-a=logout]'), /\(me2\)$/);
  await app.close();
});

test('sign-in errors land in the error line and keep the typed values', async (t) => {
  const cases = [
    ['field messages', apiError('m', { status: 401, errors: { email: ['Unknown'], password: ['Wrong password'] } }), 'Unknown\nWrong password'],
    ['network', NETWORK, 'Could not reach the server. Check your internet connection.'],
    ['message', apiError('Too many attempts'), 'Too many attempts'],
    ['nothing', { code: 'API', status: 500 }, 'Action failed']
  ];
  for (const [name, err, text] of cases) {
    await t.test(name, async () => {
      const app = await openApp(browser, { lang: 'en', api: { 'POST auth/login': () => { throw err; } } });
      const { page } = app;
      await page.fill('input[name=login]', 'who');
      await page.fill('input[name=password]', 'pw');
      await page.click('#f-login button');
      await page.waitForFunction(() => document.getElementById('err').textContent !== '');
      assert.equal(await page.textContent('#err'), text);
      assert.equal(await page.inputValue('input[name=login]'), 'who');
      assert.equal(await page.isEnabled('#f-login button'), true);
      assert.equal(await page.textContent('#f-login button'), 'Sign in');
      assert.equal((await app.toast()).hidden, true);
      await app.close();
    });
  }
});

test('registration: the webview refuses bad fields before any request', async (t) => {
  const cases = [
    ['ab', 'secret', false], ['abc', 'secret', true], ['a'.repeat(50), 'secret', true], ['a'.repeat(51), 'secret', false],
    ['ab-c', 'secret', false], ['a_1', 'secret', true], ['abc', '12345', false]
  ];
  for (const [username, password, sent] of cases) {
    await t.test(`${username.length > 10 ? username.length + ' letters' : username} / ${password.length}`, async () => {
      const app = await openApp(browser, { lang: 'en', api: { 'POST auth/register': () => { throw apiError('taken'); } } });
      const { page, host } = app;
      await page.click('[data-a=to-register]');
      await page.fill('input[name=username]', username);
      await page.fill('input[name=email]', 'a@b.co');
      await page.fill('input[name=password]', password);
      await page.click('#f-register button');
      if (sent) await page.waitForFunction(() => document.getElementById('err').textContent === 'taken');
      else await settle(page);
      assert.equal(host.of('POST auth/register').length, sent ? 1 : 0);
      if (sent) {
        assert.deepEqual(host.of('POST auth/register')[0].args.body, { username, email: 'a@b.co', realname: '', password });
      }
      await app.close();
    });
  }
});

test('login view sets no password length; empty fields are refused', async () => {
  const app = await openApp(browser, { lang: 'en', api: { 'POST auth/login': () => { throw apiError('no'); } } });
  const { page, host } = app;
  await page.click('#f-login button');
  await settle(page);
  assert.equal(host.of('POST auth/login').length, 0);
  await page.fill('input[name=login]', 'x');
  await page.fill('input[name=password]', '1');
  await page.click('#f-login button');
  await page.waitForFunction(() => document.getElementById('err').textContent === 'no');
  await app.close();
});

test('two-factor: verify view with the address, resend toast, code accepted', async () => {
  const challenge = { two_factor: true, challenge: 'ch-1', email: 'd***@example.com' };
  const app = await openApp(browser, {
    lang: 'en',
    api: { ...dashboard, 'POST auth/login': challenge, 'POST auth/resend': null, 'POST auth/verify': { user: USER } }
  });
  const { page, host } = app;
  await page.fill('input[name=login]', 'deniz');
  await page.fill('input[name=password]', 'pw');
  await page.click('#f-login button');
  await page.waitForSelector('#f-verify');
  assert.equal(await page.textContent('.auth-box .sub'), 'Code Sent To Email: d***@example.com');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'code');
  assert.equal(await page.getAttribute('input[name=code]', 'maxlength'), '6');
  await page.fill('input[name=code]', '12345');
  await page.click('[data-a=resend]');
  await page.waitForSelector('#toast:not([hidden])');
  assert.deepEqual(await app.toast(), { text: 'A new verification code has been successfully sent to d***@example.com.',
    bad: false, hidden: false, cls: 'toast' });
  assert.deepEqual(host.of('POST auth/resend')[0].args.body, { challenge: 'ch-1' });
  assert.equal(await page.inputValue('input[name=code]'), '12345', 'typed code kept');
  await page.fill('input[name=code]', '123456');
  await page.click('#f-verify button.grow');
  await page.waitForSelector('.shell');
  assert.deepEqual(host.of('POST auth/verify')[0].args.body, { challenge: 'ch-1', code: '123456' });
  await app.close();
});

test('two-factor payload without email shows the line with nothing after it', async () => {
  const app = await openApp(browser, { lang: 'en', api: { 'POST auth/login': { two_factor: 1, challenge: 'c' } } });
  await app.page.fill('input[name=login]', 'x');
  await app.page.fill('input[name=password]', 'y');
  await app.page.click('#f-login button');
  await app.page.waitForSelector('#f-verify');
  assert.equal(await app.page.textContent('.auth-box .sub'), 'Code Sent To Email: ');
  await app.close();
});

test('the notice survives view switches and language changes and clears on sign-in', async () => {
  const app = await openApp(browser, {
    lang: 'tr', session: () => { throw EXPIRED; },
    api: { ...dashboard, 'POST auth/login': { user: USER } }
  });
  const { page } = app;
  const trNotice = 'Oturumunuz sonlandı (şifre başka yerden değişmiş olabilir). Lütfen tekrar giriş yapın.';
  assert.equal(await page.textContent('.auth-box > .err'), trNotice);
  await page.click('[data-a=to-register]');
  assert.equal(await page.locator('.auth-box > .err').count(), 0, 'only on the login view');
  await page.click('[data-a=to-login]');
  assert.equal(await page.textContent('.auth-box > .err'), trNotice);
  await page.click('.lang-btn');
  await page.click('[data-lang-set=en]');
  await page.waitForFunction(() => document.querySelector('.auth-box h1').textContent === 'Welcome back!');
  assert.equal(await page.textContent('.auth-box > .err'), trNotice, 'kept as finished text');
  await page.fill('input[name=login]', 'x');
  await page.fill('input[name=password]', 'y');
  await page.click('#f-login button');
  await page.waitForSelector('.shell');
  await page.click('[data-a=logout]');
  await page.waitForSelector('#f-login');
  assert.equal(await page.locator('.auth-box > .err').count(), 0);
  await app.close();
});

test('SESSION_EXPIRED from a direct sign-in call shows nothing', async () => {
  const app = await openApp(browser, { lang: 'en', api: { 'POST auth/login': () => { throw EXPIRED; } } });
  await app.page.fill('input[name=login]', 'x');
  await app.page.fill('input[name=password]', 'y');
  await app.page.click('#f-login button');
  await app.page.waitForFunction(() => !document.querySelector('#f-login button').disabled);
  assert.equal(await app.page.textContent('#err'), '');
  assert.equal((await app.toast()).hidden, true);
  await app.close();
});

test('a slow sign-in keeps its button locked until it answers', async () => {
  const d = deferred();
  const app = await openApp(browser, { lang: 'en', api: { 'POST auth/login': () => d.promise } });
  const { page } = app;
  await page.fill('input[name=login]', 'x');
  await page.fill('input[name=password]', 'y');
  await page.click('#f-login button');
  await page.waitForFunction(() => document.querySelector('#f-login button').disabled);
  assert.equal(await page.textContent('#f-login button'), '⏳ Loading…');
  d.reject(apiError('nope'));
  await page.waitForFunction(() => !document.querySelector('#f-login button').disabled);
  assert.equal(await page.textContent('#f-login button'), 'Sign in');
  await app.close();
});

test('forgot and site open the service pages; a refused URL says so in the app\'s language', async () => {
  const app = await openApp(browser, { lang: 'en', session: { user: USER }, api: dashboard });
  const { page, host } = app;
  await page.click('[data-a=site]');
  await page.click('[data-a=logout]');
  await page.waitForSelector('#f-login');
  await page.click('[data-a=forgot]');
  await settle(page);
  assert.deepEqual(host.of('open_url').map((c) => c.args), [{ url: SERVICE.origin }, { url: SERVICE.origin + '/sifremi-unuttum' }]);
  assert.equal(page.url(), 'https://app.zelvano.test/index.html', 'the # link was not followed');
  host.commands.open_url = () => { throw 'Not allowed to open url ' + SERVICE.origin; };
  host.confirm = false;
  await page.click('[data-a=forgot]');
  await settle(page);
  assert.deepEqual(host.dialogs, ['The address could not be opened']);
  assert.equal(await page.locator('dialog').count(), 0, 'closed by its cancel button');
  await app.close();
});
