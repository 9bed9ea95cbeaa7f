// Measures of the page's look, run inside the page (by Playwright in Chromium and by WebDriver in the
// real window): each returns a list of findings, empty when the screen is right. Each is self-contained,
// since it is sent to the page as its source text.

// Rows of every table whose cells' contents do not share one centre line (2 px allowed).
export function rowCentres() {
  const bad = [];
  document.querySelectorAll('#main tbody tr').forEach((tr, i) => {
    const mids = [];
    for (const td of tr.children) {
      if (!td.textContent.trim() && !td.querySelector('input, button, select')) continue;
      const r = document.createRange();
      r.selectNodeContents(td);
      const box = r.getBoundingClientRect();
      mids.push(box.top + box.height / 2);
    }
    const spread = Math.max(...mids) - Math.min(...mids);
    if (spread > 2) bad.push(`row ${i} "${tr.cells[0].textContent.slice(0, 30)}" centres ${spread.toFixed(1)} px apart`);
  });
  return bad;
}

// Keys, dates and amounts drawn on more than one line; a long product name that does not wrap or widens its table.
export function wholeValues() {
  const bad = [];
  const lines = (node) => {
    const r = document.createRange();
    r.selectNodeContents(node);
    return new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top))).size;
  };
  // A date, a time, a date with its time, an amount (in either language's notation).
  const WHOLE = /^(\d{4}-\d{2}-\d{2}( \d{2}:\d{2}(:\d{2})?)?|[+-]?\d{1,3}([.,]\d{3})*([.,]\d+)?)$/;
  document.querySelectorAll('#main td').forEach((td) => {
    const key = td.querySelector('.mono');
    if (key && key.closest('td') === td && lines(key) > 1) bad.push(`key "${key.textContent}" broken`);
    const t = td.textContent.trim();
    if (WHOLE.test(t) && lines(td) > 1) bad.push(`"${t}" broken`);
  });
  document.querySelectorAll('#main .stat b, #main p b').forEach((b) => {
    if (WHOLE.test(b.textContent.trim()) && lines(b) > 1) bad.push(`figure "${b.textContent}" broken`);
  });
  // The long product name wraps within its column instead of widening the table.
  const long = [...document.querySelectorAll('#main td')].find((td) => td.textContent.startsWith('Kurumsal Site Paketi ile'));
  if (long) {
    if (lines(long) < 2) bad.push('the long product name does not wrap');
    const table = long.closest('table');
    const card = table.closest('.card');
    if (table.getBoundingClientRect().width > card.clientWidth) bad.push('the table is wider than its card');
  }
  return bad;
}

// Placeholders wider (inputs) or taller (text areas) than their field's content box.
export function placeholders() {
  const bad = [];
  const ctx = document.createElement('canvas').getContext('2d');
  document.querySelectorAll('#main input[placeholder], #main textarea[placeholder]').forEach((el) => {
    const cs = getComputedStyle(el);
    const inner = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    if (el.tagName === 'INPUT') {
      ctx.font = cs.font;
      const need = ctx.measureText(el.placeholder).width;
      if (need > inner + 0.5) bad.push(`"${el.placeholder}" needs ${Math.ceil(need)} px, has ${Math.floor(inner)}`);
      return;
    }
    // A text area's placeholder wraps: it must fit the rows the area shows.
    const m = document.createElement('div');
    m.style.cssText = `position:absolute;visibility:hidden;white-space:pre-wrap;overflow-wrap:break-word;width:${inner}px;` +
      `font:${cs.font};line-height:${cs.lineHeight};letter-spacing:${cs.letterSpacing}`;
    m.textContent = el.placeholder;
    document.body.appendChild(m);
    const high = el.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
    if (m.offsetHeight > high + 0.5) bad.push(`"${el.placeholder.slice(0, 30)}…" needs ${m.offsetHeight} px of height, has ${high}`);
    m.remove();
  });
  return bad;
}

// Less than 12 px under a page's title, a back button within 8 px of it, a card whose content opens inside its padding.
export function titleRoom() {
  const bad = [];
  const main = document.getElementById('main');
  const h1 = main.querySelector(':scope > h1');
  if (h1) {
    let above = h1;
    let next = h1.nextElementSibling;
    if (next && next.classList.contains('sub')) { above = next; next = next.nextElementSibling; }
    if (next) {
      const gap = next.getBoundingClientRect().top - above.getBoundingClientRect().bottom;
      if (gap < 12) bad.push(`${gap} px under the title to ${next.className || next.tagName}`);
    }
    const back = h1.previousElementSibling;
    if (back && back.matches('button')) {
      const gap = h1.getBoundingClientRect().top - back.getBoundingClientRect().bottom;
      if (gap < 8) bad.push(`the back button ${gap} px from the title`);
    }
  }
  main.querySelectorAll('.card').forEach((card, i) => {
    const cs = getComputedStyle(card);
    const c = card.getBoundingClientRect();
    const r = document.createRange();
    r.selectNodeContents(card);
    const inner = r.getBoundingClientRect();
    // Half the leading of a first line of text is allowed; a paragraph's margin is not.
    const top = inner.top - (c.top + parseFloat(cs.borderTopWidth) + parseFloat(cs.paddingTop));
    if (top > 3) bad.push(`card ${i} "${card.textContent.trim().slice(0, 24)}" opens ${top.toFixed(1)} px inside its padding`);
  });
  return bad;
}
// Buy buttons of the market cards on one line of the grid whose bottoms differ.
export function buyButtons() {
  const byTop = {};
  for (const card of document.querySelectorAll('#main .grid > .card')) {
    const buy = card.querySelector('form button');
    if (!buy) continue;
    const top = Math.round(card.getBoundingClientRect().top);
    (byTop[top] = byTop[top] || []).push(buy.getBoundingClientRect().bottom);
  }
  return Object.values(byTop).filter((b) => Math.max(...b) - Math.min(...b) > 0.5).map((b) => `Buy buttons of one line at ${b}`);
}

// List boxes not drawn as the first text field of their form: its height, fill, frame and text colour,
// no engine look, and the app's arrow in the scheme's muted colour.
export function listBoxes() {
  const bad = [];
  const probe = document.createElement('span');
  probe.style.color = 'var(--mu)';
  document.body.appendChild(probe);
  const muted = getComputedStyle(probe).color;
  probe.remove();
  document.querySelectorAll('#main select').forEach((s) => {
    const f = s.form && s.form.querySelector('input:not([type=hidden])');
    if (!f) return;
    const a = getComputedStyle(f), b = getComputedStyle(s);
    const ha = f.getBoundingClientRect().height, hb = s.getBoundingClientRect().height;
    if (Math.abs(ha - hb) > 0.5) bad.push(`${s.name}: ${hb} px high beside a field of ${ha} px`);
    if ((b.appearance || b.webkitAppearance) !== 'none') bad.push(`${s.name}: drawn by the engine`);
    if (!b.backgroundImage.includes('linear-gradient') || !b.backgroundImage.includes(muted)) bad.push(`${s.name}: arrow ${b.backgroundImage}`);
    for (const k of ['backgroundColor', 'borderTopColor', 'borderTopLeftRadius', 'color']) {
      if (a[k] !== b[k]) bad.push(`${s.name}: ${k} ${b[k]} where the field has ${a[k]}`);
    }
  });
  return bad;
}
