// The visual points in the real window, which draws the product: the same measures as the Chromium
// checks (tests/ui/measures.mjs) at the smallest and the default size in both languages, list boxes in
// both schemes, and the tooltips GTK draws for the page, seen from the X server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { Simulator, firstRun, schemeEnv, signedInApp } from './harness.mjs';
import { rowCentres, wholeValues, titleRoom, placeholders, buyButtons, listBoxes } from '../ui/measures.mjs';

const SIZES = [[1180, 780], [900, 600]];
const PAGES = ['dashboard', 'services', 'market', 'webmail', 'tickets', 'transfer'];
const SHOWN = ['services', 'market', 'webmail'];

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8' }).trim();

// Tooltip windows on the screen: GTK maps a window of the tooltip type while one is drawn.
function tooltips() {
  const ids = [...x('xwininfo', '-root', '-tree').matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]);
  return ids.filter((id) => {
    try {
      return x('xprop', '-id', id, '_NET_WM_WINDOW_TYPE').includes('_NET_WM_WINDOW_TYPE_TOOLTIP') &&
        /Map State: IsViewable/.test(x('xwininfo', '-id', id));
    } catch {
      return false; // gone meanwhile
    }
  });
}

// Moves the X pointer onto the middle of an element of the page.
async function pointAt(app, css) {
  const win = x('xdotool', 'search', '--onlyvisible', '--name', '^Zelvano Clientarea$').split('\n')[0];
  assert.ok(win, 'the window is on the screen');
  const geo = Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  const r = (await app.eval((sel) => {
    const b = document.querySelector(sel).getBoundingClientRect();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  }, css)).ok;
  // From elsewhere first: a move to where the pointer already is never ends a --sync wait.
  x('xdotool', 'mousemove', '0', '0');
  x('xdotool', 'mousemove', '--sync', String(Math.round(Number(geo.X) + r.x)), String(Math.round(Number(geo.Y) + r.y)));
}

// Signs out by a real click on the button under the pointer, then checks that no tooltip of the
// signed-in shell stays drawn over the sign-in screen.
async function signOutWithThePointer(app) {
  x('xdotool', 'click', '1');
  await app.el('#f-login');
  await sleep(1500);
  assert.deepEqual(tooltips(), [], 'none over the sign-in screen');
}

describe('the visual points in the real window', () => {
  let sim;
  before(async () => {
    await firstRun();
    sim = await Simulator.start();
  });
  after(async () => { await sim?.stop(); });

  it('rows, whole values, room under titles, placeholders, Buy buttons and list boxes at both sizes in both languages', async () => {
    const app = await signedInApp(sim, 'demo', 'demo1234');
    try {
      const found = [];
      for (const lang of ['tr', 'en']) {
        if (lang === 'en') {
          await app.click('.side [data-lang-toggle]');
          await app.click('.side [data-lang-set="en"]');
          await app.waitText('[data-nav="services"]', /Services/);
        }
        for (const [w, h] of SIZES) {
          await app.session.manage().window().setRect({ width: w, height: h });
          await app.waitFor((iw, ih) => window.innerWidth === iw && window.innerHeight === ih, { what: `${w}x${h}` }, w, h);
          for (const page of PAGES) {
            await app.nav(page);
            await app.el('#main .card');
            for (const measure of [rowCentres, wholeValues, titleRoom, placeholders, buyButtons, listBoxes]) {
              const r = await app.eval(measure);
              assert.ok(Array.isArray(r.ok), `${measure.name}: ${JSON.stringify(r)}`);
              for (const f of r.ok) found.push(`${lang} ${w}x${h} ${page} ${measure.name}: ${f}`);
            }
            if (SHOWN.includes(page)) await app.screenshot(`visual-${page}-${lang}-${w}x${h}`);
          }
        }
      }
      assert.deepEqual(found, []);
    } finally {
      await app.stop();
    }
  });

  it('list boxes in the dark scheme', async () => {
    await firstRun();
    const app = await signedInApp(sim, 'demo', 'demo1234', { env: schemeEnv('dark') });
    try {
      assert.equal((await app.eval(() => matchMedia('(prefers-color-scheme: dark)').matches)).ok, true);
      const found = [];
      for (const page of ['webmail', 'tickets']) {
        await app.nav(page);
        await app.el('#main select');
        for (const f of (await app.eval(listBoxes)).ok) found.push(`${page}: ${f}`);
        await app.screenshot(`visual-${page}-dark`);
      }
      assert.deepEqual(found, []);
    } finally {
      await app.stop();
    }
  });

  it('a cut user name has its tooltip; after signing out with the pointer at rest, no tooltip stays', async () => {
    await firstRun();
    const name = 'uzun_' + 'k'.repeat(45);
    const app = await signedInApp(sim, 'demo', 'demo1234');
    try {
      // The name as the service could give it: longer than the sidebar shows.
      await app.eval((n) => { state.user.username = n; go('dashboard'); }, name);
      await app.el('#main .card');
      assert.equal((await app.eval(() => document.querySelector('[data-a=logout]').title)).ok.includes('kkkk'), true);
      await pointAt(app, '[data-a=logout]');
      await sleep(1500);
      assert.equal(tooltips().length, 1, 'the whole name as a tooltip over the cut one');
      await signOutWithThePointer(app);
    } finally {
      await app.stop();
    }
  });

  it('no tooltip over the sign-in screen after signing out with the pointer on the button', async () => {
    await firstRun();
    const app = await signedInApp(sim, 'demo', 'demo1234');
    try {
      await pointAt(app, '[data-a=logout]');
      // GTK shows a tooltip after half a second at rest; the name is shown whole, so none comes.
      await sleep(1500);
      assert.deepEqual(tooltips(), [], 'no tooltip repeats a text shown in full');
      await signOutWithThePointer(app);
    } finally {
      await app.stop();
    }
  });
});
