// The channel the Windows window gives the bridge script (src/core/page/tagged_channel.js), in Chromium
// on a fake `window.chrome.webview` port: what each call posts, how the host's tagged answers settle the
// right call whatever their order, and what it ignores.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, ROOT, ORIGIN } from './harness.mjs';

const script = (name) => readFileSync(join(ROOT, 'src/core/page', name), 'utf8').trimEnd();

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// Our page with the bridge on the tagged channel over a fake port (or none), as the host injects them.
async function openPage({ withPort = true } = {}) {
  const ctx = await browser.newContext();
  await ctx.route('**/*', (route) => route.fulfill({
    status: 200, headers: { 'Content-Type': 'text/html' }, body: '<!doctype html><body></body>'
  }));
  await ctx.addInitScript(`
    window.posted = [];
    window.listeners = [];
    ${withPort ? `window.chrome = { webview: {
      postMessage: function (m) { window.posted.push(m); },
      addEventListener: function (type, f) { if (type === 'message') window.listeners.push(f); }
    } };` : ''}
    // The host's answer arrives as a message event whose data is the parsed JSON.
    window.answer = function (data) { window.listeners.forEach(function (f) { f({ data: data }); }); };
    ${script('bridge.js')}(${script('tagged_channel.js')}(window.chrome && window.chrome.webview),
                            { origin: 'https://zelvano.com', host: 'zelvano.com' }, 'run-key');
  `);
  const page = await ctx.newPage();
  await page.goto(ORIGIN + '/index.html');
  return { page, close: () => ctx.close() };
}

test('each call is posted once with its own number, and answers settle their own call in any order', async () => {
  const { page, close } = await openPage();
  const out = await page.evaluate(async () => {
    const settled = [];
    const calls = ['a', 'b', 'c'].map((cmd) => window.__HOST__.core.invoke(cmd, { n: cmd })
      .then((v) => settled.push([cmd, 'ok', v]), (e) => settled.push([cmd, 'error', e])));
    const posted = window.posted.map((m) => JSON.parse(m));
    // Answers out of order; one for a number nobody waits for; malformed ones.
    window.answer({ id: posted[2].id, envelope: '{"ok":"C"}' });
    window.answer({ id: 999, envelope: '{"ok":"stray"}' });
    window.answer({ id: String(posted[0].id), envelope: '{"ok":"wrong type"}' });
    window.answer({ id: posted[0].id, envelope: { ok: 'not text' } });
    window.answer(null);
    window.answer({ id: posted[0].id, envelope: '{"error":{"code":"API","status":422}}' });
    window.answer({ id: posted[1].id, envelope: '{"ok":null}' });
    // A second answer for a settled call changes nothing.
    window.answer({ id: posted[2].id, envelope: '{"ok":"again"}' });
    await Promise.all(calls);
    return { posted, raw: window.posted, settled };
  });
  assert.equal(out.raw.length, 3);
  for (const m of out.raw) assert.equal(typeof m, 'string');  // a text, so the host reads it with TryGetWebMessageAsString
  const ids = out.posted.map((p) => p.id);
  assert.equal(new Set(ids).size, 3);
  assert.deepEqual(out.posted.map((p) => JSON.parse(p.message)), ['a', 'b', 'c'].map((cmd) =>
    ({ cmd, args: { n: cmd }, key: 'run-key', frames: 0 })));
  assert.deepEqual(out.settled, [
    ['c', 'ok', 'C'], ['a', 'error', { code: 'API', status: 422 }], ['b', 'ok', null]]);
  await close();
});

test('without the port every call rejects with a text and nothing hangs', async () => {
  const { page, close } = await openPage({ withPort: false });
  const out = await page.evaluate(() => window.__HOST__.core.invoke('get_lang').then(
    (v) => ({ resolved: v }), (e) => ({ rejected: e })));
  assert.deepEqual(out, { rejected: 'the host channel is not available' });
  await close();
});
