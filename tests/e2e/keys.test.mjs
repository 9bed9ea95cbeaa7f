// Keys of the real window: F5 and Ctrl+R load the page's data again without reloading the document,
// Ctrl+Q and Ctrl+W close the window as in other GTK programs, and nothing else closes it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import { App, Simulator, firstRun, sent, signedInApp, waitSent } from './harness.mjs';

// The app processes WebKitWebDriver started (its children named after the program).
function appProcesses(driverPid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
      if (ppid === driverPid && state !== 'Z' && fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim().startsWith('zelvano-client')) {
        out.push(Number(entry));
      }
    } catch { /* gone meanwhile */ }
  }
  return out;
}

// Real key presses from the X server (XTEST), as a user's keyboard gives them: they go through GTK
// and the window's own key handling, which the driver's synthesized keys pass by.
function xdo(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}
function press(combo) {
  const win = xdo('search', '--onlyvisible', '--name', '^Zelvano Clientarea$').split('\n')[0];
  assert.ok(win, 'the window is on the screen');
  xdo('windowfocus', '--sync', win);
  xdo('key', '--clearmodifiers', combo);
}

describe('keys of the window', () => {
  let sim;
  before(async () => {
    await firstRun();
    sim = await Simulator.start();
  });
  after(async () => { await sim?.stop(); });

  it('F5 and Ctrl+R load the current page again, once each, in the same document; signed out nothing', async () => {
    const app = await signedInApp(sim, 'demo', 'demo1234');
    try {
      await app.nav('services');
      await app.eval(() => { window.__same = 'same document'; });
      for (const combo of ['F5', 'ctrl+r', 'shift+F5', 'ctrl+shift+r']) {
        const before = (await sent(sim, 'GET', 'purchases')).length;
        press(combo);
        const after = await waitSent(sim, 'GET', 'purchases', before + 1);
        await app.waitFor(() => !!document.querySelector('#main table'), { what: 'the page again' });
        await sleep(300);
        assert.equal((await sent(sim, 'GET', 'purchases')).length, before + 1, `${combo}: one new round of the page's requests`);
        assert.ok(after.length >= before + 1);
        assert.equal((await app.eval(() => window.__same)).ok, 'same document', `${combo}: no reload`);
      }
      await app.click('[data-a=logout]');
      await app.el('#f-login');
      const calls = (await sim.requests()).requests.length;
      press('F5');
      press('ctrl+r');
      await sleep(500);
      assert.equal((await sim.requests()).requests.length, calls, 'signed out: nothing sent');
      assert.equal((await app.eval(() => window.__same)).ok, 'same document');
      await app.screenshot('keys-after-reload-keys');
    } finally {
      await app.stop();
    }
  });

  for (const letter of ['q', 'w']) {
    it(`Ctrl+${letter.toUpperCase()} closes the window; the same letter with Shift or alone does not`, async () => {
      const app = await App.start(sim);
      try {
        await app.el('#f-login');
        const pids = appProcesses(app.driver.pid);
        assert.equal(pids.length, 1, 'one app process');
        await app.el('#l-login').then((e) => e.click());
        for (const combo of [letter, `ctrl+shift+${letter}`, `alt+${letter}`, 'ctrl+e', 'F5', 'ctrl+r']) press(combo);
        await sleep(300);
        assert.equal((await app.eval(() => document.getElementById('l-login').value)).ok, letter, 'the plain letter was typed');
        assert.deepEqual(appProcesses(app.driver.pid), pids, 'still open');
        press(`ctrl+${letter}`);
        const end = Date.now() + 10000;
        while (appProcesses(app.driver.pid).length && Date.now() < end) await sleep(100);
        assert.deepEqual(appProcesses(app.driver.pid), [], 'the program ended');
      } finally {
        await app.stop();
      }
    });
  }
});
