// The services page with 500 licences and 500 purchases: the page's own render (go('services') until
// the finished page is in the document, the host answering at once) against assigning the same
// finished markup with innerHTML once and focusing its heading, as the page does. Both start from an empty #app, with a collected heap, and are
// observed the same way. Prints the ratio of the medians; target <= 1.2.
// Runs ui/ in Debian's Chromium under the policy the host serves, as the UI tests do.
import { chromium } from 'playwright-core';
import { readFileSync, existsSync } from 'node:fs';
import { join, extname } from 'node:path';
import { UI, ORIGIN, SERVICE, policy } from '../../tests/ui/harness.mjs';

const ROUNDS = Number(process.env.ZELVANO_BENCH_ROUNDS || 25);
const WARMUP = 5;
const COUNT = 500;

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json', '.png': 'image/png'
};

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

const browser = await chromium.launch({
  executablePath: process.env.ZELVANO_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--lang=en-US', '--js-flags=--expose-gc']
});
try {
  const ctx = await browser.newContext({ viewport: { width: 1180, height: 780 }, locale: 'en-US' });
  await ctx.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const path = url.pathname === '/' ? '/index.html' : url.pathname;
    const file = join(UI, path);
    if (!file.startsWith(UI + '/') || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
    const headers = { 'Content-Type': TYPES[extname(path)] || 'application/octet-stream' };
    if (extname(path) === '.html') headers['Content-Security-Policy'] = policy();
    return route.fulfill({ status: 200, headers, body: readFileSync(file) });
  });
  // A host that answers in the page itself, at once: the time measured is the page's, not a bridge's.
  await ctx.addInitScript(({ service, count }) => {
    const licences = [];
    const purchases = [];
    for (let i = 1; i <= count; i++) {
      licences.push({
        id: i, domain: 'site-' + i + '.example.com', status: 'active',
        license_key: 'ZV-' + String(i).padStart(4, '0') + '-7F3A-91C2-' + (i * 7919 % 10000),
        expiry_date: i % 3 ? '2032-0' + (1 + i % 9) + '-15' : null
      });
      purchases.push({
        id: i, product_name: 'Product <' + i + '> & "co"', domain: i % 5 ? 'shop-' + i + '.example.org' : '',
        date: '2031-0' + (1 + i % 9) + '-0' + (1 + i % 9),
        download_url: i % 2 ? 'https://zelvano.com/download/' + i + '?t=a&b=' + i : null
      });
    }
    const answers = {
      'GET licenses': (body) => (body && body.limit === 500 ? licences : licences.slice(0, 8)),
      'GET purchases': () => purchases,
      'GET panel/dashboard': () => ({ credits: 0, licenses: count, tickets: [], invoices: [] })
    };
    window.__HOST__ = {
      core: {
        invoke(cmd, args) {
          switch (cmd) {
            case 'get_lang': return Promise.resolve('en');
            case 'set_lang': return Promise.resolve(null);
            case 'session_check': return Promise.resolve({ user: { username: 'deniz', email: 'deniz@example.com' } });
            case 'api': {
              const f = answers[args.method + ' ' + args.path];
              return f ? Promise.resolve(f(args.body)) : Promise.reject({ code: 'API', status: 404, message: 'none', errors: null });
            }
            default: return Promise.reject('unknown command ' + cmd);
          }
        }
      },
      service
    };
  }, { service: SERVICE, count: COUNT });

  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(ORIGIN + '/index.html');
  await page.waitForSelector('.shell');

  const result = await page.evaluate(async ({ rounds, warmup, count }) => {
    const app = document.getElementById('app');
    const finished = () => {
      const main = document.getElementById('main');
      return main && main.firstElementChild && main.firstElementChild.tagName === 'H1';
    };
    // Resolves at the first mutation after which the services page stands finished in the document;
    // with layout, also after the layout of that page is computed.
    const whenFinished = (layout) => new Promise((resolve) => {
      const mo = new MutationObserver(() => {
        if (!finished()) return;
        mo.disconnect();
        if (layout) void document.body.offsetHeight;
        resolve(performance.now());
      });
      mo.observe(app, { childList: true, subtree: true });
    });
    const fresh = () => { app.innerHTML = ''; void document.body.offsetHeight; window.gc(); };

    async function ours(layout) {
      fresh();
      const done = whenFinished(layout);
      const t0 = performance.now();
      go('services');
      return (await done) - t0;
    }
    let markup = '';
    async function once(layout) {
      fresh();
      const done = whenFinished(layout);
      const t0 = performance.now();
      app.innerHTML = markup;
      // The page moves the focus to the new page's heading, which makes the engine lay the page out
      // there and then; the same markup put in by hand gets the same focus, or the two would differ
      // by a layout of the whole page and nothing of the render.
      app.querySelector('#main h1').focus();
      return (await done) - t0;
    }

    await ours(false);
    markup = app.innerHTML;
    const rows = document.querySelectorAll('#main tbody tr').length;
    if (rows !== 2 * count) throw new Error('the services page shows ' + rows + ' rows, expected ' + 2 * count);

    const times = { ours: [], once: [], oursLayout: [], onceLayout: [], build: [] };
    for (let i = 0; i < warmup + rounds; i++) {
      // Alternate which goes first, so neither always follows the other's garbage.
      const pair = i % 2 ? [['once', once, false], ['ours', ours, false]] : [['ours', ours, false], ['once', once, false]];
      for (const [name, fn, layout] of pair) {
        const t = await fn(layout);
        if (i >= warmup) times[name].push(t);
      }
      // Where the page's own time goes: building the markup string, with no document work.
      window.gc();
      const b0 = performance.now();
      await PAGES.services(null);
      if (i >= warmup) times.build.push(performance.now() - b0);
      for (const [name, fn] of [['oursLayout', ours], ['onceLayout', once]]) {
        const t = await fn(true);
        if (i >= warmup) times[name].push(t);
      }
    }
    if (app.innerHTML !== markup) throw new Error('the page rendered differently between runs');
    return { times, bytes: markup.length };
  }, { rounds: ROUNDS, warmup: WARMUP, count: COUNT });

  if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  const t = Object.fromEntries(Object.entries(result.times).map(([k, v]) => [k, median(v)]));
  console.log(`services page, ${COUNT} licences + ${COUNT} purchases (median of ${ROUNDS}, ${(result.bytes / 1024).toFixed(0)} KiB of markup): ` +
    `render ${t.ours.toFixed(1)} ms, innerHTML once ${t.once.toFixed(1)} ms, ratio ${(t.ours / t.once).toFixed(2)} (target <= 1.2)`);
  console.log(`  including layout: render ${t.oursLayout.toFixed(1)} ms, innerHTML once ${t.onceLayout.toFixed(1)} ms, ` +
    `ratio ${(t.oursLayout / t.onceLayout).toFixed(2)}`);
  console.log(`  of the render, building the markup string (PAGES.services): ${t.build.toFixed(1)} ms`);
} finally {
  await browser.close();
}
