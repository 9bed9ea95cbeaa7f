// The accessibility engine inside a page, and colour arithmetic for what it cannot judge itself.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Evaluated through the driver, so the page's script policy does not refuse it; loaded once per page.
async function ensureAxe(page) {
  if (await page.evaluate(() => typeof window.axe === 'object')) return;
  await page.evaluate(AXE + '\n;0');
}

// Every violation of one screen, of any impact, as lines naming the rule, the element and the reason.
export async function axeProblems(page, label) {
  await ensureAxe(page);
  // A menu still fading in would be judged half transparent.
  await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
  const res = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  const out = [];
  for (const v of res.violations) {
    for (const n of v.nodes) {
      out.push(`${label}: ${v.id} (${v.impact}) at ${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ').trim()}`);
    }
  }
  return out;
}

const channel = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
export const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
export function contrast(a, b) {
  const x = luminance(a), y = luminance(b);
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}
// "rgb(1, 2, 3)" or "rgba(1, 2, 3, 0.5)" → [r, g, b, a]
export function parseColor(s) {
  const m = /rgba?\(([^)]+)\)/.exec(s);
  if (!m) throw new Error('not a colour: ' + s);
  const p = m[1].split(/[,\s/]+/).filter(Boolean).map(Number);
  return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
}
// A translucent colour laid over an opaque one.
export const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3]));
