// The browser a user would use instead: the same front end in a Chromium app window, Debian's
// `chromium --app=` started directly on the page, against our window. Nothing is attached to
// Chromium while it is measured (no debugging port, no automation): a small local server serves
// ui/ under the policy our host serves and answers the page's host commands the way the UI tests'
// scripted host does with no session; the page reports its own paint mark to that server. Both are
// started with no session and measured until the sign-in screen is drawn, and for the memory of
// all their processes once it is. Rounds alternate, after one unmeasured round of each (which also
// makes Chromium's profile, as a user's exists); medians are printed, and where the start goes.
// Runs under tests/with-session.sh (a display). Needs the build's app and the window benchmark's
// preload library:  node bench/window/chromium_window.mjs BUILD_DIR     ZELVANO_BENCH_CHROMIUM_ROUNDS (7)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { UI, policy } from '../../tests/ui/harness.mjs';
import { tree, treeMemory, treeFootprint, median } from './procs.mjs';

const BUILD = path.resolve(process.argv[2] || process.env.ZELVANO_BUILD_DIR || 'build');
const ROUNDS = Number(process.env.ZELVANO_BENCH_CHROMIUM_ROUNDS || 7);
const SETTLE_MS = 2000;
const TIMEOUT_MS = 30000;
const CHROMIUM = process.env.ZELVANO_CHROMIUM || '/usr/bin/chromium';
const MARK = 'signin-painted';
// Our window is given this service; Chromium's page gets the same, so both draw the same footer.
const SERVICE_ORIGIN = process.env.ZELVANO_SERVICE_ORIGIN || 'https://127.0.0.1:9';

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

// ---- where the start goes -------------------------------------------------------------------

// The steps both starts pass through, in ms from the moment the program was started:
//   navigation  the page's navigation starts (the program, its engine's processes)
//   files       the first host command arrives: the document, style and scripts in, app.js running
//   calls       the last of the start-up's host commands is answered (get_lang, the language file,
//               set_lang, session_check, one after the other)
//   painted     the sign-in screen is drawn (layout, style, the first frame)
// The language file as the page waited for it: its fetch in the page's timeline (Chromium's), or,
// where the engine lists no fetch of the program's own URI scheme (ours), from the answer to
// get_lang until the program handed the file over.
function languageFile(t) {
  const fetched = t.files.find((f) => /^(en|tr)\.json$/.test(f.name));
  if (fetched) return [['language file', fetched.end - fetched.start]];
  const served = (t.served || []).find((f) => /^(en|tr)\.json$/.test(f.name));
  const asked = t.calls.find((c) => c.cmd === 'get_lang');
  return served && asked ? [['language file', served.at - asked.answered]] : [];
}

function phases(t) {
  const lastAnswer = Math.max(...t.calls.map((c) => c.answered));
  return {
    navigation: t.navigation,
    files: t.calls.length ? t.calls[0].received : NaN,
    calls: t.calls.length ? lastAnswer : NaN,
    painted: t.painted,
    // Each command's round trip, and the language file's fetch, as the page waited for them.
    steps: [...t.calls.map((c) => [c.cmd, c.answered - c.received]), ...languageFile(t)],
    host: t.host,
  };
}

function printPhases(label, runs) {
  const p = runs.map((r) => phases(r.timeline));
  const m = (f) => median(p.map(f));
  const navigation = m((x) => x.navigation), files = m((x) => x.files - x.navigation);
  const calls = m((x) => x.calls - x.files), paint = m((x) => x.painted - x.calls);
  const parts = [];
  if (p[0].host !== undefined) {
    const host = m((x) => x.host);
    parts.push(`until it asks for its page ${host.toFixed(0)} ms`, `then until the navigation starts ${(navigation - host).toFixed(0)} ms`);
  } else {
    parts.push(`until the navigation starts ${navigation.toFixed(0)} ms`);
  }
  parts.push(`the page's files until app.js asks the host ${files.toFixed(0)} ms`,
    `the start-up's host calls ${calls.toFixed(0)} ms`, `then until the screen is drawn ${paint.toFixed(0)} ms`);
  console.log(`  ${label}, where the start goes (medians): ${parts.join(', ')}`);
  const names = [...new Set(p.flatMap((x) => x.steps.map(([n]) => n)))];
  const steps = names.map((n) => `${n} ${median(p.map((x) => (x.steps.find(([k]) => k === n) || [n, NaN])[1])).toFixed(1)}`);
  console.log(`    its start-up's round trips as the page waited for them (ms): ${steps.join(', ')}`);
}

// ---- our window ---------------------------------------------------------------------------------

// Reads the preload library's lines: "start", "loaded", "t … page/file/call …", "painted".
function ourTimeline(text, t0) {
  const ms = (ns) => Number(ns) / 1e6 - t0;
  const t = { calls: [], files: [], served: [] };
  for (const line of text.split('\n')) {
    let m;
    if ((m = /^start (\d+)/.exec(line))) t.host = ms(m[1]);
    else if ((m = /^t \d+ page navigation (\d+)/.exec(line))) t.navigation = ms(m[1]);
    else if ((m = /^t \d+ file (\S+) (\d+) (\d+)/.exec(line))) t.files.push({ name: m[1], start: ms(m[2]), end: ms(m[3]) });
    else if ((m = /^t \d+ call (\S+) (\d+) (\d+)/.exec(line))) t.calls.push({ cmd: m[1], received: ms(m[2]), answered: ms(m[3]) });
    else if ((m = /^t \d+ served (\S+) (\d+)/.exec(line))) t.served.push({ name: m[1], at: ms(m[2]) });
    else if ((m = /^painted (\d+)/.exec(line))) t.painted = ms(m[1]);
  }
  return t;
}

// The real executable with the preloaded marker, which reports the page's paint mark and the
// bridge's messages.
async function ours() {
  const t0 = now();
  const child = spawn(path.join(BUILD, 'src', 'zelvano-clientarea'), [], {
    env: {
      ...process.env,
      LD_PRELOAD: path.join(BUILD, 'bench', 'bench-load-marker.so'),
      ZELVANO_BENCH_LOAD_FD: '3',
      ZELVANO_BENCH_PAINT: MARK,
      ZELVANO_BENCH_BRIDGE: 'zelvano',
      ZELVANO_API_KEY: process.env.ZELVANO_API_KEY || 'zdm_' + 'b'.repeat(40),
      ZELVANO_SERVICE_ORIGIN: SERVICE_ORIGIN,
    },
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  try {
    const text = await new Promise((resolve, reject) => {
      let got = '';
      const timer = setTimeout(() => reject(new Error('our window drew no sign-in screen: ' + got)), TIMEOUT_MS);
      child.stdio[3].on('data', (c) => {
        got += c;
        if (/^(painted|failed) .*\n/m.test(got)) { clearTimeout(timer); resolve(got); }
      });
      child.on('exit', (code) => reject(new Error(`our window exited (${code}): ${got}`)));
    });
    if (!/^painted (\d+)/m.test(text)) throw new Error('our window: ' + text);
    const timeline = ourTimeline(text, t0);
    await sleep(SETTLE_MS);
    return { start: timeline.painted, timeline, memory: treeMemory(child.pid), footprint: treeFootprint(child.pid) };
  } finally {
    child.removeAllListeners('exit');
    await stopTree(child.pid);
  }
}

// ---- Chromium's app window ----------------------------------------------------------------------

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json', '.png': 'image/png',
};

// The page's host, loaded before strings.js and app.js as our bridge script is put in before them:
// every command is a round trip to this server (as ours is one to the host process), answered as the
// UI tests' scripted host answers with no session. It also reports the paint mark and the page's
// own timeline when the mark is set; that report comes after the measured start.
const HOST_SCRIPT = `(function () {
  var calls = [];
  function invoke(cmd, args) {
    var c = { cmd: String(cmd), sent: performance.now(), answered: 0 };
    calls.push(c);
    return fetch('/__host', { method: 'POST', body: JSON.stringify({ cmd: cmd, args: args === undefined ? null : args }) })
      .then(function (r) { return r.json(); })
      .then(function (r) { c.answered = performance.now(); if ('err' in r) throw r.err; return r.ok; });
  }
  var service = { origin: ${JSON.stringify(SERVICE_ORIGIN)}, host: ${JSON.stringify(new URL(SERVICE_ORIGIN).hostname)} };
  Object.defineProperty(window, '__HOST__', { value: Object.freeze({ core: Object.freeze({ invoke: invoke }), service: Object.freeze(service) }) });
  new PerformanceObserver(function (list, observer) {
    var e = performance.getEntriesByName(${JSON.stringify(MARK)}, 'mark')[0];
    if (!e) return;
    observer.disconnect();
    var nav = performance.getEntriesByType('navigation')[0] || {};
    var files = performance.getEntriesByType('resource').map(function (r) { return [r.name.replace(/^.*\\//, ''), r.startTime, r.responseEnd]; });
    fetch('/__painted', { method: 'POST', body: JSON.stringify({ now: performance.now(), mark: e.startTime,
      response: nav.responseEnd || 0, files: files, calls: calls }) });
  }).observe({ entryTypes: ['mark'] });
})();
`;

// The UI tests' scripted host with no session, for the commands the sign-in screen's start asks.
function answer(cmd) {
  switch (cmd) {
    case 'get_lang': return { ok: 'tr' };
    case 'set_lang': return { ok: null };
    case 'session_check': return { ok: null };
    default: return { err: 'unknown command ' + cmd };
  }
}

// Serves ui/ (index.html with the host script put first in its head, and the policy our host serves
// plus that script's own file, which 'self' already allows) and the host's commands.
function startServer() {
  let waiting = null;
  const index = fs.readFileSync(path.join(UI, 'index.html'), 'utf8')
    .replace('<meta charset="utf-8">', '<meta charset="utf-8">\n<script src="__host.js"></script>');
  if (!index.includes('__host.js')) throw new Error('index.html has no <meta charset="utf-8"> to put the host script after');
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const send = (status, type, body, extra = {}) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra });
      res.end(body);
    };
    if (req.method === 'POST') {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        if (url.pathname === '/__host') return send(200, 'application/json', JSON.stringify(answer(JSON.parse(body).cmd)));
        if (url.pathname === '/__painted') {
          const at = now();
          send(204, 'text/plain', '');
          if (waiting) waiting({ at, report: JSON.parse(body) });
          return undefined;
        }
        return send(404, 'text/plain', 'not found');
      });
      return;
    }
    const name = url.pathname === '/' ? '/index.html' : url.pathname;
    if (name === '/index.html') return send(200, TYPES['.html'], index, { 'Content-Security-Policy': policy() });
    if (name === '/__host.js') return send(200, TYPES['.js'], HOST_SCRIPT);
    const file = path.join(UI, name);
    if (!file.startsWith(UI + '/') || !fs.existsSync(file)) return send(404, 'text/plain', 'not found');
    return send(200, TYPES[path.extname(file)] || 'application/octet-stream', fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    server,
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    painted: () => new Promise((res) => { waiting = res; }),
  })));
}

// Chromium started on the page itself, with nothing attached. Its start runs from the spawn to the
// page's mark, put on our clock from the moment its report arrived (the page says how long ago the
// mark was set; the report's own trip over loopback, well under a millisecond, is not taken off).
async function theirs(site, profile) {
  const args = [`--app=${site.url}`, `--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check',
    '--password-store=basic', '--window-size=1180,780', '--lang=en-US'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // Chromium refuses root otherwise
  const painted = site.painted();
  const t0 = now();
  const child = spawn(CHROMIUM, args, { stdio: 'ignore' });
  try {
    const exited = new Promise((_, reject) => child.on('exit', (code) => reject(new Error('Chromium exited with ' + code))));
    const timeout = sleep(TIMEOUT_MS).then(() => { throw new Error('Chromium drew no sign-in screen'); });
    const { at, report } = await Promise.race([painted, exited, timeout]);
    const zero = at - report.now - t0;  // the page's time zero, in ms from the spawn
    const timeline = {
      navigation: zero,
      painted: zero + report.mark,
      files: report.files.map(([name, start, end]) => ({ name, start: zero + start, end: zero + end })),
      calls: report.calls.map((c) => ({ cmd: c.cmd, received: zero + c.sent, answered: zero + c.answered })),
    };
    await sleep(SETTLE_MS);
    return { start: timeline.painted, timeline, memory: treeMemory(child.pid), footprint: treeFootprint(child.pid) };
  } finally {
    child.removeAllListeners('exit');
    await stopTree(child.pid);
  }
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvano-bench-chromium-'));
const site = await startServer();
try {
  const runs = { ours: [], theirs: [] };
  for (let round = -1; round < ROUNDS; round++) {
    const a = await ours();
    const b = await theirs(site, profile);
    if (process.env.ZELVANO_BENCH_VERBOSE) {
      console.error(`round ${round}: ours ${a.start.toFixed(0)} ms ${a.footprint.toFixed(1)} MiB (PSS ${a.memory.mib.toFixed(1)}); ` +
        `Chromium ${b.start.toFixed(0)} ms ${b.footprint.toFixed(1)} MiB (PSS ${b.memory.mib.toFixed(1)})`);
    }
    if (round >= 0) { runs.ours.push(a); runs.theirs.push(b); }
  }
  const med = (list, f) => median(list.map(f));
  const [om, tm] = [med(runs.ours, (r) => r.footprint), med(runs.theirs, (r) => r.footprint)];
  const [op, tp] = [med(runs.ours, (r) => r.memory.mib), med(runs.theirs, (r) => r.memory.mib)];
  const [os_, ts] = [med(runs.ours, (r) => r.start), med(runs.theirs, (r) => r.start)];
  console.log(`Chromium direct, memory with the sign-in screen shown (chromium --app= started on the page, nothing attached; ` +
    `all processes, shared pages once, median of ${ROUNDS}): ours ${om.toFixed(1)} MiB, Chromium ${tm.toFixed(1)} MiB, ` +
    `ratio ${(om / tm).toFixed(2)} (target <= 0.65)`);
  console.log(`  total PSS, which other programs on the machine lower: ours ${op.toFixed(1)} MiB, Chromium ${tp.toFixed(1)} MiB, ratio ${(op / tp).toFixed(2)}`);
  console.log(`Chromium direct, start to the sign-in screen drawn (median of ${ROUNDS}): ` +
    `ours ${os_.toFixed(0)} ms, Chromium ${ts.toFixed(0)} ms, ratio ${(os_ / ts).toFixed(2)} (target <= 1.35)`);
  printPhases('ours', runs.ours);
  printPhases('Chromium', runs.theirs);
} finally {
  site.server.close();
  site.server.closeAllConnections?.();
  fs.rmSync(profile, { recursive: true, force: true });
}
