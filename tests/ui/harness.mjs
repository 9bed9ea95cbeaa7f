// Browser harness for the front end: serves ui/ under a private origin with the policy the host
// serves, replaces the host bridge with a scripted fake, and records what the page asks of it.
import { chromium } from 'playwright-core';
import { createHash } from 'node:crypto';
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const UI = join(ROOT, 'ui');
export const ORIGIN = 'https://app.zelvano.test';
export const SERVICE = { origin: 'https://zelvano.com', host: 'zelvano.com' };
export const ARTIFACTS = process.env.ZELVANO_ARTIFACTS
  ? join(process.env.ZELVANO_ARTIFACTS, 'ui') : join(ROOT, 'build', 'artifacts', 'ui');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png'
};

const digest = (file) => "'sha256-" + createHash('sha256').update(readFileSync(join(UI, file))).digest('base64') + "'";

// The policy exactly as the host builds it: the configured text plus both script digests.
export function policy() {
  return "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self' " +
    digest('app.js') + ' ' + digest('strings.js');
}

export const en = JSON.parse(readFileSync(join(UI, 'i18n/en.json'), 'utf8'));
export const tr = JSON.parse(readFileSync(join(UI, 'i18n/tr.json'), 'utf8'));

export async function launch() {
  return chromium.launch({
    executablePath: process.env.ZELVANO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--lang=en-US']
  });
}

// A promise with its resolvers outside, for answers the test releases when it wants.
export function deferred() {
  let res, rej;
  const p = new Promise((a, b) => { res = a; rej = b; });
  return { promise: p, resolve: res, reject: rej };
}

export const apiError = (message, extra = {}) => ({ code: 'API', status: 422, message, errors: null, ...extra });
export const EXPIRED = { code: 'SESSION_EXPIRED', status: 401, message: 'Unauthenticated', errors: null };
export const NETWORK = { code: 'NETWORK', status: 0, message: 'timeout', errors: null };
export const USER = { username: 'deniz', email: 'deniz@example.com' };

/**
 * Opens the app in a fresh context.
 *  lang       answer of get_lang
 *  session    answer of session_check: a value, or a function (may throw an error value)
 *  api        { 'GET path': value | fn(body, args) } scripted service answers
 *  files      { '/path': { status, body } } overrides of served files
 *  colorScheme, viewport, reducedMotion
 *  clock      false to keep real timers; otherwise a fake clock installed at `now`
 *  wait       false to skip waiting for the first render
 */
export async function openApp(browser, opts = {}) {
  const ctx = await browser.newContext({
    viewport: opts.viewport || { width: 1180, height: 780 },
    colorScheme: opts.colorScheme || 'light',
    reducedMotion: opts.reducedMotion || 'no-preference',
    locale: 'en-US'
  });
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  const calls = [];
  const foreign = [];
  const errors = [];
  const dialogs = [];
  const engineDialogs = [];
  const host = {
    calls,
    // Titles of the app's own dialogs, in the order they opened; `confirm` answers them: true
    // presses the action button, false cancel, null leaves the dialog open for the test.
    dialogs,
    confirm: true,
    lang: opts.lang || 'tr',
    session: 'session' in opts ? opts.session : null,
    routes: { ...(opts.api || {}) },
    commands: {},
    // Calls of one command (api calls by "METHOD path").
    of(name) {
      return calls.filter((c) => c.cmd === name || (c.cmd === 'api' && c.args.method + ' ' + c.args.path === name));
    },
    apiCalls() { return calls.filter((c) => c.cmd === 'api').map((c) => c.args.method + ' ' + c.args.path); }
  };

  async function answer(cmd, args) {
    calls.push({ cmd, args: args === undefined ? null : args });
    if (host.commands[cmd]) return host.commands[cmd](args);
    switch (cmd) {
      case 'get_lang': return host.lang;
      case 'set_lang': return null;
      case 'session_check': return typeof host.session === 'function' ? host.session() : host.session;
      case 'logout': return null;
      case 'open_url': {
        if (!/^(https?|mailto|tel):/i.test(String(args && args.url))) throw 'Not allowed to open url ' + args.url;
        return null;
      }
      case 'api': {
        const key = args.method + ' ' + args.path;
        if (!(key in host.routes)) throw { code: 'API', status: 404, message: 'not scripted: ' + key, errors: null };
        const r = host.routes[key];
        return typeof r === 'function' ? r(args.body, args) : r;
      }
      default: throw 'unknown command ' + cmd;
    }
  }

  await ctx.exposeBinding('__dialogOpened', async (_src, title) => {
    dialogs.push(title);
    return host.confirm;
  });
  await ctx.exposeBinding('__fakeInvoke', async (_src, cmd, args) => {
    try {
      const v = await answer(cmd, args);
      return { ok: v === undefined ? null : v };
    } catch (e) {
      return { err: e === undefined ? null : e };
    }
  });
  await ctx.addInitScript((service) => {
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__csp.push(e.violatedDirective + ' ' + e.blockedURI);
    });
    window.__HOST__ = {
      core: {
        invoke(cmd, args) {
          return window.__fakeInvoke(cmd, args).then((r) => ('err' in r ? Promise.reject(r.err) : r.ok));
        }
      },
      service
    };
    // Answers the app's dialogs the way host.confirm says, by pressing their buttons.
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          if (n.nodeName !== 'DIALOG') continue;
          const title = n.querySelector('h2');
          window.__dialogOpened(title ? title.textContent : '').then((yes) => {
            if (yes === null || yes === undefined || !n.open) return;
            n.querySelector(yes ? 'button[value=ok]' : 'button[value=cancel]').click();
          });
        }
      }
    }).observe(document, { childList: true, subtree: true });
  }, SERVICE);

  const files = opts.files || {};
  await ctx.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      foreign.push(url.href);
      return route.abort();
    }
    const path = url.pathname === '/' ? '/index.html' : url.pathname;
    if (files[path]) {
      const f = files[path];
      const headers = { 'Content-Type': f.type || TYPES[extname(path)] || 'application/octet-stream' };
      if (extname(path) === '.html') headers['Content-Security-Policy'] = policy();
      return route.fulfill({ status: f.status || 200, body: f.body || '', headers });
    }
    const file = join(UI, path);
    if (!file.startsWith(UI + '/') || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
    const headers = { 'Content-Type': TYPES[extname(path)] || 'application/octet-stream' };
    if (extname(path) === '.html') headers['Content-Security-Policy'] = policy();
    return route.fulfill({ status: 200, headers, body: readFileSync(file) });
  });

  const page = await ctx.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  // The engine's own dialogs (confirm, alert) must never show: they speak the system's language.
  page.on('dialog', async (d) => {
    engineDialogs.push(d.type() + ': ' + d.message());
    await d.dismiss();
  });
  if (opts.clock !== false) {
    await page.clock.install({ time: opts.now || new Date('2031-05-06T10:00:00') });
  }
  await page.goto(ORIGIN + '/index.html');
  if (opts.wait !== false) await page.waitForSelector('#app > *');
  // From here on time moves only when a test moves it.
  if (opts.clock !== false) await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));

  return {
    page, ctx, host, errors, foreign,
    toast: () => page.evaluate(() => {
      const t = document.getElementById('toast');
      return { text: t.textContent, bad: t.classList.contains('bad'), hidden: t.hidden, cls: t.className };
    }),
    // Everything a test run must never see: script errors, refused policy, requests leaving the origin.
    async close({ allowErrors = false, allowRefused = false } = {}) {
      const csp = allowRefused ? [] : await page.evaluate(() => window.__csp).catch(() => []);
      await ctx.close();
      assert.deepEqual(engineDialogs, [], 'dialogs of the engine');
      assert.deepEqual(foreign, [], 'requests outside the private origin');
      assert.deepEqual(csp, [], 'content security policy violations');
      if (!allowErrors) assert.deepEqual(errors, [], 'uncaught page errors');
    }
  };
}

// Signs in through the boot path: session_check answers the user.
export async function signedIn(browser, opts = {}) {
  const app = await openApp(browser, { session: { user: { ...USER } }, ...opts });
  await app.page.waitForSelector('.shell');
  return app;
}

export function shot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  return page.screenshot({ path: join(ARTIFACTS, name + '.png'), fullPage: false });
}

// Lets pending bridge answers and renders settle while the fake clock stands still.
// (A message-channel turn is not one of the faked timers.)
export async function settle(page, rounds = 3) {
  for (let i = 0; i < rounds; i++) {
    await page.evaluate(() => new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => r();
      c.port2.postMessage(0);
    }));
    await new Promise((r) => setTimeout(r, 10));
  }
}

// Waits for a condition on the test side (the recorded calls), without the page's clock.
export async function until(cond, what = 'condition', ms = 5000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 10));
  }
}
