// The small helpers every screen relies on, evaluated inside the real page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, openApp, UI, en, tr } from './harness.mjs';

let browser, app;
before(async () => {
  browser = await launch();
  app = await openApp(browser);
});
after(async () => {
  await app.close();
  await browser.close();
});

const run = (fn, ...args) => app.page.evaluate(fn, ...args);
async function inLang(lang, fn, arg) {
  await app.page.evaluate((l) => loadLang(l), lang);
  return app.page.evaluate(fn, arg);
}

test('esc replaces exactly the five characters and nothing else', async () => {
  const r = await run(() => [esc(null), esc(undefined), esc(0), esc(`<a href="x">'&amp;'</a>`), esc('çğ ı\n')]);
  assert.deepEqual(r, ['', '', '0', '&lt;a href=&quot;x&quot;&gt;&#39;&amp;amp;&#39;&lt;/a&gt;', 'çğ ı\n']);
});

test('money formats with two decimals in the current locale', async () => {
  const cases = [null, undefined, '', 0, '12.5', 12345.6, -3, 'abc'];
  const all = (c) => c.map((v) => money(v === '__u' ? undefined : v));
  const arg = cases.map((v) => (v === undefined ? '__u' : v));
  const trOut = await inLang('tr', all, arg);
  const enOut = await inLang('en', all, arg);
  assert.deepEqual(trOut.slice(0, 7), ['0,00', '0,00', '0,00', '0,00', '12,50', '12.345,60', '-3,00']);
  assert.deepEqual(enOut.slice(0, 7), ['0.00', '0.00', '0.00', '0.00', '12.50', '12,345.60', '-3.00']);
  assert.equal(enOut[7], 'NaN');
  await inLang('tr', () => null);
});

test('T looks in the language file, then APP_STRINGS, then gives the key', async () => {
  const r = await inLang('en', () => {
    state.dict['app-copy'] = 'Copy from the file';
    state.dict['cust-empty'] = '';
    const out = [
      T('app-copy'),             // present in both: the language file wins
      T('app-copied'),           // only in APP_STRINGS
      T('no-such-key'),          // nowhere
      T('cust-empty'),           // an empty text is a text
      T('cust-xfer-success', { amount: '5', user: 'ali' }),
      T('auth-verify-code-resent'),                 // placeholder without a parameter stays
      T('cust-nav-overview', { nothing: 'x' }),     // parameter not in the text
      T('a :user and :username', { user: 'U' }),    // plain text matching, no word ends
      T('x :a :b', { a: ':b', b: 'B' }),            // a later parameter sees an earlier inserted value
      T('cust-dash-topup-btn')                       // never escaped
    ];
    delete state.dict['app-copy'];
    return out;
  });
  assert.deepEqual(r, ['Copy from the file', 'Copied', 'no-such-key', '', '5 ₺ was sent to ali.',
    'A new verification code has been successfully sent to :email.', 'Overview', 'a U and Uname', 'x B B',
    'Top Up &rarr;']);
  const trOrder = await inLang('tr', () => T('cust-xfer-success', { amount: '5', user: 'ali' }));
  assert.equal(trOrder, 'ali kullanıcısına 5 ₺ bakiye gönderildi.');
  const unknownLang = await run(() => {
    const saved = state.lang;
    state.lang = 'xx';
    const v = T('app-copied');
    state.lang = saved;
    return v;
  });
  assert.equal(unknownLang, 'app-copied');
});

test('errText takes the first rule that applies', async () => {
  const cases = [
    [{ code: 'NETWORK', message: 'm', errors: { b: ['second'], a: ['first'] } }, 'second\nfirst'],
    [{ errors: { email: 'one text', name: ['x', 'y'] } }, 'one text\nx\ny'],
    [{ code: 'API', message: 'from message', errors: { a: [], b: [] } }, 'from message'],
    [{ code: 'API', message: 'past the blanks', errors: { a: [null], b: ['', null] } }, 'past the blanks'],
    [{ code: 'NETWORK', message: 'm', errors: { a: '', b: null } }, 'Could not reach the server. Check your internet connection.'],
    [{ code: 'API', errors: { a: [''], b: [null] } }, 'Action failed'],
    [{ code: 'API', message: 'm', errors: { a: ['', 'kept'], b: [null] } }, 'kept'],
    [{ code: 'NETWORK', message: 'timeout', errors: null }, 'Could not reach the server. Check your internet connection.'],
    ['Not allowed to open url ftp://x', 'Not allowed to open url ftp://x'],
    [{ code: 'API', message: '' }, 'Action failed'],
    ['', 'Action failed'],
    [null, 'Action failed'],
    [42, 'Action failed']
  ];
  const out = await inLang('en', (cs) => cs.map((c) => errText(c[0])), cases);
  assert.deepEqual(out, cases.map((c) => c[1]));
  const err = await run(() => errText(new TypeError('boom')));
  assert.equal(err, 'boom');
  await inLang('tr', () => null);
});

test('ticketBadge matches the status as given', async () => {
  const out = await inLang('en', () => [0, 1, 2, 3, '3', '0', 5, NaN, null, undefined, '03']
    .map((s) => { const d = document.createElement('div'); d.innerHTML = ticketBadge(s); const b = d.firstChild; return b.className + '|' + b.textContent; }));
  assert.deepEqual(out, ['badge ok|Open', 'badge|Staff Replied', 'badge w|Awaiting Reply', 'badge bad|Closed',
    'badge bad|Closed', 'badge ok|Open', 'badge|No records', 'badge|No records', 'badge|No records',
    'badge|No records', 'badge|No records']);
  await inLang('tr', () => null);
});

test('table and head escape their texts; empty tables say so', async () => {
  const r = await inLang('en', () => [
    table(['A'], []),
    table(['A'], [], ''),
    table(['A'], [], 'Nothing <here>'),
    table(['<b>', 'B'], [['<i>x</i>', '1'], ['y']]),
    head('T<1>'),
    head('T', 'S&')
  ]);
  assert.deepEqual(r.slice(0, 3), ['<p class="muted">No records</p>', '<p class="muted">No records</p>',
    '<p class="muted">Nothing &lt;here&gt;</p>']);
  assert.equal(r[3], '<table><thead><tr><th>&lt;b&gt;</th><th>B</th></tr></thead><tbody>' +
    '<tr><td><i>x</i></td><td>1</td></tr><tr><td>y</td></tr></tbody></table>');
  assert.deepEqual(r.slice(4), ['<h1>T&lt;1&gt;</h1>', '<h1>T</h1><p class="sub">S&amp;</p>']);
  await inLang('tr', () => null);
});

test('star gives the Turkish flag points exactly', async () => {
  assert.equal(await run(() => star(16.4, 10, 2.5, 1)),
    '16.40,7.50 16.99,9.19 18.78,9.23 17.35,10.31 17.87,12.02 16.40,11.00 14.93,12.02 15.45,10.31 14.02,9.23 15.81,9.19');
});

test('language files and APP_STRINGS carry the same keys in the same order in both languages', async () => {
  assert.deepEqual(Object.keys(tr), Object.keys(en));
  assert.ok(Object.keys(en).every((k) => /^(auth|cust)-/.test(k)));
  for (const f of ['tr.json', 'en.json']) {
    const text = readFileSync(join(UI, 'i18n', f), 'utf8');
    assert.equal(text, JSON.stringify(JSON.parse(text), null, 4) + '\n', f + ' uses four-space indentation');
  }
  const app = await run(() => [Object.keys(APP_STRINGS.tr), Object.keys(APP_STRINGS.en)]);
  assert.deepEqual(app[0], app[1]);
  assert.ok(app[0].every((k) => k.startsWith('app-')));
  assert.ok(app[0].every((k) => !(k in en)), 'no key in both tables');
  assert.equal(en['cust-dash-topup-btn'], 'Top Up &rarr;');
  for (const d of [await run(() => APP_STRINGS.tr), await run(() => APP_STRINGS.en)]) {
    assert.ok(d['app-loading'].endsWith('\u2026') && !d['app-loading'].endsWith('...'));
  }
});

test('every key the code looks up has a text in both languages', async () => {
  const src = readFileSync(join(UI, 'app.js'), 'utf8');
  const keys = new Set([...src.matchAll(/'((?:app|auth|cust)-[a-z0-9-]+)'/g)].map((m) => m[1]));
  assert.ok(keys.size > 150, 'the scan found the keys');
  const appStrings = await run(() => APP_STRINGS);
  for (const k of keys) {
    for (const [lang, dict] of [['tr', tr], ['en', en]]) {
      const text = k.startsWith('app-') ? appStrings[lang][k] : dict[k];
      assert.equal(typeof text, 'string', `${k} has a ${lang} text`);
      assert.notEqual(text, '', `${k} is not empty in ${lang}`);
    }
  }
});
