// The real window against a page that tries what it should not: frames calling the bridge, navigations
// nobody clicked, the API key in the web engine's processes, and the engine's settings kept from the
// programs the app starts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { before, describe, it } from 'node:test';
import { onPage, processes, sent } from './harness.mjs';

const children = (pid) => processes().filter((p) => p.ppid === pid).map((p) => p.pid);
const comm = (pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
const environ = (pid) => fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);

describe('the window guards the bridge and the navigation', () => {
  let sim, app, recorder;
  const page = onPage();
  before(() => { ({ sim, app, recorder } = page); });

  it('refuses every call from a frame, and from the page while it holds one', async () => {
    const got = await app.eval(async () => {
      const call = JSON.stringify({ cmd: 'api', args: { method: 'GET', path: 'announcements' } });
      const results = {};
      const kinds = {
        blank: (f) => {},
        srcdoc: (f) => { f.srcdoc = '<p>x</p>'; },
        sandboxed_same_origin: (f) => { f.setAttribute('sandbox', 'allow-same-origin allow-scripts'); f.srcdoc = '<p>x</p>'; },
      };
      for (const [name, setUp] of Object.entries(kinds)) {
        const f = document.createElement('iframe');
        setUp(f);
        document.body.appendChild(f);
        await new Promise((r) => setTimeout(r, 300));
        try {
          results[name] = JSON.parse(await f.contentWindow.webkit.messageHandlers.zelvano.postMessage(call));
        } catch (e) {
          results[name] = { threw: String(e) };
        }
        f.remove();
      }
      // A frame of our own page is not loaded at all, so no bridge script of ours runs in it.
      const own = document.createElement('iframe');
      own.src = 'index.html';
      document.body.appendChild(own);
      await new Promise((r) => setTimeout(r, 800));
      let ownHost;
      try { ownHost = own.contentWindow.__HOST__ === undefined ? 'none' : 'present'; } catch (e) { ownHost = 'none'; }
      results.own_page_host = ownHost;
      // While a frame is in the page, even the top window's own invoke is refused.
      try {
        results.top_with_frame = { ok: await window.__HOST__.core.invoke('get_lang') };
      } catch (e) {
        results.top_with_frame = { error: e };
      }
      own.remove();
      results.top_after = { ok: await window.__HOST__.core.invoke('get_lang') };
      return results;
    });
    const r = got.ok;
    assert.ok(r, JSON.stringify(got));
    for (const name of ['blank', 'srcdoc', 'sandboxed_same_origin'])
      assert.deepEqual(r[name], { error: 'not allowed from this frame' }, name + ': ' + JSON.stringify(r[name]));
    assert.equal(r.own_page_host, 'none');
    assert.deepEqual(r.top_with_frame, { error: 'not allowed while the page holds a frame' });
    assert.deepEqual(r.top_after, { ok: 'tr' });
    assert.deepEqual(await sent(sim, 'GET', 'announcements'), []);
  });

  it('cancels navigations away from the app that no click started, without handing them on', async () => {
    const before = recorder.opened().length;
    for (const script of [
      "location.href = 'https://example.org/by-script'",
      "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=https://example.org/by-refresh'; document.head.appendChild(m)",
      "setTimeout(() => window.open('https://example.org/by-timer'), 10)",
      "const f = document.createElement('form'); f.action = 'https://example.org/by-form'; f.method = 'post'; document.body.appendChild(f); f.submit()",
    ]) {
      await app.session.executeScript(script);
      await sleep(700);
      assert.equal(await app.session.getCurrentUrl(), 'zelvano://localhost/index.html', script);
    }
    const opened = (await recorder.waitFor(() => false, 500)).slice(before);
    assert.deepEqual(opened.filter((u) => u.includes('example.org')), []);
    // The page's own code no longer replaces window.open.
    assert.deepEqual(await app.eval(() => typeof window.openUrl === 'function' && window.open !== window.openUrl),
      { ok: true });
  });

  it('keeps the API key out of the web engine\'s processes', async () => {
    const apps = children(app.driver.pid).filter((p) => comm(p).startsWith('zelvano-client'));
    assert.equal(apps.length, 1, 'the app under the driver');
    const engine = children(apps[0]).filter((p) => /^WebKit/.test(comm(p)));
    assert.ok(engine.length >= 2, 'web and network processes: ' + engine.map(comm).join(','));
    // (The app's own /proc environ keeps the block it was started with; what matters is what it passes on.)
    for (const pid of engine) {
      const env = environ(pid);
      assert.equal(env.filter((e) => e.startsWith('ZELVANO_API_KEY=')).length, 0, comm(pid));
      assert.equal(env.filter((e) => e.includes(sim.key)).length, 0, comm(pid));
    }
  });

  it('runs its engine with the DMA-BUF renderer off, and starts the desktop\'s browser without that setting', async () => {
    const apps = children(app.driver.pid).filter((p) => comm(p).startsWith('zelvano-client'));
    assert.equal(apps.length, 1, 'the app under the driver');
    // Set by the app itself: the driver, and so the app, were started without it.
    assert.equal(process.env.WEBKIT_DISABLE_DMABUF_RENDERER, undefined, 'the tests run without WEBKIT_DISABLE_DMABUF_RENDERER set');
    const web = children(apps[0]).filter((p) => comm(p).startsWith('WebKitWebProces'));
    assert.ok(web.length >= 1, 'a web process');
    for (const pid of web) assert.ok(environ(pid).includes('WEBKIT_DISABLE_DMABUF_RENDERER=1'), comm(pid));

    const before = recorder.opened().length;
    const got = await app.eval(() => window.__HOST__.core.invoke('open_url', { url: 'https://example.org/engine-env' }));
    assert.deepEqual(got, { ok: null });
    const opened = await recorder.waitFor((l) => l.slice(before).includes('https://example.org/engine-env'));
    const at = opened.indexOf('https://example.org/engine-env', before);
    assert.ok(at >= 0, 'the browser was started: ' + opened.join(', '));
    assert.doesNotMatch(recorder.environments()[at], /WEBKIT_DISABLE_DMABUF_RENDERER/);
  });
});
