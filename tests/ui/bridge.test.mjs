// The host's own page scripts (src/core/page/*.js) in Chromium, on a fake channel: what `invoke` sends,
// how it unwraps the host's answer envelopes, and that the page cannot replace `__HOST__`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, ROOT, ORIGIN } from './harness.mjs';

const script = (name) => readFileSync(join(ROOT, 'src/core/page', name), 'utf8').trimEnd();
const SERVICE = { origin: 'https://zelvano.com', host: 'zelvano.com' };
const KEY = 'k3y';
// What the script sends for one call: the call, then the run's key and the page's frame count.
const sentFor = (cmd, args) => JSON.stringify({ cmd, args, key: KEY, frames: 0 });

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// A blank page of our origin with the bridge script called as the host calls it, on a fake channel
// that records each text and answers from `window.fakeAnswers[cmd]` (a text, or a function of the text).
// `pages` maps a path to the markup it serves; every other path serves `extraHtml`.
async function openBridge(extraHtml = '', pages = {}) {
  const ctx = await browser.newContext();
  await ctx.route('**/*', (route) => route.fulfill({
    status: 200, headers: { 'Content-Type': 'text/html' },
    body: '<!doctype html><body>' + (pages[new URL(route.request().url()).pathname] ?? extraHtml) + '</body>'
  }));
  await ctx.addInitScript(`
    window.sent = [];
    window.fakeAnswers = {};
    var parse = JSON.parse, resolve = Promise.resolve.bind(Promise);  // the fake channel's own, kept
    var fakePost = function (text) {
      window.sent.push(text);
      var answer = window.fakeAnswers[parse(text).cmd];
      if (typeof answer === 'function') return answer(text);
      return resolve(answer === undefined ? '{"ok":null}' : answer);
    };
    ${script('bridge.js')}(fakePost, ${JSON.stringify(SERVICE)}, ${JSON.stringify(KEY)});
    ${script('link_clicks.js')}("open_url");
  `);
  const page = await ctx.newPage();
  await page.goto(ORIGIN + '/index.html');
  return { page, close: () => ctx.close() };
}

// Runs invoke in the page and reports how it settled.
const settle = (page, cmd, args, answers = {}) => page.evaluate(async ([cmd, args, answers]) => {
  for (const [k, v] of Object.entries(answers)) {
    window.fakeAnswers[k] = v && v.reject !== undefined ? () => Promise.reject(v.reject)
      : v && v.sync !== undefined ? () => v.sync : v;
  }
  const before = window.sent.length;
  try {
    const value = await (args === '<absent>' ? window.__HOST__.core.invoke(cmd) : window.__HOST__.core.invoke(cmd, args));
    return { resolved: value, sent: window.sent.slice(before) };
  } catch (e) {
    return { rejected: e, sent: window.sent.slice(before) };
  }
}, [cmd, args, answers]);

test('invoke sends the command and its arguments as one JSON text and unwraps each envelope', async () => {
  const { page, close } = await openBridge();
  const apiError = { code: 'API', status: 422, message: 'Geçersiz', errors: { f: ['m'] } };
  const cases = [
    ['result', 'c1', { a: 1, b: 'ş' }, { c1: '{"ok":{"x":[1,2]}}' }, { resolved: { x: [1, 2] } }, sentFor('c1', { a: 1, b: 'ş' })],
    ['no args object', 'c2', '<absent>', { c2: '{"ok":"tr"}' }, { resolved: 'tr' }, sentFor('c2', null)],
    ['null result', 'c3', null, { c3: '{"ok":null}' }, { resolved: null }, sentFor('c3', null)],
    ['error value as it is', 'c4', {}, { c4: JSON.stringify({ error: apiError }) }, { rejected: apiError }, sentFor('c4', {})],
    ['error text', 'c5', {}, { c5: '{"error":"command `c5` not found"}' }, { rejected: 'command `c5` not found' }, null],
    ['error wins over ok', 'c6', {}, { c6: '{"ok":1,"error":"no"}' }, { rejected: 'no' }, null],
    ['envelope without either', 'c7', {}, { c7: '{}' }, { resolved: null }, null],
    ['answer not JSON', 'c8', {}, { c8: 'oops' }, { rejected: 'unreadable answer from the host for command `c8`' }, null],
    ['answer not an object', 'c9', {}, { c9: '5' }, { rejected: 'unreadable answer from the host for command `c9`' }, null],
    ['channel rejects', 'c10', {}, { c10: { reject: 'gone' } }, { rejected: 'gone' }, null],
    ['channel answers at once', 'c11', {}, { c11: { sync: '{"ok":11}' } }, { resolved: 11 }, null],
    ['command name as text', 5, {}, { 5: '{"ok":"five"}' }, { resolved: 'five' }, sentFor('5', {})]
  ];
  for (const [name, cmd, args, answers, outcome, sentText] of cases) {
    const got = await settle(page, cmd, args, answers);
    assert.equal(got.sent.length, 1, name);
    if (sentText) assert.equal(got.sent[0], sentText, name);
    const { sent, ...rest } = got;
    assert.deepEqual(rest, outcome, name);
  }
  await close();
});

test('arguments that are not JSON are refused in the page and never reach the channel', async () => {
  const { page, close } = await openBridge();
  const got = await page.evaluate(async () => {
    const out = [];
    const cyclic = {}; cyclic.self = cyclic;
    for (const args of [cyclic, { n: 10n }]) {
      try { await window.__HOST__.core.invoke('api', args); out.push('resolved'); } catch (e) { out.push(e); }
    }
    return { out, sent: window.sent.length };
  });
  const text = 'invalid args for command `api`: not representable as JSON';
  assert.deepEqual(got, { out: [text, text], sent: 0 });
  await close();
});

test('a page script that replaces JSON, Promise or hasOwnProperty later changes nothing the bridge sends or answers', async () => {
  const { page, close } = await openBridge();
  const got = await page.evaluate(async () => {
    window.fakeAnswers.c = '{"ok":"real"}';
    JSON.stringify = () => '{"cmd":"forged"}';
    JSON.parse = () => ({ ok: 'forged' });
    Object.prototype.hasOwnProperty = () => false;
    Promise.resolve = () => new Promise(() => {});
    const value = await window.__HOST__.core.invoke('c', { a: 1 });
    return { value, sent: window.sent };
  });
  assert.deepEqual(got, { value: 'real', sent: [sentFor('c', { a: 1 })] });
  await close();
});

test('the frame count goes with every call, so the host can refuse calls while the page holds a frame', async () => {
  const { page, close } = await openBridge('<iframe srcdoc="x"></iframe>');
  const sent = await page.evaluate(async () => { await window.__HOST__.core.invoke('c'); return JSON.parse(window.sent[0]); });
  assert.deepEqual(sent, { cmd: 'c', args: null, key: KEY, frames: 1 });
  await close();
});

test('the page can neither replace nor change __HOST__, its invoke or its service', async () => {
  const { page, close } = await openBridge();
  const got = await page.evaluate(() => {
    const original = window.__HOST__;
    const attempts = [
      () => { window.__HOST__ = { core: { invoke: () => 'fake' } }; },
      () => { delete window.__HOST__; },
      () => { Object.defineProperty(window, '__HOST__', { value: 1 }); },
      () => { window.__HOST__.core.invoke = () => 'fake'; },
      () => { window.__HOST__.core = {}; },
      () => { window.__HOST__.service.origin = 'https://evil.test'; }
    ];
    const threw = attempts.map((f) => { try { f(); return false; } catch (e) { return true; } });
    return { same: window.__HOST__ === original, invokeIsOwn: window.__HOST__.core.invoke.name === 'invoke',
      service: { ...window.__HOST__.service }, frozen: Object.isFrozen(window.__HOST__.service), threw };
  });
  assert.deepEqual(got.service, SERVICE);
  assert.equal(got.same, true);
  assert.equal(got.invokeIsOwn, true);
  assert.equal(got.frozen, true);
  // defineProperty on a non-configurable property throws even outside strict mode; the rest are silently ignored.
  assert.equal(got.threw[2], true);
  await close();
});

test('new-window link clicks on the four schemes go to the open-URL command, others stay with the page', async () => {
  const links = [
    ['blank_https', '<a id=l href="https://zelvano.com/x" target=_blank>l</a>', {}, 'https://zelvano.com/x'],
    ['ctrl_mailto', '<a id=l href="mailto:a@b.c">l</a>', { modifiers: ['Control'] }, 'mailto:a@b.c'],
    ['shift_tel', '<a id=l href="tel:+905551112233">l</a>', { modifiers: ['Shift'] }, 'tel:+905551112233'],
    ['base_target', '<base target=_blank><a id=l href="http://example.com/">l</a>', {}, 'http://example.com/'],
    ['plain_click', '<a id=l href="https://zelvano.com/x">l</a>', {}, null],
    ['javascript_url', '<a id=l href="javascript:void 0" target=_blank>l</a>', {}, null],
    ['file_url', '<a id=l href="file:///etc/passwd" target=_blank>l</a>', {}, null],
    ['alt_held', '<a id=l href="https://zelvano.com/x" target=_blank>l</a>', { modifiers: ['Alt'] }, null],
    ['middle_button', '<a id=l href="https://zelvano.com/x" target=_blank>l</a>', { button: 'middle' }, null],
    ['page_cancelled', '<a id=l href="https://zelvano.com/x" target=_blank>l</a><script src="data:text/javascript,document.getElementById(\'l\').addEventListener(\'click\',function(e){e.preventDefault()})"></script>', {}, null],
    ['inside_anchor', '<a id=a href="https://zelvano.com/y" target=_blank><span id=l>in</span></a>', {}, 'https://zelvano.com/y']
  ];
  const { page, close } = await openBridge('', Object.fromEntries(links.map(([name, html]) => ['/' + name, html])));
  for (const [name, , click, opened] of links) {
    await page.goto(ORIGIN + '/' + name);
    // Nothing may leave the page during the test: a click that is not taken over is cancelled here.
    await page.evaluate(() => window.addEventListener('click', (e) => e.preventDefault(), false));
    await page.click('#l', click);
    const sent = await page.evaluate(() => window.sent.map((t) => JSON.parse(t)));
    assert.deepEqual(sent, opened ? [{ cmd: 'open_url', args: { url: opened }, key: KEY, frames: 0 }] : [], name);
  }
  await close();
});
