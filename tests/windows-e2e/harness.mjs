// The Windows program end to end: zelvano-clientarea.exe under Wine, in a throwaway prefix that trusts
// the simulator's CA and records the https addresses handed to the desktop, with the WebView2 loader's
// stand-in beside it (build/windows/standin/WebView2Loader.dll). The stand-in carries the control out
// in a headless Chromium started here, and the test drives the page there through Playwright over the
// DevTools Protocol. Headless: the page is not drawn inside the program's window either way, and a
// headless browser needs no window manager, starts faster and leaves the display to Wine.
// Runs inside tests/with-session.sh (DISPLAY for Wine's windows).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { Simulator, build, root } from '../e2e/harness.mjs';

export { Simulator };
const winBuild = path.join(build, 'windows');
export const appId = 'com.zelvano.clientarea';

// `promise`, or `otherwise` after `ms` (the timer does not outlive the answer).
async function within(promise, ms, otherwise) {
  let timer;
  const late = new Promise((r) => { timer = setTimeout(() => r(otherwise), ms); });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The Windows tree as tests/windows/run.sh builds it; only what this test runs is brought up to date.
function buildWindows() {
  const embed = path.join(build, 'tools', 'embed', 'zelvano-embed');
  if (!fs.existsSync(path.join(winBuild, 'CMakeCache.txt'))) {
    execFileSync('cmake', ['-S', path.join(root, 'src/platform/windows'), '-B', winBuild,
      '--toolchain', path.join(root, 'cmake/mingw-w64-x86_64.cmake'), '-DCMAKE_BUILD_TYPE=Release',
      `-DZELVANO_EMBED_TOOL=${embed}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  execFileSync('cmake', ['--build', winBuild, '-j', String(os.cpus().length), '--target',
    'zelvano-clientarea', 'webview2-standin', 'window_probe'], { stdio: ['ignore', 'ignore', 'inherit'] });
}

/** A Wine prefix with the program, the stand-in beside it, the probe, a trusted CA and a URL recorder. */
export class Prefix {
  static async make(caFile) {
    buildWindows();
    const p = new Prefix();
    p.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvano-winview-'));
    p.env = { ...process.env, WINEPREFIX: path.join(p.dir, 'prefix'), WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
    fs.mkdirSync(p.env.WINEPREFIX);
    // One Wine server for the whole run (see tests/windows/run.sh); should this process be killed, the
    // server still ends 30 s after the prefix's last program.
    p.server = spawn('wineserver', ['-p30'], { env: p.env, stdio: 'ignore' });
    await p.wine('wineboot', ['-i']);
    const drive = path.join(p.env.WINEPREFIX, 'drive_c');
    p.appDir = path.join(drive, 'zelvano');
    fs.mkdirSync(p.appDir, { recursive: true });
    fs.copyFileSync(path.join(winBuild, 'bin', 'zelvano-clientarea.exe'), path.join(p.appDir, 'zelvano-clientarea.exe'));
    fs.copyFileSync(path.join(winBuild, 'standin', 'WebView2Loader.dll'), path.join(p.appDir, 'WebView2Loader.dll'));
    fs.copyFileSync(path.join(winBuild, 'bin', 'window_probe.exe'), path.join(p.appDir, 'window_probe.exe'));
    fs.copyFileSync(caFile, path.join(drive, 'service-ca.pem'));
    p.openedFile = path.join(drive, 'opened.txt');
    fs.writeFileSync(p.openedFile, '');
    await p.wine('wine', ['reg', 'add', 'HKCU\\Software\\Wine\\WineDbg', '/v', 'ShowCrashDialog', '/t', 'REG_DWORD', '/d', '0', '/f']);
    await p.probe('trust-ca', 'C:\\service-ca.pem');
    // The desktop's browser: the probe records every https address the shell is asked to open.
    for (const scheme of ['https', 'http']) {
      await p.wine('wine', ['reg', 'add', `HKLM\\Software\\Classes\\${scheme}\\shell\\open\\command`, '/ve', '/d',
        '"C:\\zelvano\\window_probe.exe" record C:\\opened.txt "%1"', '/f']);
    }
    p.settingsFile = path.join(drive, 'users', os.userInfo().username, 'AppData', 'Roaming', appId, 'settings.json');
    return p;
  }

  // Waits for the process to end, not for its output pipes to close: Wine's helper processes (the
  // service manager, the desktop) inherit them and would hold them open long after.
  async wine(cmd, args) {
    const file = path.join(this.dir, 'out.txt');
    const fd = fs.openSync(file, 'w');
    const child = spawn(cmd, args, { env: this.env, cwd: this.dir, stdio: ['ignore', fd, fd] });
    fs.closeSync(fd);
    const code = await within(new Promise((r) => child.once('exit', (c) => r(c))), 120000, 'timeout');
    const stdout = fs.readFileSync(file, 'utf8');
    if (code !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${code}\n${stdout}`);
    return { stdout };
  }

  async probe(...args) {
    return (await this.wine('wine', [path.join(this.appDir, 'window_probe.exe'), ...args])).stdout.replace(/\r/g, '');
  }

  opened() { return fs.readFileSync(this.openedFile, 'utf8').split('\n').map((l) => l.trim()).filter(Boolean); }

  async waitOpened(predicate, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const list = this.opened();
      if (predicate(list) || Date.now() > end) return list;
      await sleep(100);
    }
  }

  async remove() {
    try { await this.wine('wineserver', ['-k']); } catch { /* already gone */ }
    if (this.server.exitCode === null) await new Promise((r) => this.server.once('exit', r));
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/** Debian's Chromium, headless, on a port of its choosing, with a throwaway profile. */
export class Browser {
  static async start() {
    const b = new Browser();
    b.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvano-chromium-'));
    b.child = spawn('chromium', ['--headless=new', '--no-sandbox', '--remote-debugging-port=0', '--remote-debugging-address=127.0.0.1',
      `--user-data-dir=${b.profile}`, '--no-first-run', '--no-default-browser-check', '--disable-gpu',
      '--disable-features=Translate,MediaRouter,OptimizationHints', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
    b.log = '';
    b.port = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('Chromium printed no DevTools address:\n' + b.log)), 20000);
      b.child.stderr.on('data', (c) => {
        b.log += c;
        const m = /DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//.exec(b.log);
        if (m) { clearTimeout(timer); resolve(Number(m[1])); }
      });
      b.child.on('exit', (code) => reject(new Error(`Chromium ended (${code}):\n${b.log}`)));
    });
    b.child.on('exit', (code, signal) => { if (signal && !b.stopping) killedBrowsers.push(`pid ${b.child.pid} by ${signal}`); });
    b.address = `127.0.0.1:${b.port}`;
    return b;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const done = new Promise((r) => this.child.once('exit', r));
      this.stopping = true;
      // The browser and its helpers (its own process group), which would hold its standard error open
      // and write into the profile after the browser itself has ended.
      process.kill(-this.child.pid, 'SIGTERM');
      await done;
    }
    this.child.stderr.destroy();
    fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// A browser that a signal ended, other than by our stop(), fails the test file even when no test noticed.
const killedBrowsers = [];
process.on('exit', () => {
  if (killedBrowsers.length) {
    console.error('Chromium was ended by a signal: ' + killedBrowsers.join(', '));
    process.exitCode = 1;
  }
});

export const pageOrigin = 'https://zelvano.localhost';

/** zelvano-clientarea.exe with the stand-in, against `sim`, its page in `browser`. */
export class WinApp {
  static async start(prefix, browser, sim) {
    const app = new WinApp();
    app.prefix = prefix;
    app.browser = browser;
    // Its output goes to a file: Wine's helper processes inherit pipes and would keep them open.
    app.outFile = path.join(prefix.dir, `app-${Date.now()}.log`);
    const fd = fs.openSync(app.outFile, 'w');
    app.child = spawn('wine', [path.join(prefix.appDir, 'zelvano-clientarea.exe')], {
      cwd: prefix.appDir,
      env: { ...prefix.env, ZELVANO_SERVICE_ORIGIN: sim.url, ZELVANO_API_KEY: sim.key, ZELVANO_STANDIN_CDP: browser.address, ...(process.env.ZELVANO_STANDIN_TRACE ? { ZELVANO_STANDIN_TRACE: '1' } : {}) },
      stdio: ['ignore', fd, fd],
    });
    fs.closeSync(fd);
    app.exited = new Promise((r) => app.child.once('exit', (code, signal) => r({ code, signal })));
    await app.attach();
    return app;
  }

  /** Playwright over the DevTools Protocol, on the program's page once its first document has loaded. */
  async attach(timeoutMs = 40000) {
    await this.pw?.close().catch(() => {});
    this.pw = await chromium.connectOverCDP(`http://${this.browser.address}`);
    const end = Date.now() + timeoutMs;
    for (;;) {
      const pages = this.pw.contexts().flatMap((c) => c.pages()).filter((p) => p.url().startsWith(pageOrigin + '/'));
      if (pages.length) {
        this.page = pages.at(-1);
        await this.page.waitForFunction(() => document.readyState === 'complete' && !!window.__HOST__, null, { timeout: 20000 });
        return this.page;
      }
      if (this.child.exitCode !== null) throw new Error('the program ended:\n' + this.out);
      if (Date.now() > end) throw new Error('the program showed no page:\n' + this.out);
      await sleep(100);
    }
  }

  get out() { return fs.readFileSync(this.outFile, 'utf8'); }

  /** Closes the window as its close button does, and waits for the program to end. */
  async close() {
    await this.pw?.close().catch(() => {});
    this.pw = null;
    if (this.child.exitCode === null) await this.prefix.probe('close');
    const result = await within(this.exited, 20000, null);
    if (!result) {
      this.child.kill('SIGKILL');
      throw new Error('the program did not end after its window was closed:\n' + this.out);
    }
    return result;
  }
}
