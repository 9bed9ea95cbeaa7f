// The window outlives its web process: WebKit's page process killed under the window (as a crash or
// the system's out-of-memory killer would) brings the page back, still signed in.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { App, Simulator, firstRun, keyringToken, processes } from './harness.mjs';

/** The processes below `ancestor` (the driver, which started the app) whose name starts so. */
function processesBelow(ancestor, prefix) {
  const all = processes();
  const parent = new Map(all.map((p) => [p.pid, p.ppid]));
  const below = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === ancestor) return true;
    return false;
  };
  // The kernel keeps 15 characters of a name.
  return all.filter((p) => p.comm.startsWith(prefix.slice(0, 15)) && below(p.pid)).map((p) => p.pid);
}
const webProcesses = (ancestor) => processesBelow(ancestor, 'WebKitWebProcess');

async function killWebProcess(app) {
  const before = webProcesses(app.driver.pid);
  assert.equal(before.length, 1, `one web process under the app, found ${before.join(', ') || 'none'}`);
  process.kill(before[0], 'SIGKILL');
  // The window starts another one for the page it loads again.
  const end = Date.now() + 15000;
  for (;;) {
    const now = webProcesses(app.driver.pid);
    if (now.length === 1 && now[0] !== before[0]) return;
    if (Date.now() > end) throw new Error(`no new web process after the kill (now: ${now.join(', ') || 'none'})`);
    await sleep(50);
  }
}

describe('a web process that ends', () => {
  let sim;
  before(async () => {
    await firstRun();
    sim = await Simulator.start();
  });
  after(async () => { await sim?.stop(); });

  // WebKit's automation ends its session when the page's process dies, so what the new page does is
  // read from the service's side: its start-up check with the kept token, then the overview's calls.
  it('brings the page back, still signed in', async () => {
    await sim.reset();
    const app = await App.start(sim);
    try {
      await app.signIn('demo', 'demo1234');
      await app.waitShell();
      const token = (await keyringToken())?.trim();
      assert.ok(token, 'signed in');
      const mark = (await sim.requests()).requests.length;
      await killWebProcess(app);
      const bearer = (r) => r.headers.some(([n, v]) => n === 'Authorization' && v === 'Bearer ' + token);
      const end = Date.now() + 15000;
      let later = [];
      for (;;) {
        later = (await sim.requests()).requests.slice(mark).map((r) => ({ ...r, signed: bearer(r) }));
        const check = later.findIndex((r) => r.method === 'GET' && r.path === '/api/v1/auth/me' && r.signed);
        if (check >= 0 && later.slice(check).some((r) => r.path === '/api/v1/panel/dashboard' && r.signed)) break;
        if (Date.now() > end) {
          assert.fail('no signed-in start-up after the kill; requests since: ' +
            JSON.stringify(later.map((r) => [r.method, r.path, r.signed])));
        }
        await sleep(100);
      }
      assert.equal(app.driver.exitCode, null);
    } finally {
      // The session ended with the old page, so the driver cannot close the app: ended here, it would
      // outlive the driver and hold the test's output pipes open.
      for (const pid of processesBelow(app.driver.pid, 'zelvano-clientarea')) process.kill(pid, 'SIGTERM');
      await app.stop();
    }
  });
});
