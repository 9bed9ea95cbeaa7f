// End-to-end harness: the real app under WebKitWebDriver against the service simulator.
// Runs inside tests/with-session.sh, which provides DISPLAY, a private D-Bus session with an unlocked
// keyring, and throwaway HOME/XDG folders.
import { spawn } from 'node:child_process';
import { randomBytes, createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, Capabilities, WebDriver, until } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const build = process.env.ZELVANO_BUILD_DIR || path.join(root, 'build');
export const artifacts = process.env.ZELVANO_ARTIFACTS || path.join(build, 'artifacts', 'e2e');
export const appBinary = process.env.ZELVANO_APP_BINARY || path.join(build, 'src', 'zelvano-clientarea');
export const appId = 'com.zelvano.clientarea';
export { By };
export const settingsFile = () => path.join(process.env.XDG_CONFIG_HOME, appId, 'settings.json');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

async function readLines(child, count, timeoutMs) {
  let text = '';
  const lines = [];
  return await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out waiting for output:\n' + text)), timeoutMs);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const all = text.split('\n');
      if (all.length > count) {
        clearTimeout(timer);
        lines.push(...all.slice(0, count));
        resolve(lines);
      }
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code} before printing:\n${text}`)));
  });
}

// Simulators that a signal ended (a crash; a stop request is handled and exits 0). Any of them fails
// the test file, even when no test noticed.
const killedSimulators = [];
process.on('exit', () => {
  if (killedSimulators.length) {
    console.error('a simulator was ended by a signal: ' + killedSimulators.join(', '));
    process.exitCode = 1;
  }
});

/** The service simulator with its control API, on a free port. */
export class Simulator {
  static async start({ key = 'zdm_' + randomBytes(20).toString('hex'), port = 0 } = {}) {
    const sim = new Simulator();
    sim.key = key;
    sim.child = spawn(path.join(build, 'tools', 'simulator', 'zelvano-simulator'),
      ['--port', String(port), '--control'], { env: { ...process.env, ZELVANO_API_KEY: key }, stdio: ['ignore', 'pipe', 'pipe'] });
    sim.log = '';
    sim.child.stderr.on('data', (c) => { sim.log += c; });
    const [url, ca] = await readLines(sim.child, 2, 15000);
    sim.url = url.replace(/^url: /, '');
    sim.ca = ca.replace(/^ca: /, '');
    sim.port = Number(new URL(sim.url).port);
    sim.child.stdout.on('data', (c) => { sim.log += c; });
    sim.child.on('exit', (code, signal) => { if (signal) killedSimulators.push(`pid ${sim.child.pid} by ${signal}`); });
    return sim;
  }

  async control(method, pathName, body) {
    // The simulator's certificate comes from its own CA; Node is told to trust it for these calls only.
    const { request } = await import('node:https');
    const ca = fs.readFileSync(this.ca);
    return await new Promise((resolve, reject) => {
      const req = request(this.url + pathName, { method, ca, agent: false, headers: { 'Content-Type': 'application/json' } }, (res) => {
        let data = '';
        res.on('data', (c) => { data += c; });
        res.on('end', () => {
          try { resolve(data ? JSON.parse(data) : null); } catch { resolve(data); }
        });
      });
      req.on('error', reject);
      if (body !== undefined) req.write(JSON.stringify(body));
      req.end();
    });
  }

  reset() { return this.control('POST', '/__control/reset', {}); }
  requests() { return this.control('GET', '/__control/requests'); }
  codes() { return this.control('GET', '/__control/codes'); }
  /** Moves the simulator's clock on, as if `seconds` had passed. */
  advanceClock(seconds) { return this.control('POST', '/__control/clock', { advance_seconds: seconds }); }
  /** Scripts the next matching answers (see the simulator's --help). */
  fault(script) { return this.control('POST', '/__control/fault', script); }

  async stop() {
    if (!this.child) return;
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const done = new Promise((r) => this.child.once('exit', r));
      this.child.kill('SIGTERM');
      await done;
    }
    if (this.child.signalCode !== null) {
      throw new Error(`the simulator was ended by ${this.child.signalCode}:\n${this.log.slice(-2000)}`);
    }
  }
}

/**
 * A stand-in for the desktop's default browser: records every URL handed to it, and beside it the
 * web-engine settings it was started with (a browser may be built on the same engine as the app).
 */
export function installUrlRecorder() {
  const file = path.join(process.env.HOME, 'opened-urls.txt');
  const envFile = path.join(process.env.HOME, 'opened-urls-env.txt');
  fs.writeFileSync(file, '');
  fs.writeFileSync(envFile, '');
  const script = path.join(process.env.HOME, 'record-url.sh');
  fs.writeFileSync(script, `#!/bin/sh\nenv | grep '^WEBKIT_' | tr '\\n' ' ' >> '${envFile}'\necho >> '${envFile}'\n` +
    `printf '%s\\n' "$1" >> '${file}'\n`, { mode: 0o755 });
  const apps = path.join(process.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'zelvano-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n`);
  fs.mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(process.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=zelvano-test-browser.desktop\n' +
    'x-scheme-handler/https=zelvano-test-browser.desktop\nx-scheme-handler/mailto=zelvano-test-browser.desktop\n');
  return {
    file,
    opened: () => fs.readFileSync(file, 'utf8').split('\n').filter(Boolean),
    // One line per URL opened: the WEBKIT_* variables of the program that was started for it.
    environments: () => fs.readFileSync(envFile, 'utf8').split('\n').slice(0, -1),
    async waitFor(predicate, timeoutMs = 10000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const list = this.opened();
        if (predicate(list)) return list;
        if (Date.now() > end) return list;
        await sleep(50);
      }
    },
  };
}

/** The real app under WebKitWebDriver. */
export class App {
  static async start(sim, { env = {}, args = [] } = {}) {
    const app = new App();
    app.port = await freePort();
    app.driverLog = '';
    app.driver = spawn('WebKitWebDriver', [`--port=${app.port}`], {
      env: {
        ...process.env,
        ZELVANO_SERVICE_ORIGIN: sim.url,
        ZELVANO_CA_FILE: sim.ca,
        ZELVANO_API_KEY: sim.key,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    app.driver.stdout.on('data', (c) => { app.driverLog += c; });
    app.driver.stderr.on('data', (c) => { app.driverLog += c; });
    const end = Date.now() + 15000;
    for (;;) {
      const ok = await new Promise((resolve) => {
        http.get(`http://127.0.0.1:${app.port}/status`, { agent: false }, (res) => {
          res.resume();
          resolve(res.statusCode === 200);
        }).on('error', () => resolve(false));
      });
      if (ok) break;
      if (Date.now() > end) throw new Error('WebKitWebDriver did not start:\n' + app.driverLog);
      await sleep(50);
    }
    const caps = {
      'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation', ...args] },
    };
    // Straight to the driver we started: no browser name to match and no driver lookup.
    // No keep-alive: an idle pooled socket would keep the test process alive after the last test.
    const executor = new Executor(new HttpClient(`http://127.0.0.1:${app.port}`, new http.Agent({ keepAlive: false })));
    // A session the app never accepts would hang for ever: give it a deadline.
    let timer;
    const deadline = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the app did not accept the WebDriver session:\n' + app.driverLog)), 30000);
    });
    try {
      app.session = await Promise.race([WebDriver.createSession(executor, new Capabilities(caps)), deadline]);
    } finally {
      clearTimeout(timer);
    }
    await app.session.manage().setTimeouts({ script: 20000 });
    return app;
  }

  /** Runs `fn(...args)` in the page and returns its (awaited) result. */
  async eval(fn, ...args) {
    return await this.session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
         .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: e instanceof Error ? 'Error: ' + e.message : e }));`,
      ...args);
  }

  invoke(cmd, args) {
    return this.eval((c, a) => window.__HOST__.core.invoke(c, a === null ? undefined : a), cmd, args ?? null);
  }

  async waitFor(fn, { timeoutMs = 15000, what = 'condition' } = {}, ...args) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
      last = await this.eval(fn, ...args);
      if (last.ok) return last.ok;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${JSON.stringify(last)}`);
      await sleep(100);
    }
  }

  async screenshot(name) {
    fs.mkdirSync(artifacts, { recursive: true });
    // WebKit's automation takes the picture at the next rendering update, and a page at rest has none
    // (no caret, no animation): keep one invisible pixel changing until the picture is taken.
    await this.eval(() => {
      const d = document.createElement('div');
      d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
      document.body.appendChild(d);
      let n = 0;
      const end = performance.now() + 3000;
      (function tick() {
        d.style.background = n++ % 2 ? '#000' : '#fff';
        if (performance.now() < end) requestAnimationFrame(tick);
        else d.remove();
      })();
    });
    const png = await this.session.takeScreenshot();
    fs.writeFileSync(path.join(artifacts, name + '.png'), Buffer.from(png, 'base64'));
  }

  async stop() {
    try { await this.session?.quit(); } catch { /* the app may be gone already */ }
    const done = new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.once('exit', r)));
    this.driver.kill('SIGTERM');
    await done;
  }
}

// Every process of the machine as /proc shows it: pid, parent, state letter and name (the kernel keeps
// 15 characters of it). One that ends while it is read is left out.
export function processes() {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // "pid (comm) state ppid …"; comm may hold spaces and parentheses, so read after the last ')'.
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const comm = fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim();
      out.push({ pid: Number(entry), ppid: Number(ppid), state, comm });
    } catch { /* gone meanwhile */ }
  }
  return out;
}

export function scriptDigest(file) {
  return "'sha256-" + createHash('sha256').update(fs.readFileSync(path.join(root, 'ui', file))).digest('base64') + "'";
}

/**
 * A TCP relay in front of the simulator, so a test can take the service away (connections refused)
 * and bring it back with its state intact. TLS passes through untouched.
 */
export class Relay {
  static async start(sim) {
    const relay = new Relay();
    relay.sim = sim;
    relay.key = sim.key;
    relay.ca = sim.ca;
    relay.port = await freePort();
    relay.url = `https://127.0.0.1:${relay.port}`;
    relay.sockets = new Set();
    await relay.up();
    return relay;
  }

  up() {
    this.server = net.createServer((client) => {
      const upstream = net.connect(this.sim.port, '127.0.0.1');
      for (const s of [client, upstream]) {
        this.sockets.add(s);
        s.on('close', () => this.sockets.delete(s));
        s.on('error', () => { client.destroy(); upstream.destroy(); });
      }
      client.pipe(upstream);
      upstream.pipe(client);
    });
    return new Promise((resolve) => this.server.listen(this.port, '127.0.0.1', resolve));
  }

  /** Stops listening and cuts every open connection: the service is gone. */
  async down() {
    const closed = new Promise((r) => this.server.close(r));
    for (const s of this.sockets) s.destroy();
    await closed;
  }
}

/** Values of the session keyring entry, through libsecret's command-line tool. */
export async function keyringToken() {
  const { execFile } = await import('node:child_process');
  return await new Promise((resolve) => {
    execFile('secret-tool', ['lookup', 'service', appId, 'account', 'session-token'], (err, stdout) => {
      resolve(err ? null : stdout);
    });
  });
}

// ---- driving the page like a user -----------------------------------------------------------


Object.assign(App.prototype, {
  async el(css, timeoutMs = 15000) {
    return await this.session.wait(until.elementLocated(By.css(css)), timeoutMs, `no element ${css}`);
  },
  async fill(css, value) {
    const e = await this.el(css);
    await e.clear();
    if (value !== '') await e.sendKeys(value);
  },
  async click(css) {
    const e = await this.el(css);
    await this.session.wait(until.elementIsEnabled(e), 15000);
    await e.click();
  },
  /** Waits until the element's text matches, and returns it. */
  async waitText(css, pattern, timeoutMs = 15000) {
    return await this.waitFor((sel, src, flags) => {
      const e = document.querySelector(sel);
      const t = e ? e.textContent : null;
      return t !== null && new RegExp(src, flags).test(t) ? t : false;
    }, { timeoutMs, what: `${css} to match ${pattern}` }, css, pattern.source, pattern.flags);
  },
  async text(css) {
    return (await this.eval((sel) => { const e = document.querySelector(sel); return e ? e.textContent : null; }, css)).ok;
  },
  /** The page's own text for a key in the language shown. */
  async t(key, params) {
    return (await this.eval((k, p) => T(k, p || undefined), key, params || null)).ok;
  },
  /** Opens a sidebar page and waits until it has replaced the loading text. */
  async nav(page) {
    await this.click(`button.nav[data-nav="${page}"]`);
    await this.waitFor(() => {
      const m = document.getElementById('main');
      return !!m && m.textContent !== T('app-loading');
    }, { what: `page ${page}` });
  },
  async signIn(login, password) {
    await this.fill('#l-login', login);
    await this.fill('#l-password', password);
    await this.click('#f-login button:not([type=button])');
  },
  async waitShell() {
    await this.el('.shell #main');
    await this.waitFor(() => !!document.querySelector('.shell') && document.getElementById('main').textContent !== T('app-loading'), { what: 'the customer area' });
  },
  async toast(pattern) {
    return await this.waitText('#toast', pattern);
  },
});

/** Requests the simulator received, filtered by method and API path (below /api/v1/). */
export async function sent(sim, method, apiPath) {
  const log = await sim.requests();
  return log.requests.filter((r) => r.method === method && r.path === '/api/v1/' + apiPath);
}

/** Waits until the simulator has received `count` such requests, and returns them. */
export async function waitSent(sim, method, apiPath, count, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const list = await sent(sim, method, apiPath);
    if (list.length >= count || Date.now() > end) return list;
    await sleep(100);
  }
}

/**
 * The environment that starts the app in the desktop's light or dark style (GTK's theme, which
 * WebKitGTK's prefers-color-scheme follows).
 */
export function schemeEnv(scheme) {
  return { GTK_THEME: scheme === 'dark' ? 'Adwaita:dark' : 'Adwaita' };
}

/** A first run: no saved language and no session in the keyring, whatever an earlier file left. */
export async function firstRun() {
  fs.rmSync(settingsFile(), { force: true });
  const { execFile } = await import('node:child_process');
  await new Promise((resolve) => {
    execFile('secret-tool', ['clear', 'service', appId, 'account', 'session-token'], () => resolve());
  });
}

/** The app started against `service` and signed in as a customer. */
export async function signedInApp(service, login, password, options) {
  const app = await App.start(service, options);
  try {
    await app.signIn(login, password);
    await app.waitShell();
  } catch (e) {
    await app.stop();
    throw e;
  }
  return app;
}

// A first run with a stand-in URL handler, the simulator, and the app with its page loaded: what a
// suite that watches the window itself starts from. stop() ends the app, then the simulator.
export async function startOnPage() {
  await firstRun();
  const recorder = installUrlRecorder();
  const sim = await Simulator.start();
  const app = await App.start(sim);
  const started = { sim, app, recorder, stop: async () => { await app.stop(); await sim.stop(); } };
  try {
    await app.waitFor(() => document.readyState === 'complete' && !!window.__HOST__, { what: 'the page' });
  } catch (e) {
    await started.stop();
    throw e;
  }
  return started;
}

// startOnPage for the enclosing suite: started before its first test, stopped after its last. The
// object it returns is filled in once the suite starts.
export function onPage() {
  const page = {};
  before(async () => { Object.assign(page, await startOnPage()); });
  after(async () => { await page.stop?.(); });
  return page;
}
