// Smoke tests of the real window: the private origin, its policy, the bridge, link clicks, open-URL.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { before, describe, it } from 'node:test';
import { scriptDigest, settingsFile, onPage } from './harness.mjs';

describe('the real window', () => {
  let sim, app, recorder;
  const page = onPage();
  before(() => { ({ sim, app, recorder } = page); });

  it('shows our page in one window under the product title', async () => {
    assert.equal(await app.session.getCurrentUrl(), 'zelvano://localhost/index.html');
    assert.equal(await app.session.getTitle(), 'Zelvano Clientarea');
    // The window itself, as the X server knows it: one top-level window with the product's title.
    const { execFileSync } = await import('node:child_process');
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    // GTK also names its hidden client-leader window, so count only the windows that are shown.
    const shown = tree.split('\n').filter((l) => l.includes('"Zelvano Clientarea"')).filter((l) => {
      const id = l.trim().split(/\s+/)[0];
      return /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }));
    });
    assert.equal(shown.length, 1, JSON.stringify(shown));
    assert.match(shown[0], /\b1180x780\+/);
    await app.screenshot('window');
  });

  it('keeps the window no smaller than 900 × 600', async () => {
    await app.session.manage().window().setRect({ width: 600, height: 400 });
    const inner = await app.eval(() => [window.innerWidth, window.innerHeight]);
    assert.ok(inner.ok[0] >= 900 && inner.ok[1] >= 600, JSON.stringify(inner));
    await app.session.manage().window().setRect({ width: 1180, height: 780 });
  });

  it('serves index.html with both script digests in the policy, and a 404 outside the table', async () => {
    const got = await app.eval(async () => {
      const page = await fetch('index.html');
      const missing = await fetch('nope.html');
      return { csp: page.headers.get('content-security-policy'), type: page.headers.get('content-type'), missing: missing.status };
    });
    assert.equal(got.ok.csp,
      "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self' " +
      scriptDigest('app.js') + ' ' + scriptDigest('strings.js') + "; frame-src 'none'");
    assert.equal(got.ok.type, 'text/html');
    assert.equal(got.ok.missing, 404);
  });

  it('does not run an inline script added to the page', async () => {
    const got = await app.eval(() => new Promise((resolve) => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      setTimeout(() => resolve(window.__inlineRan === true), 200);
    }));
    assert.deepEqual(got, { ok: false });
  });

  it('round-trips the language and saves settings.json', async () => {
    assert.deepEqual(await app.invoke('set_lang', { lang: 'en' }), { ok: null });
    assert.deepEqual(await app.invoke('get_lang'), { ok: 'en' });
    assert.equal(fs.readFileSync(settingsFile(), 'utf8'), '{"lang":"en"}');
    assert.deepEqual(await app.invoke('set_lang', { lang: 'tr' }), { ok: null });
    assert.equal(fs.readFileSync(settingsFile(), 'utf8'), '{"lang":"tr"}');
    const bad = await app.invoke('set_lang', {});
    assert.match(bad.error, /lang/);
  });

  it('refuses to open an ftp URL', async () => {
    assert.deepEqual(await app.invoke('open_url', { url: 'ftp://zelvano.com/x' }),
      { error: 'Not allowed to open url ftp://zelvano.com/x' });
  });

  it('hands a target="_blank" https link to the desktop and leaves a javascript: one alone', async () => {
    await app.eval(() => {
      window.__prevented = [];
      window.addEventListener('click', (e) => { window.__prevented.push(e.defaultPrevented); });
      for (const [id, href] of [['ext', 'https://example.org/path?q=1'], ['js', 'javascript:void(0)']]) {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        a.target = '_blank';
        a.textContent = id;
        a.style.cssText = 'position:fixed;top:10px;left:' + (id === 'ext' ? 10 : 120) + 'px;z-index:99999';
        document.body.appendChild(a);
      }
    });
    const { By } = await import('selenium-webdriver');
    await app.session.findElement(By.id('ext')).click();
    await app.session.findElement(By.id('js')).click();
    const opened = await recorder.waitFor((l) => l.includes('https://example.org/path?q=1'));
    assert.deepEqual(opened, ['https://example.org/path?q=1']);
    assert.deepEqual(await app.eval(() => window.__prevented), { ok: [true, false] });
    assert.equal(await app.session.getCurrentUrl(), 'zelvano://localhost/index.html');
  });
});
