// A long session in the real window: the demo customer of the service simulator visits every page of
// the sidebar in turn, and every tenth change opens a ticket or an announcement as well. After a
// warm-up it compares the memory of the app and its web processes, the host's threads and descriptors,
// and the time a page change takes, at the start and at the end.
// Runs under tests/with-session.sh; drives the app through WebKitWebDriver like the end-to-end tests.
//   node bench/window/long_session.mjs      ZELVANO_BENCH_CHANGES (2000), ZELVANO_BENCH_WARMUP (100)
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { Simulator, App, build } from '../../tests/e2e/harness.mjs';
import os from 'node:os';
import { find, treeMemory, treeFootprint, threads, threadNames, descriptors, descriptorKinds, median, breakdown }
  from './procs.mjs';

const CHANGES = Number(process.env.ZELVANO_BENCH_CHANGES || 2000);
const WARMUP = Number(process.env.ZELVANO_BENCH_WARMUP || 100);
const EVERY = 10;      // one ticket or announcement opened per this many page changes
const BATCH = 100;     // page changes per script run in the page
const WINDOW = 200;    // changes whose times are compared at the start and at the end
const REST_S = 10;  // a rest before each reading, in which the web process collects its garbage when it will

// Runs in the page: `count` page changes from change number `from` on, each from the click until the
// new page is drawn (its markup in place of the loading text, then one frame out). Returns the times
// and how many changes ended on an error card.
async function changes(from, count, every, ids) {
  const PAGES_IN_TURN = ['dashboard', 'services', 'market', 'credits', 'transfer', 'coupon', 'referral', 'tickets',
    'invoices', 'webmail', 'news', 'profile'];
  const loading = T('app-loading');
  const drawn = () => new Promise((resolve) => {
    const done = () => {
      const m = document.getElementById('main');
      return !!m && m.textContent !== loading;
    };
    const mo = new MutationObserver(() => {
      if (!done()) return;
      mo.disconnect();
      requestAnimationFrame(() => setTimeout(resolve));
    });
    mo.observe(document.getElementById('app'), { childList: true, subtree: true, characterData: true });
  });
  const times = [];
  const details = [];
  let errors = 0;
  for (let i = from; i < from + count; i++) {
    const page = PAGES_IN_TURN[i % PAGES_IN_TURN.length];
    let shown = drawn();
    let t0 = performance.now();
    document.querySelector('button.nav[data-nav="' + page + '"]').click();
    await shown;
    times.push(performance.now() - t0);
    if (document.querySelector('#main .card.err')) errors++;
    if (i % every === every - 1) {
      const k = Math.floor(i / every);
      const [where, list] = k % 2 ? ['news', ids.news] : ['tickets', ids.tickets];
      shown = drawn();
      t0 = performance.now();
      go(where, String(list[Math.floor(k / 2) % list.length]));
      await shown;
      details.push(performance.now() - t0);
      if (document.querySelector('#main .card.err')) errors++;
    }
  }
  return { times, details, errors };
}

// The ids the detail pages are opened with, read from the list pages as a user would see them.
async function detailIds(app) {
  const ids = {};
  for (const page of ['tickets', 'news']) {
    await app.nav(page);
    ids[page] = (await app.eval((p) => [...document.querySelectorAll(`#main [data-nav="${p}"][data-arg]`)]
      .map((b) => b.dataset.arg), page)).ok;
    if (!ids[page] || !ids[page].length) throw new Error(`the ${page} page lists nothing to open`);
  }
  return ids;
}

// The lowest reading over a rest of REST_S seconds, one a second: what stays once the engine has run
// its own idle collection, not whatever garbage happens to be uncollected at one moment. The reading
// is the footprint (private pages, shared pages once): private memory alone counts a library's pages
// as private whenever no other program maps them, and moves with what else runs.
async function rest(host) {
  let best;
  for (let i = 0; i < REST_S; i++) {
    await sleep(1000);
    const footprint = treeFootprint(host);
    if (!best || footprint < best.footprint) best = { footprint, memory: treeMemory(host) };
  }
  return { ...best, threads: threads(host), names: threadNames(host), fds: descriptors(host), kinds: descriptorKinds(host) };
}

// Counts, in the page, every markup replacement the app's own code makes (each assignment to
// innerHTML), so the bare window below makes as many as the app did, not an estimate of them.
function countReplacements() {
  if (window.__benchReplacements !== undefined) return window.__benchReplacements;
  const own = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
  window.__benchReplacements = 0;
  Object.defineProperty(Element.prototype, 'innerHTML', {
    configurable: true,
    get() { return own.get.call(this); },
    set(v) { window.__benchReplacements++; own.set.call(this, v); },
  });
  return 0;
}

// The same readings for a bare WebKitGTK window whose page replaces a fragment of about thirty
// elements `count` times after `warmup` (bench-bare-replace): what the engine itself keeps of markup
// it has replaced, beside what our window keeps.
async function bareReplacing(warmup, count) {
  const child = spawn(path.join(build, 'bench', 'bench-bare-replace'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const ended = new Promise((resolve) => child.on('exit', resolve));
  const round = async (n) => {
    child.stdin.write(n + '\n');
    const { value, done } = await lines.next();
    if (done || value !== 'done ' + n) throw new Error(`bench-bare-replace answered ${done ? 'nothing' : value}`);
  };
  try {
    await round(warmup);
    const before = await rest(child.pid);
    await round(count);
    const after = await rest(child.pid);
    return { before: before.footprint, after: after.footprint };
  } finally {
    child.stdin.end();
    await Promise.race([ended, sleep(5000)]);
    child.kill();
  }
}

const sim = await Simulator.start();
let app;
try {
  app = await App.start(sim);
  await app.session.manage().setTimeouts({ script: 600000 });
  const host = find(app.driver.pid, 'zelvano-client');
  if (!host) throw new Error('cannot find the app process under WebKitWebDriver');
  await app.signIn('demo', 'demo1234');
  await app.waitShell();
  const ids = await detailIds(app);

  const trend = [];  // the footprint after every 500 changes: does it climb or level off?
  const run = async (from, count) => {
    const all = { times: [], details: [], errors: 0 };
    for (let done = 0; done < count; done += BATCH) {
      if (done && done % 500 === 0) {
        trend.push({ footprint: treeFootprint(host), threads: threads(host), fds: descriptors(host),
          tcp: descriptorKinds(host)['tcp socket'] || 0 });
      }
      const r = await app.eval(changes, from + done, Math.min(BATCH, count - done), EVERY, ids);
      if (!r.ok) throw new Error('the page changes failed: ' + JSON.stringify(r));
      all.times.push(...r.ok.times);
      all.details.push(...r.ok.details);
      all.errors += r.ok.errors;
    }
    return all;
  };

  await app.eval(countReplacements);
  await run(0, WARMUP);
  trend.length = 0;
  const warmReplaced = (await app.eval(countReplacements)).ok;
  const before = await rest(host);
  const t0 = Date.now();
  const main = await run(WARMUP, CHANGES);
  const seconds = (Date.now() - t0) / 1000;
  const replaced = (await app.eval(countReplacements)).ok - warmReplaced;
  const after = await rest(host);
  if (main.errors) throw new Error(`${main.errors} page changes ended on an error card`);

  const first = median(main.times.slice(0, WINDOW)), last = median(main.times.slice(-WINDOW));
  const growth = after.footprint - before.footprint;
  const sign = (x) => (x >= 0 ? '+' : '') + x.toFixed(1);
  console.log(`long session: ${CHANGES} page changes and ${main.details.length} tickets and announcements opened ` +
    `after ${WARMUP} to warm up, in ${seconds.toFixed(0)} s`);
  const bare = await bareReplacing(warmReplaced, replaced);
  const bareGrowth = bare.after - bare.before;
  console.log(`long session growth vs bare (footprint: app and its web processes, shared pages counted once; ` +
    `${replaced} markup replacements counted in the page): app ${before.footprint.toFixed(1)} MiB to ` +
    `${after.footprint.toFixed(1)} MiB, ${sign(growth)} MiB; a bare WebKitGTK window replacing a fragment of about ` +
    `thirty elements as many times: ${bare.before.toFixed(1)} MiB to ${bare.after.toFixed(1)} MiB, ` +
    `${sign(bareGrowth)} MiB; ratio ${(growth / bareGrowth).toFixed(2)} (target <= 1.10)`);
  console.log(`  markup replacements per page change: ${(replaced / (CHANGES + main.details.length)).toFixed(2)} ` +
    `(${replaced} for ${CHANGES} changes and ${main.details.length} opened)`);
  if (trend.length) console.log(`  footprint after every 500 changes (no rest): ${trend.map((m) => m.footprint.toFixed(0)).join(', ')} MiB`);
  console.log(`  private memory: ${before.memory.privateMib.toFixed(1)} MiB to ${after.memory.privateMib.toFixed(1)} MiB, ` +
    `${sign(after.memory.privateMib - before.memory.privateMib)} MiB`);
  console.log(`  total PSS: ${before.memory.mib.toFixed(1)} MiB after warm-up, ${after.memory.mib.toFixed(1)} MiB at the end, ` +
    `${sign(after.memory.mib - before.memory.mib)} MiB`);
  console.log(`  processes after warm-up (MiB): ${breakdown(before.memory.byName)}`);
  console.log(`  processes at the end (MiB): ${breakdown(after.memory.byName)}`);
  console.log(`long session, host threads: ${before.threads} after warm-up, ${after.threads} at the end (target: no growth)`);
  const grown = Object.keys(after.names).filter((n) => after.names[n] !== before.names[n])
    .map((n) => `${n} ${before.names[n] || 0} to ${after.names[n]}`);
  if (grown.length) console.log(`  host threads that changed in number: ${grown.join(', ')}`);
  // JavaScriptCore's parallel marking helpers: a pool made at the host's first full collection of
  // its script heap (the bridge's values live there), one fewer than its markers, min(CPUs, 8).
  const markers = Math.min(os.availableParallelism(), 8);
  const helpers = Math.max(before.names.HeapHelper || 0, after.names.HeapHelper || 0);
  console.log(`  HeapHelper threads: ${before.names.HeapHelper || 0} after warm-up, ${after.names.HeapHelper || 0} ` +
    `at the end, bound ${markers - 1} (JavaScriptCore's marking pool, made once)${helpers > markers - 1 ? ': ABOVE IT' : ''}`);
  console.log(`long session, host descriptors: ${before.fds} after warm-up, ${after.fds} at the end (target: no growth)`);
  const kinds = [...new Set([...Object.keys(before.kinds), ...Object.keys(after.kinds)])].sort()
    .map((k) => `${k} ${before.kinds[k] || 0}${before.kinds[k] === after.kinds[k] ? '' : ' to ' + (after.kinds[k] || 0)}`);
  console.log(`  host descriptors by kind: ${kinds.join(', ')}`);
  // Whether threads or descriptors climb with the page changes or stay within a band: read every
  // 500 changes, without a rest. The TCP sockets are the connections to the service the client keeps
  // for reuse: as many as the most calls that were in flight at once, not one per call.
  if (trend.length) {
    console.log(`  host threads, descriptors and TCP sockets after every 500 changes: ` +
      trend.map((m) => `${m.threads}/${m.fds}/${m.tcp}`).join(', '));
  }
  console.log('  the TCP sockets are the connections to the service the HTTP client keeps for reuse: as many as ' +
    'the most calls in flight at once on each of its network threads (at most 32 kept idle each), not one per call');
  console.log(`long session, time per page change (median of ${WINDOW}): first ${first.toFixed(1)} ms, ` +
    `last ${last.toFixed(1)} ms, ratio ${(last / first).toFixed(2)} (target <= 1.10)`);
  console.log(`  opening a ticket or an announcement (median of all): ${median(main.details).toFixed(1)} ms`);
} finally {
  if (app) await app.stop();
  await sim.stop();
}
