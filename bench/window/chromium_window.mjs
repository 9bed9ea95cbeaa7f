// The browser a user would use instead: the same front end in a Chromium app window (Debian's
// chromium, `--app=`), fed by the scripted host of the UI tests, against our window. Both are started
// with no session and measured until the sign-in screen is drawn, and for the total memory of their
// processes once it is. Rounds alternate, after one unmeasured round of each; medians are printed.
// Runs under tests/with-session.sh (a display). Needs the build's app and the window benchmark's
// preload library:  node bench/window/chromium_window.mjs BUILD_DIR     ZELVANO_BENCH_CHROMIUM_ROUNDS (5)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { openApp, ORIGIN } from '../../tests/ui/harness.mjs';
import { tree, treeMemory, treeFootprint, median } from './procs.mjs';

const BUILD = path.resolve(process.argv[2] || process.env.ZELVANO_BUILD_DIR || 'build');
const ROUNDS = Number(process.env.ZELVANO_BENCH_CHROMIUM_ROUNDS || 5);
const SETTLE_MS = 2000;
const TIMEOUT_MS = 30000;
const CHROMIUM = process.env.ZELVANO_CHROMIUM || '/usr/bin/chromium';
const MARK = 'signin-painted';

const now = () => Number(process.hrtime.bigint()) / 1e6;  // CLOCK_MONOTONIC, as the preload library's

async function stopTree(root) {
  const pids = tree(root);
  for (const pid of pids) { try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ } }
  const end = Date.now() + 5000;
  while (Date.now() < end && pids.some((pid) => fs.existsSync(`/proc/${pid}/stat`) && !/\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8')))) {
    await sleep(50);
  }
  for (const pid of pids) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
}

// Our window: the real executable with the preloaded marker, which reports the page's paint mark.
async function ours() {
  const t0 = now();
  const child = spawn(path.join(BUILD, 'src', 'zelvano-clientarea'), [], {
    env: {
      ...process.env,
      LD_PRELOAD: path.join(BUILD, 'bench', 'bench-load-marker.so'),
      ZELVANO_BENCH_LOAD_FD: '3',
      ZELVANO_BENCH_PAINT: MARK,
      ZELVANO_API_KEY: process.env.ZELVANO_API_KEY || 'zdm_' + 'b'.repeat(40),
      ZELVANO_SERVICE_ORIGIN: process.env.ZELVANO_SERVICE_ORIGIN || 'https://127.0.0.1:9',
    },
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  try {
    const line = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('our window drew no sign-in screen: ' + text)), TIMEOUT_MS);
      child.stdio[3].on('data', (c) => {
        text += c;
        if (/^(painted|failed) .*\n/m.test(text)) { clearTimeout(timer); resolve(text); }
      });
      child.on('exit', (code) => reject(new Error(`our window exited (${code}): ${text}`)));
    });
    const m = /^painted (\d+)/m.exec(line);
    if (!m) throw new Error('our window: ' + line);
    const start = Number(m[1]) / 1e6 - t0;
    await sleep(SETTLE_MS);
    return { start, memory: treeMemory(child.pid), footprint: treeFootprint(child.pid) };
  } finally {
    child.removeAllListeners('exit');
    await stopTree(child.pid);
  }
}

// Chromium's app window. Started on a blank page with a debugging port, so the scripted host can be
// put in front of the page before it is opened: its start is the browser's own until the port is
// up, plus the page's own time from the start of its navigation to the paint mark. The plumbing in
// between (connecting, installing the host) is left out.
async function theirs(profile) {
  const args = ['--app=about:blank', `--user-data-dir=${profile}`, '--remote-debugging-port=0', '--no-first-run',
    '--no-default-browser-check', '--password-store=basic', '--window-size=1180,780', '--lang=en-US'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // Chromium refuses root otherwise
  const portFile = path.join(profile, 'DevToolsActivePort');
  fs.rmSync(portFile, { force: true });
  const t0 = now();
  const child = spawn(CHROMIUM, args, { stdio: 'ignore' });
  let browser;
  try {
    let ready;
    for (;;) {
      if (fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').includes('\n')) { ready = now(); break; }
      if (now() - t0 > TIMEOUT_MS) throw new Error('Chromium did not open its debugging port');
      if (child.exitCode !== null) throw new Error('Chromium exited with ' + child.exitCode);
      await sleep(5);
    }
    const port = fs.readFileSync(portFile, 'utf8').split('\n')[0];
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const context = browser.contexts()[0];
    let page = context.pages()[0];
    for (let i = 0; !page && i < 200; i++) { await sleep(25); page = context.pages()[0]; }
    if (!page) throw new Error('Chromium opened no app window');
    // The UI tests' host, installed on the app window's own context and page.
    const shim = {
      newContext: async () => new Proxy(context, {
        get: (target, key) => (key === 'newPage' ? async () => page
          : typeof target[key] === 'function' ? target[key].bind(target) : target[key]),
      }),
    };
    await openApp(shim, { clock: false, wait: false, session: null });
    if (!page.url().startsWith(ORIGIN)) throw new Error('the app window shows ' + page.url());
    const painted = await page.evaluate((name) => new Promise((resolve) => {
      const look = () => {
        const e = performance.getEntriesByName(name, 'mark');
        if (e.length) resolve(e[0].startTime);
        return e.length > 0;
      };
      if (!look()) new PerformanceObserver((_, o) => { if (look()) o.disconnect(); }).observe({ entryTypes: ['mark'] });
    }), MARK);
    const start = ready - t0 + painted;
    await sleep(SETTLE_MS);
    return { start, memory: treeMemory(child.pid), footprint: treeFootprint(child.pid) };
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopTree(child.pid);
  }
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvano-bench-chromium-'));
try {
  const runs = { ours: [], theirs: [] };
  for (let round = -1; round < ROUNDS; round++) {
    const a = await ours();
    const b = await theirs(profile);  // the unmeasured round also makes Chromium's profile, as a user's would exist
    if (process.env.ZELVANO_BENCH_VERBOSE) {
      console.error(`round ${round}: ours ${a.start.toFixed(0)} ms ${a.footprint.toFixed(1)} MiB (PSS ${a.memory.mib.toFixed(1)}); ` +
        `Chromium ${b.start.toFixed(0)} ms ${b.footprint.toFixed(1)} MiB (PSS ${b.memory.mib.toFixed(1)} (${Object.entries(b.memory.byName).map(([n, v]) => n + ' ' + v.toFixed(1)).join(', ')})`);
    }
    if (round >= 0) { runs.ours.push(a); runs.theirs.push(b); }
  }
  const med = (list, f) => median(list.map(f));
  const [om, tm] = [med(runs.ours, (r) => r.footprint), med(runs.theirs, (r) => r.footprint)];
  const [op, tp] = [med(runs.ours, (r) => r.memory.mib), med(runs.theirs, (r) => r.memory.mib)];
  const [os_, ts] = [med(runs.ours, (r) => r.start), med(runs.theirs, (r) => r.start)];
  console.log(`Chromium app window, memory with the sign-in screen shown (all processes, shared pages once, median of ${ROUNDS}): ` +
    `ours ${om.toFixed(1)} MiB, Chromium ${tm.toFixed(1)} MiB, ratio ${(om / tm).toFixed(2)} (target <= 0.60)`);
  console.log(`  total PSS, which other programs on the machine lower: ours ${op.toFixed(1)} MiB, Chromium ${tp.toFixed(1)} MiB, ratio ${(op / tp).toFixed(2)}`);
  console.log(`Chromium app window, start to the sign-in screen drawn (median of ${ROUNDS}): ` +
    `ours ${os_.toFixed(0)} ms, Chromium ${ts.toFixed(0)} ms, ratio ${(os_ / ts).toFixed(2)} (target <= 1.00)`);
} finally {
  fs.rmSync(profile, { recursive: true, force: true });
}
