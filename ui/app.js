'use strict';
// The whole customer area: one state record, one render, delegated events. Every value that comes
// from the service or the user goes through esc(); texts from the language files are markup.

const invoke = window.__HOST__.core.invoke.bind(window.__HOST__.core);

// The origin the host talks to; the footer, the subdomain suffix and the site links follow it.
const SERVICE = (function () {
  const s = window.__HOST__.service || {};
  const origin = String(s.origin || 'https://zelvano.com').replace(/\/+$/, '');
  let host = s.host;
  if (!host) {
    try { host = new URL(origin).hostname; } catch (e) { host = ''; }
  }
  return { origin: origin, host: String(host) };
})();

const state = {
  lang: 'tr',
  dict: {},
  user: null,
  page: 'dashboard',
  arg: null,
  challenge: null,
  authView: 'login',
  notice: ''
};

const NAV = [
  ['dashboard', 'cust-nav-overview', '\u{1F3E0}'],
  ['services', 'cust-nav-services', '\u{1F4E6}'],
  ['market', 'cust-nav-market', '\u{1F6D2}'],
  ['credits', 'cust-nav-credits', '\u{1F4B3}'],
  ['transfer', 'cust-nav-transfer', '\u{1F501}'],
  ['coupon', 'cust-nav-coupon', '\u{1F39F}\u{FE0F}'],
  ['referral', 'cust-nav-referral', '\u{1F91D}'],
  ['tickets', 'cust-nav-tickets', '\u{1F3A7}'],
  ['invoices', 'app-nav-invoices', '\u{1F9FE}'],
  ['webmail', 'cust-nav-webmail', '\u{2709}\u{FE0F}'],
  ['news', 'app-nav-news', '\u{1F4E3}'],
  ['profile', 'cust-nav-profile', '\u{1F464}']
];

const TICKET_STATUS = {
  0: ['cust-dash-status-open', 'ok'],
  1: ['cust-dash-status-staff-replied', ''],
  2: ['cust-dash-status-waiting', 'w'],
  3: ['cust-dash-status-closed', 'bad']
};

const LANGS = [
  { code: 'tr', name: 'Türkçe' },
  { code: 'en', name: 'English' }
];

// ---------------------------------------------------------------------------------------------
// Helpers

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// One pass, and none at all for the common value with nothing to escape: pages call this for every cell.
function esc(v) {
  const s = v === null || v === undefined ? '' : String(v);
  return /[&<>"']/.test(s) ? s.replace(/[&<>"']/g, function (c) { return ESCAPES[c]; }) : s;
}

function own(obj, key) {
  return obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key)
    ? obj[key] : undefined;
}

function T(key, params) {
  let s = own(state.dict, key);
  if (s === undefined || s === null) {
    s = own(own(window.APP_STRINGS, state.lang) || {}, key);
  }
  if (s === undefined || s === null) s = key;
  s = String(s);
  const p = params || {};
  for (const name of Object.keys(p)) {
    s = s.split(':' + name).join(String(p[name]));
  }
  return s;
}

function money(v) {
  const n = v === null || v === undefined || v === '' ? 0 : Number(v);
  return new Intl.NumberFormat(state.lang === 'en' ? 'en-US' : 'tr-TR', {
    minimumFractionDigits: 2,
    maximumFractionDigits: 2
  }).format(n);
}

let toastTimer = null;
function toast(msg, bad) {
  const el = document.getElementById('toast');
  if (!el) return;
  el.textContent = msg === null || msg === undefined ? '' : String(msg);
  el.className = bad ? 'toast bad' : 'toast';
  el.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { el.hidden = true; }, 3800);
}

function errText(e) {
  if (e !== null && typeof e === 'object' && e.errors !== null && typeof e.errors === 'object') {
    // Empty and null entries are no message: the next rule speaks instead of an empty line.
    const msgs = Object.values(e.errors).flat().filter(function (m) {
      return m !== null && m !== undefined && String(m) !== '';
    });
    if (msgs.length) return msgs.join('\n');
  }
  if (e !== null && typeof e === 'object' && e.code === 'NETWORK') return T('app-network');
  if (typeof e === 'string' && e !== '') return e;
  if (e !== null && typeof e === 'object' && typeof e.message === 'string' && e.message !== '') {
    return e.message;
  }
  return T('app-fail');
}

function expired(e) {
  return e !== null && typeof e === 'object' && e.code === 'SESSION_EXPIRED';
}

async function api(method, path, body) {
  try {
    return await invoke('api', { method: method, path: path, body: body === undefined ? null : body });
  } catch (e) {
    if (expired(e)) {
      state.user = null;
      state.notice = T('app-session-expired');
      state.authView = 'login';
      render();
    }
    throw e;
  }
}

// A failed open says so in the app's language and offers the address for copying; the system's
// reason (in its own language, naming the whole address) is the host's log line, not the user's.
function openUrl(url) {
  return Promise.resolve()
    .then(function () { return invoke('open_url', { url: url }); })
    .then(function () { return true; }, function () {
      openFailed(String(url));
      return false;
    });
}

function openFailed(url) {
  const opener = document.activeElement;
  ask({
    title: T('cust-app-open-failed'),
    text: T('cust-app-open-failed-copy'),
    address: url,
    ok: T('app-copy'),
    cancel: T('cust-app-close'),
    danger: false
  }, opener).then(function (yes) { if (yes) return copy(url); });
}

function copy(text) {
  return Promise.resolve()
    .then(function () { return navigator.clipboard.writeText(String(text)); })
    .then(function () { toast(T('app-copied')); }, function () {});
}

function head(title, sub) {
  return '<h1>' + esc(title) + '</h1>' + (sub ? '<p class="sub">' + esc(sub) + '</p>' : '');
}

function table(cols, rows, empty) {
  if (!rows || !rows.length) {
    return '<p class="muted">' + esc(empty ? empty : T('app-none')) + '</p>';
  }
  // A column without a title (the row's buttons) still names itself to a screen reader.
  return '<table><thead><tr>' + cols.map(function (c) {
    return c === '' || c === null || c === undefined
      ? '<th><span class="vh">' + esc(T('cust-app-actions')) + '</span></th>' : '<th>' + esc(c) + '</th>';
  }).join('') +
    '</tr></thead><tbody>' +
    rows.map(function (r) {
      return '<tr>' + r.map(function (c) {
        return (longWord(c) ? '<td class="long">' : WHOLE.test(c) ? '<td class="nw">' : '<td>') + c + '</td>';
      }).join('') + '</tr>';
    }).join('') +
    '</tbody></table>';
}

function ticketBadge(status) {
  const row = own(TICKET_STATUS, typeof status === 'number' || typeof status === 'string' ? status : '');
  const key = row ? row[0] : 'app-none';
  const cls = row && row[1] ? 'badge ' + row[1] : 'badge';
  return '<span class="' + cls + '">' + esc(T(key)) + '</span>';
}

function logoFile() {
  return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches
    ? 'zelvano-white-logo.png' : 'zelvano-black-logo.png';
}

// A required list or record of an answer; a page that lacks one fails with the error card.
function need(v, isList) {
  if (isList ? Array.isArray(v) : v !== null && typeof v === 'object' && !Array.isArray(v)) return v;
  throw T('app-fail');
}

// An announcement body without its tags: a block tag becomes one line break (taking the blanks and
// breaks around it), so list items and paragraphs do not run together; the body's own breaks stay.
function stripTags(s) {
  return (s === null || s === undefined ? '' : String(s))
    .replace(/<[^>]*>/g, function (t) { return BLOCK_TAG.test(t) ? '\u0001' : ''; })
    .replace(/^[\s\u0001]*\u0001[\s\u0001]*|[\s\u0001]*\u0001[\s\u0001]*$/g, '')
    .replace(/\s*\u0001[\s\u0001]*/g, '\n');
}

// Tags that end a block stand between words, so they leave a blank; inline tags sit inside a text.
const BLOCK_TAG = /^<\/?(?:p|div|br|hr|li|ul|ol|dl|dt|dd|h[1-6]|table|tr|td|th|section|article|header|footer|blockquote|pre)\b/i;

// The market's short description: tags out, white space folded, cut to `max` code units on a
// character boundary (an emoji or an accented letter is never split) and marked as cut.
function teaser(html, max) {
  const text = (html === null || html === undefined ? '' : String(html))
    .replace(/<[^>]*>/g, function (t) { return BLOCK_TAG.test(t) ? ' ' : ''; })
    .replace(/\s+/g, ' ').trim();
  if (text.length <= max) return text;
  const parts = typeof Intl === 'object' && typeof Intl.Segmenter === 'function'
    ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text) : Array.from(text);
  let out = '';
  for (const part of parts) {
    const g = typeof part === 'string' ? part : part.segment;
    if (out.length + g.length > max - 1) break;
    out += g;
  }
  return out.trimEnd() + '\u2026';
}

function sleep(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

// ---------------------------------------------------------------------------------------------
// Languages

function star(cx, cy, ro, ri) {
  const pts = [];
  for (let i = 0; i < 10; i++) {
    const a = (-90 + 36 * i) * Math.PI / 180;
    const r = i % 2 === 0 ? ro : ri;
    pts.push(fix2(cx + r * Math.cos(a)) + ',' + fix2(cy + r * Math.sin(a)));
  }
  return pts.join(' ');
}

// Two decimals, ties upwards; the small epsilon keeps 1.005-style binary noise from rounding down.
function fix2(v) {
  const r = Math.round(v * 100 + 1e-9) / 100;
  return (Object.is(r, -0) ? 0 : r).toFixed(2);
}

const FLAGS = {
  tr: '<svg class="flag" viewBox="0 0 30 20" aria-hidden="true" focusable="false">' +
    '<rect width="30" height="20" fill="#e30a17"/>' +
    '<circle cx="11" cy="10" r="5" fill="#fff"/>' +
    '<circle cx="12.5" cy="10" r="4" fill="#e30a17"/>' +
    '<polygon fill="#fff" points="' + star(16.4, 10, 2.5, 1) + '"/></svg>',
  en: '<svg class="flag" viewBox="0 0 60 40" aria-hidden="true" focusable="false">' +
    '<rect width="60" height="40" fill="#012169"/>' +
    '<path d="M0 0L60 40M60 0L0 40" stroke="#fff" stroke-width="7" fill="none"/>' +
    '<path d="M0 0L60 40M60 0L0 40" stroke="#c8102e" stroke-width="3" fill="none"/>' +
    '<path d="M30 0V40M0 20H60" stroke="#fff" stroke-width="12" fill="none"/>' +
    '<path d="M30 0V40M0 20H60" stroke="#c8102e" stroke-width="7" fill="none"/></svg>'
};

async function loadLang(code) {
  const file = 'i18n/' + code + '.json';
  const res = await fetch(file);
  if (!res.ok) throw new Error(file + ': HTTP ' + res.status);
  const dict = await res.json();
  if (dict === null || typeof dict !== 'object' || Array.isArray(dict)) {
    throw new Error(file + ': not a language file');
  }
  state.lang = code;
  state.dict = dict;
  document.documentElement.setAttribute('lang', code);
  await invoke('set_lang', { lang: code });
}

function langPicker(dir) {
  const cur = LANGS.find(function (l) { return l.code === state.lang; }) || LANGS[0];
  return '<div class="lang ' + dir + '">' +
    '<button type="button" class="lang-btn" data-lang-toggle="1" aria-haspopup="true">' +
    '<span>' + FLAGS[cur.code] + '</span><span class="grow">' + esc(cur.name) + '</span>' +
    '<span class="chev" aria-hidden="true">\u25BE</span></button>' +
    '<div class="lang-menu" hidden>' +
    LANGS.map(function (l) {
      const on = l.code === cur.code;
      return '<button type="button" class="lang-opt' + (on ? ' on' : '') + '" data-lang-set="' + l.code + '"' +
        (on ? ' aria-current="true"' : '') + '>' +
        '<span>' + FLAGS[l.code] + '</span><span class="grow">' + esc(l.name) + '</span>' +
        (on ? '<span aria-hidden="true">\u2713</span>' : '') + '</button>';
    }).join('') +
    '</div></div>';
}

// ---------------------------------------------------------------------------------------------
// Rendering

function render() {
  const app = document.getElementById('app');
  dismissDialog();
  app.innerHTML = state.user ? shell() : authView();
  fitTitles();
  if (state.user) {
    loadPage();
  } else {
    painted('signin-painted');
    // Autofocus only works once per document; later views get their focus here.
    const af = app.querySelector('[autofocus]');
    if (af) af.focus();
  }
}

// A text cut with an ellipsis carries the whole of it as its title; one shown in full has none, so the
// engine draws no tooltip that only repeats it (and none that outlives the screen it belonged to).
function fitTitles() {
  document.querySelectorAll('[data-fit]').forEach(function (el) {
    if (el.scrollWidth > el.clientWidth) el.setAttribute('title', el.textContent);
    else el.removeAttribute('title');
  });
}

// Marks, once, the first frame drawn with a view in it (a task queued from a frame callback runs
// after that frame is out), so start-up can be timed to what the user sees.
function painted(name) {
  const once = function () { if (!performance.getEntriesByName(name).length) performance.mark(name); };
  if (!performance.getEntriesByName(name).length) requestAnimationFrame(function () { setTimeout(once); });
}

function shell() {
  const lit = state.page === 'ticket' ? 'tickets' : state.page;
  const user = state.user && typeof state.user === 'object' ? state.user : {};
  return '<div class="shell"><a href="#main" class="skip" data-a="skip">' + esc(T('cust-app-skip')) + '</a>' +
    '<aside class="side">' +
    '<img class="logo" src="assets/' + logoFile() + '" alt="Zelvano">' +
    NAV.map(function (n) {
      const on = n[0] === lit;
      return '<button type="button" class="nav' + (on ? ' on' : '') + '" data-nav="' + n[0] + '"' +
        (on ? ' aria-current="page"' : '') + '>' + n[2] + ' ' + esc(T(n[1])) + '</button>';
    }).join('') +
    '<div class="sp"></div>' +
    langPicker('up') +
    '<button type="button" class="nav" data-a="site">\u{1F310} ' + T('cust-nav-back-to-site') + '</button>' +
    '<button type="button" class="nav" data-a="logout" data-fit="1">\u{1F6AA} ' +
    T('cust-nav-logout') + ' (<bdi>' + esc(user.username) + '</bdi>)</button>' +
    '</aside><main class="main" id="main">' + T('app-loading') + '</main></div>';
}

async function loadPage() {
  const el = document.getElementById('main');
  if (!el) return;
  dismissDialog();
  const page = PAGES[state.page];
  el.innerHTML = '<p class="muted">' + T('app-loading') + '</p>';
  try {
    const html = await page(state.arg);
    el.innerHTML = html;
    if (state.page === 'dashboard') painted('overview-painted');
  } catch (e) {
    if (e === null || e === undefined || expired(e)) return;
    el.innerHTML = errorCard(e);
  }
  focusHeading(el);
}

// A page that could not be loaded says so, with its reason and a way to try again.
function errorCard(e) {
  return '<div class="card err"><h1>' + esc(T('cust-app-load-failed')) + '</h1><p class="why">' + esc(errText(e)) +
    '</p><button type="button" class="btn" data-a="retry">' + esc(T('cust-app-retry')) + '</button></div>';
}

// After a page change the focus would fall back to the start of the window; it goes to the page's
// heading instead (reachable by script, not by Tab), so the next Tab lands in the page and a screen
// reader reads out where the user is. Focus the user has put elsewhere meanwhile stays where it is.
function focusHeading(el) {
  if (!el.isConnected || dialogOpen()) return;
  const at = document.activeElement;
  if (at && at !== document.body && !el.contains(at)) return;
  const h = pageHeading(el);
  if (h) focusByScript(h);
}

function pageHeading(el) { return el.querySelector('h1') || el.querySelector('h2'); }

// Focus for an element that is not a Tab stop and does not become one.
function focusByScript(el) {
  el.setAttribute('tabindex', '-1');
  el.focus();
}

// A cell of digits and their separators only, with one where a line could break (a date, a time, a
// date with its time), is kept on one line. Plain amounts offer no break and need no mark.
const WHOLE = /^(?=.*[-:/ ])[0-9][0-9 .,:/+-]{0,31}$/;

// A table cell whose text holds a word too long for any column may break it; the rest keep their
// words whole. Decided on the markup, so a page of hundreds of rows is not walked again: the text is
// what the document will read, tags dropped and each escape ("&amp;", "&rarr;") one character. One
// pass over the markup, copying nothing: this runs for every cell of every table.
const ESCAPE_AT = /&#?\w+;/y;
function longWord(cell) {
  const s = String(cell);
  if (s.length <= 20) return false;
  let run = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 60) { // "<": a tag holds no text, and the word goes on across it, except a line break chance
      const end = s.indexOf('>', i + 1);
      if (end !== -1) {
        if (end === i + 4 && s.startsWith('<wbr>', i)) run = 0;
        i = end;
        continue;
      }
    } else if (c === 38) { // "&": an escape is one character
      ESCAPE_AT.lastIndex = i;
      if (ESCAPE_AT.test(s)) i = ESCAPE_AT.lastIndex - 1;
    } else if (space(c)) {
      run = 0;
      continue;
    }
    if (++run > 20) return true;
  }
  return false;
}

// What \s matches, by character code.
function space(c) {
  return c === 32 || (c >= 9 && c <= 13) || (c > 127 && (c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff));
}

function go(page, arg) {
  state.page = page;
  state.arg = arg === undefined ? null : arg;
  render();
}

// ---------------------------------------------------------------------------------------------
// Sign-in screens and start-up

function field(id, label, attrs) {
  return '<label for="' + id + '">' + label + '</label><input id="' + id + '" ' + attrs + '>';
}

function authView() {
  const year = String(new Date().getFullYear());
  const bullets = ['auth-trust-ssl', 'auth-trust-instant', 'auth-trust-secure-recovery', 'auth-trust-support'];
  let body;
  if (state.authView === 'register') {
    body = '<h1>' + T('app-register') + '</h1>' +
      '<form id="f-register">' +
      field('r-username', T('app-username'), 'name="username" required pattern="[A-Za-z0-9_]{3,50}" autofocus autocomplete="username"') +
      field('r-email', T('app-email'), 'name="email" type="email" required autocomplete="email"') +
      field('r-realname', T('app-realname'), 'name="realname" autocomplete="name"') +
      field('r-password', T('app-password'), 'name="password" type="password" required minlength="6" autocomplete="new-password"') +
      '<div class="err" id="err" role="alert"></div>' +
      '<button class="btn" style="width:100%;margin-top:10px">' + T('app-register') + '</button>' +
      '</form>' +
      '<p>' + T('app-have-account') + ' <a href="#" data-a="to-login">' + T('app-login') + '</a></p>';
  } else if (state.authView === 'verify') {
    const email = state.challenge && state.challenge.email;
    body = '<h1>' + T('auth-verify-code-title') + '</h1>' +
      // An address of any length stays on one line, cut with an ellipsis; the whole of it is the title.
      '<p class="sub">' + T('auth-verify-code-sent-to') + ' <bdi class="addr" data-fit="1">' + esc(email) +
      '</bdi></p>' +
      '<form id="f-verify">' +
      field('v-code', T('app-code'), 'name="code" inputmode="numeric" maxlength="6" required autofocus autocomplete="one-time-code"') +
      '<div class="err" id="err" role="alert"></div>' +
      '<div class="row"><button class="btn grow">' + T('app-verify') + '</button>' +
      '<button type="button" class="btn sec" data-a="resend">' + T('app-resend') + '</button></div>' +
      '</form>' +
      '<p><a href="#" data-a="to-login">' + T('auth-back-to-login') + '</a></p>';
  } else {
    body = '<h1>' + T('app-welcome') + '</h1>' +
      '<p class="sub">' + T('auth-secure-portal') + '</p>' +
      (state.notice ? '<div class="err notice" role="status">' + esc(state.notice) + '</div>' : '') +
      '<form id="f-login">' +
      field('l-login', T('app-username-email'), 'name="login" required autofocus autocomplete="username"') +
      field('l-password', T('app-password'), 'name="password" type="password" required autocomplete="current-password"') +
      '<div class="err" id="err" role="alert"></div>' +
      '<button class="btn" style="width:100%;margin-top:10px">' + T('app-login') + '</button>' +
      '</form>' +
      '<p><a href="#" data-a="forgot">' + T('app-forgot') + '</a> \u00B7 ' + T('app-no-account') +
      ' <a href="#" data-a="to-register">' + T('app-register') + '</a></p>';
  }
  return '<div class="auth">' +
    '<section class="auth-brand" role="complementary"><div class="blob b1"></div><div class="blob b2"></div>' +
    '<div class="brand-in"><img src="assets/zelvano-white-logo.png" alt="Zelvano">' +
    '<h2>' + esc(T('auth-secure-portal')) + '</h2>' +
    '<p>' + esc(T('cust-dash-support-center')) + '</p>' +
    '<ul>' + bullets.map(function (k) {
      return '<li><span class="tick" aria-hidden="true">\u2713</span>' + esc(T(k)) + '</li>';
    }).join('') + '</ul></div>' +
    '<small>\u00A9 ' + year + ' Zelvano \u00B7 ' + esc(SERVICE.host) + '</small></section>' +
    '<section class="auth-form" role="main"><div class="auth-lang">' + langPicker('down') + '</div>' +
    '<div class="auth-box">' + body + '</div></section></div>';
}

async function afterAuth(p) {
  if (p && p.two_factor) {
    state.challenge = p;
    state.authView = 'verify';
    render();
    return;
  }
  let user = p ? p.user : null;
  if (user === null || user === undefined) {
    const me = await api('GET', 'auth/me');
    user = me ? me.user : null;
  }
  // A sign-in that names no user leaves nobody signed in; say so instead of drawing an empty shell.
  if (user === null || user === undefined) throw T('app-fail');
  state.user = user;
  state.notice = '';
  state.page = 'dashboard';
  render();
}

async function boot() {
  const lang = await invoke('get_lang');
  await loadLang(lang);
  try {
    const r = await invoke('session_check');
    if (r && r.user) state.user = r.user;
  } catch (e) {
    if (expired(e)) state.notice = T('app-session-expired');
    else if (e && e.code === 'NETWORK') state.notice = T('app-network');
  }
  render();
}

// ---------------------------------------------------------------------------------------------
// Event dispatch

function setErr(e) {
  const el = document.getElementById('err');
  if (el) el.textContent = errText(e);
}

function formValues(form) {
  const v = {};
  for (const [k, val] of new FormData(form)) v[k] = typeof val === 'string' ? val : '';
  return v;
}

function direct(path, body) {
  return invoke('api', { method: 'POST', path: path, body: body });
}

const ACTIONS = {
  logout: async function () {
    await invoke('logout');
    state.user = null;
    state.authView = 'login';
    render();
  },
  site: function () { return openUrl(SERVICE.origin); },
  forgot: function () { return openUrl(SERVICE.origin + '/sifremi-unuttum'); },
  'to-login': function () { state.authView = 'login'; render(); },
  'to-register': function () { state.authView = 'register'; render(); },
  resend: async function () {
    const ch = state.challenge || {};
    await direct('auth/resend', { challenge: ch.challenge });
    toast(T('auth-verify-code-resent', { email: ch.email === undefined || ch.email === null ? '' : ch.email }));
  },
  'close-ticket': async function (el) {
    if (!await ask({ title: T('cust-tkt-close-confirm'), ok: T('cust-app-close-ticket') }, el)) return;
    await api('POST', 'tickets/' + el.dataset.id + '/close', {});
    await loadPage();
  },
  unlink: async function (el) {
    const text = T('cust-prof-unlink-confirm', { provider: el.dataset.name || '' });
    if (!await ask({ title: text, ok: T('cust-app-unlink') }, el)) return;
    await api('POST', 'profile/links/' + el.dataset.id + '/unlink', {});
    await loadPage();
  },
  mdel: async function (el) {
    const text = T('cust-mail-delete-confirm', { email: el.dataset.name || '' });
    if (!await ask({ title: text, ok: T('cust-app-delete-mailbox') }, el)) return;
    await api('POST', 'webmail/' + el.dataset.id + '/delete', {});
    await loadPage();
  },
  retry: function () { return loadPage(); },
  skip: function () {
    const main = document.getElementById('main');
    if (!main) return;
    focusByScript(pageHeading(main) || main);
  }
};

// ---------------------------------------------------------------------------------------------
// The app's own dialog: a modal in the page, in the app's language, in place of the engine's
// confirm() (titled with the page's address, its buttons in the system's language). One at a time;
// it answers true for the action button and false for cancel, Escape, or a redraw of the screen
// under it. The focus goes back to the element that opened it.

let dialog = null; // { el, opener, done }

function dialogOpen() { return dialog !== null; }

function ask(o, opener) {
  dismissDialog();
  const el = document.createElement('dialog');
  el.className = 'dlg';
  el.setAttribute('aria-labelledby', 'dlg-title');
  const form = document.createElement('form');
  form.method = 'dialog';
  const title = document.createElement('h2');
  title.id = 'dlg-title';
  title.textContent = o.title;
  form.appendChild(title);
  if (o.text) {
    const p = document.createElement('p');
    p.textContent = o.text;
    form.appendChild(p);
    el.setAttribute('aria-describedby', 'dlg-text');
    p.id = 'dlg-text';
  }
  if (o.address) {
    const a = document.createElement('p');
    a.className = 'mono addr';
    a.textContent = o.address;
    form.appendChild(a);
  }
  const row = document.createElement('div');
  row.className = 'row dlg-btns';
  const cancel = document.createElement('button');
  cancel.className = 'btn sec';
  cancel.value = 'cancel';
  cancel.textContent = o.cancel || T('cust-app-cancel');
  const ok = document.createElement('button');
  ok.className = o.danger === false ? 'btn' : 'btn bad';
  ok.value = 'ok';
  ok.textContent = o.ok;
  row.appendChild(cancel);
  row.appendChild(ok);
  form.appendChild(row);
  el.appendChild(form);
  document.body.appendChild(el);
  return new Promise(function (resolve) {
    dialog = { el: el, opener: opener instanceof Element ? opener : null, done: resolve };
    el.showModal();
    cancel.focus();
  });
}

// The dialog's end, however it came: its buttons (the form's own dialog submission), Escape, or
// dismissDialog. Listened for on the document, as every other event of the page.
function onDialogClose(e) {
  if (!dialog || e.target !== dialog.el) return;
  const d = dialog;
  dialog = null;
  d.el.remove();
  if (d.opener && d.opener.isConnected) d.opener.focus();
  d.done(d.el.returnValue === 'ok');
}

function dismissDialog() {
  if (!dialog) return;
  const d = dialog;
  d.el.returnValue = 'cancel';
  d.el.close('cancel');
  // A dialog closed from script announces it with a queued event; the answer does not wait for it.
  if (dialog === d) onDialogClose({ target: d.el });
}

// Tab and Shift+Tab go round the dialog's buttons, and Escape cancels, in every engine alike.
function dialogKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    dismissDialog();
    return;
  }
  if (e.key !== 'Tab') return;
  const items = Array.prototype.slice.call(dialog.el.querySelectorAll('button'));
  if (!items.length) return;
  e.preventDefault();
  const i = items.indexOf(document.activeElement);
  const n = items.length;
  items[i < 0 ? 0 : (i + (e.shiftKey ? n - 1 : 1)) % n].focus();
}

function nonEmpty(el, name) {
  const v = el.getAttribute(name);
  return v !== null && v !== '' ? v : null;
}

async function onClick(e) {
  const el = e.target.closest && e.target.closest('[data-nav],[data-a],[data-copy],[data-open]');
  if (!el || !this.contains(el)) return;
  if (el.tagName === 'A') e.preventDefault();
  try {
    const nav = nonEmpty(el, 'data-nav');
    const cp = nonEmpty(el, 'data-copy');
    const op = nonEmpty(el, 'data-open');
    if (nav) go(nav, nonEmpty(el, 'data-arg'));
    else if (cp) await copy(cp);
    else if (op) await openUrl(op);
    else if (Object.prototype.hasOwnProperty.call(ACTIONS, el.dataset.a)) await ACTIONS[el.dataset.a](el);
  } catch (err) {
    if (err !== null && err !== undefined && !expired(err)) toast(errText(err), true);
  }
}

async function onSubmit(e) {
  e.preventDefault();
  const form = e.target;
  const id = form.id || '';
  const signIn = id === 'f-login' || id === 'f-register' || id === 'f-verify';
  const v = formValues(form);
  const btn = Array.prototype.find.call(form.querySelectorAll('button'), function (b) { return b.type !== 'button'; });
  const label = btn ? btn.innerHTML : '';
  if (btn) {
    btn.disabled = true;
    btn.textContent = '\u23F3 ' + T('app-loading');
  }
  const errEl = document.getElementById('err');
  if (errEl) errEl.textContent = '';
  try {
    if (id === 'f-login') {
      await afterAuth(await direct('auth/login', { email: v.login, username: v.login, password: v.password }));
    } else if (id === 'f-register') {
      await afterAuth(await direct('auth/register', v));
    } else if (id === 'f-verify') {
      await afterAuth(await direct('auth/verify', {
        challenge: state.challenge ? state.challenge.challenge : undefined,
        code: v.code
      }));
    } else {
      const name = form.dataset.form;
      if (name && Object.prototype.hasOwnProperty.call(FORMS, name)) {
        if (await FORMS[name](v, form.dataset.id, form)) await loadPage();
      }
    }
  } catch (err) {
    if (err !== null && err !== undefined && !expired(err)) {
      if (signIn) setErr(err);
      else toast(errText(err), true);
    }
  } finally {
    if (btn && btn.isConnected) {
      btn.disabled = false;
      btn.innerHTML = label;
    }
  }
}

function onDocClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  const toggle = t ? t.closest('[data-lang-toggle]') : null;
  const mine = toggle ? toggle.nextElementSibling : null;
  document.querySelectorAll('.lang-menu').forEach(function (m) { if (m !== mine) m.hidden = true; });
  document.querySelectorAll('.lang-btn').forEach(function (b) { b.setAttribute('aria-expanded', 'false'); });
  if (toggle) {
    if (mine) {
      mine.hidden = !mine.hidden;
      toggle.setAttribute('aria-expanded', mine.hidden ? 'false' : 'true');
    }
    return;
  }
  const opt = t ? t.closest('[data-lang-set]') : null;
  if (opt) loadLang(opt.getAttribute('data-lang-set')).then(render);
}

// Escape closes an open language menu and gives the focus back to its button; Space works a link
// the way it works a button.
function onKey(e) {
  // F5 and Ctrl+R run the current page's load again; the document itself is never reloaded, as
  // that would sign the page out of its state. Signed out, or under a dialog, they do nothing.
  if (e.key === 'F5' || ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'r' || e.key === 'R'))) {
    e.preventDefault();
    if (!e.repeat && state.user && !dialogOpen()) loadPage();
    return;
  }
  if (dialogOpen()) {
    dialogKey(e);
    return;
  }
  if (e.key === ' ' && e.target instanceof Element && e.target.matches('a[data-a], a[data-nav]')) {
    e.preventDefault();
    e.target.click();
    return;
  }
  if (e.key !== 'Escape') return;
  document.querySelectorAll('.lang-menu').forEach(function (m) {
    if (m.hidden) return;
    m.hidden = true;
    const b = m.previousElementSibling;
    if (b) { b.setAttribute('aria-expanded', 'false'); b.focus(); }
  });
}

// A menu that the keyboard has left is closed; a pointer leaving it is the click listener's business.
function onFocusOut(e) {
  const picker = e.target instanceof Element ? e.target.closest('.lang') : null;
  const to = e.relatedTarget;
  if (!picker || !(to instanceof Element) || picker.contains(to)) return;
  const menu = picker.querySelector('.lang-menu');
  const btn = picker.querySelector('.lang-btn');
  if (menu && !menu.hidden) {
    menu.hidden = true;
    if (btn) btn.setAttribute('aria-expanded', 'false');
  }
}

// The webview's own validation text is in the system's language and names no rule: each refused
// field gets the rule it breaks, in the app's language.
function ruleText(el) {
  const v = el.validity;
  if (v.valueMissing) return T('cust-val-required');
  if (v.typeMismatch && el.type === 'email') return T('cust-val-email');
  if (v.patternMismatch && el.name === 'username') return T('cust-val-username');
  if (v.tooShort) return T('cust-val-min-length', { min: el.minLength, len: el.value.length });
  if (v.badInput) return T('cust-val-number');
  if (v.rangeUnderflow || v.rangeOverflow) return T('cust-val-range', { min: el.min, max: el.max });
  if (v.stepMismatch) return T('cust-val-whole');
  return T('cust-val-invalid');
}

function onInvalid(e) {
  const el = e.target;
  if (el && typeof el.setCustomValidity === 'function') el.setCustomValidity(ruleText(el));
}

// An edit clears the message, so that the next submission judges the new value.
function onEdit(e) {
  const el = e.target;
  if (el && typeof el.setCustomValidity === 'function' && el.validity && el.validity.customError) el.setCustomValidity('');
}

// ---------------------------------------------------------------------------------------------
// Pages

// A domain or mail address in a narrow column may go to the next line after a dot or the at sign,
// never inside a name.
function address(v) {
  return esc(v).replace(/[.@]/g, '$&<wbr>');
}

// Long lists pass their constant texts in once instead of looking them up for every row.
function keyCell(key, copyText) {
  const k = key === null || key === undefined ? '' : String(key);
  return '<span class="mono' + (k.length <= 40 ? ' nw' : '') + '">' + esc(k) + '</span> <button type="button" class="btn sm sec" data-copy="' +
    esc(key) + '">' + (copyText === undefined ? T('app-copy') : copyText) + '</button>';
}

function expiry(l, lifetimeText) {
  return l.expiry_date ? esc(l.expiry_date) : (lifetimeText === undefined ? T('cust-dash-status-lifetime') : lifetimeText);
}

function card(title, inner, cls) {
  return '<div class="card' + (cls ? ' ' + cls : '') + '">' + (title ? '<h2>' + title + '</h2>' : '') + inner + '</div>';
}

function stat(label, value, extra) {
  return '<div class="card stat"><span>' + label + '</span><b>' + value + '</b>' + (extra || '') + '</div>';
}

function backButton(page, key) {
  return '<button type="button" class="btn sec sm back" data-nav="' + page + '">\u2190 ' + T(key) + '</button>';
}

const TICKET_CATS = [
  ['Teknik', 'cust-tkt-cat-tech'],
  ['Lisans', 'cust-tkt-cat-license'],
  ['Ödeme', 'cust-tkt-cat-billing'],
  ['Kurulum', 'cust-tkt-cat-setup'],
  ['Genel', 'cust-tkt-cat-general']
];

const PROVIDERS = [['nv', 'Norvexa'], ['quorbit', 'Quorbit'], ['discord', 'Discord']];

function isSubPack(p) {
  const name = p && p.name !== null && p.name !== undefined ? String(p.name) : '';
  return Number(p && p.id) === 1 || name.toLowerCase().indexOf('subdomain') >= 0;
}

function buyForm(p) {
  const sub = isSubPack(p);
  const ph = T(sub ? 'cust-mkt-modal-subdomain-ph' : 'cust-mkt-modal-domain-ph');
  return '<form data-form="buy" data-id="' + esc(p.id) + '" data-sub="' + (sub ? '1' : '0') + '" data-name="' +
    esc(p.name) + '" novalidate>' +
    '<div class="row" style="flex-wrap:nowrap"><input class="grow" name="' + (sub ? 'subdomain' : 'domain') +
    '" required autocomplete="off" spellcheck="false" placeholder="' + esc(ph) + '" aria-label="' + esc(ph) + '">' +
    (sub ? '<span class="muted">.' + esc(SERVICE.host) + '</span>' : '') + '</div>' +
    '<div class="err field-err" role="alert"></div>' +
    '<button class="btn" style="width:100%;margin-top:8px">' + T('cust-mkt-buy-now') + '</button></form>';
}

async function pollPayment(orderId) {
  for (let i = 0; i < 120; i++) {
    await sleep(5000);
    if (state.page !== 'credits' || !state.user) return;
    let r;
    try {
      r = await api('GET', 'payments/status/' + orderId);
    } catch (e) {
      continue;
    }
    if (r && r.status === 'paid') {
      toast(T('app-paid'));
      loadPage();
      return;
    }
  }
}

const PAGES = {
  dashboard: async function () {
    const d = need(await api('GET', 'panel/dashboard'));
    const lic = need(await api('GET', 'licenses', { limit: 8 }), true);
    const tickets = need(d.tickets, true);
    const invoices = need(d.invoices, true);
    return head(T('cust-nav-overview')) +
      '<div class="grid">' +
      stat(T('cust-dash-account-balance'), money(d.credits),
        '<div style="margin-top:8px"><button type="button" class="btn sm" data-nav="credits">' +
        T('cust-dash-topup-btn') + '</button></div>') +
      stat(T('cust-dash-active-licenses'), esc(d.licenses)) +
      stat(T('cust-dash-support-tickets'), tickets.length) +
      '</div>' +
      card(T('cust-dash-my-licenses'), table(
        [T('cust-dash-th-domain'), T('cust-dash-th-license-key'), T('cust-dash-th-status'), T('cust-dash-th-expiry')],
        lic.map(function (l) { return [esc(l.domain), keyCell(l.license_key), esc(l.status), expiry(l)]; }),
        T('cust-dash-no-licenses'))) +
      card(T('cust-dash-recent-tickets'), table(
        ['#', T('cust-dash-th-subject'), T('cust-dash-th-status'), ''],
        tickets.map(function (t) {
          return [esc(t.id), esc(t.baslik ? t.baslik : t.title), ticketBadge(Number(t.durum === undefined ? 0 : t.durum)),
            '<button type="button" class="btn sm sec" data-nav="tickets" data-arg="' + esc(t.id) + '">' +
            T('cust-dash-view') + '</button>'];
        }),
        T('cust-dash-no-tickets'))) +
      card(T('app-nav-invoices'), table(
        ['#', T('app-date'), T('app-amount')],
        invoices.map(function (i) {
          const total = i.toplam === undefined || i.toplam === null ? i.tutar : i.toplam;
          return [esc(i.id), esc(i.tarih ? i.tarih : i.date), esc(total)];
        })));
  },

  services: async function () {
    const both = await Promise.all([api('GET', 'licenses', { limit: 500 }), api('GET', 'purchases')]);
    const lic = need(both[0], true);
    const buys = need(both[1], true);
    const unassigned = T('cust-srv-unassigned'), download = T('cust-srv-download-file');
    const copyText = T('app-copy'), lifetime = T('cust-dash-status-lifetime');
    const domainLabel = esc(T('cust-srv-th-domain')), change = T('cust-srv-change-domain');
    return head(T('cust-srv-title')) +
      card(T('cust-srv-purchased-scripts'), table(
        [T('cust-srv-th-product-name'), T('cust-srv-th-domain'), T('cust-srv-th-purchase-date'), T('cust-srv-th-download')],
        buys.map(function (p) {
          return [esc(p.product_name), p.domain ? esc(p.domain) : unassigned, esc(p.date),
            p.download_url ? '<button type="button" class="btn sm" data-open="' + esc(p.download_url) + '">' +
              download + '</button>' : ''];
        }))) +
      card(T('cust-srv-domain-licenses'), table(
        [T('cust-srv-th-domain'), T('cust-dash-th-license-key'), T('cust-srv-th-expiry-date'), ''],
        lic.map(function (l) {
          return [address(l.domain), keyCell(l.license_key, copyText), expiry(l, lifetime),
            '<form class="row" data-form="domain" data-id="' + esc(l.id) + '">' +
            '<input name="domain" placeholder="example.com" value="' + esc(l.domain) + '" style="width:170px" aria-label="' +
            domainLabel + '">' +
            '<button class="btn sm">' + change + '</button></form>'];
        }),
        T('cust-srv-no-licenses')));
  },

  invoices: async function () {
    const list = need(await api('GET', 'invoices'), true);
    let cols = [];
    if (list.length) {
      const first = need(list[0]);
      cols = Object.keys(first).filter(function (k) { return k !== 'id' && k !== 'siparis_id'; })
        .filter(function (k) { return first[k] !== null; })
        .filter(function (k) { return String(first[k]).length < 40; })
        .slice(0, 6);
    }
    return head(T('app-nav-invoices')) +
      card('', table(['#'].concat(cols), list.map(function (r) {
        return [esc(r.id)].concat(cols.map(function (k) { return esc(r[k]); }));
      })));
  },

  market: async function () {
    const both = await Promise.all([api('GET', 'products'), api('GET', 'profile')]);
    const products = need(both[0], true);
    const prof = need(both[1]);
    return head(T('cust-mkt-title'), T('cust-mkt-subtitle')) +
      '<p>' + T('cust-mkt-wallet-balance') + ': <b>' + money(prof.credits) + '</b></p>' +
      '<div class="grid products">' + products.map(function (p) {
        return '<div class="card product"><h2>' + esc(p.name) + '</h2>' +
          '<p class="muted">' + esc(teaser(p.description, 140)) + '</p>' +
          '<p>' + (p.discount_percent ? '<s class="muted">' + money(p.original_price) + '</s> ' : '') +
          '<b>' + money(p.price) + '</b></p>' + buyForm(p) + '</div>';
      }).join('') + '</div>';
  },

  credits: async function () {
    const all = await Promise.all([api('GET', 'payments/methods'), api('GET', 'payments', { limit: 50 }), api('GET', 'profile')]);
    const methods = all[0] || {};
    const pays = need(all[1], true);
    const prof = need(all[2]);
    return '<h1>' + esc(T('cust-crd-title')) + '</h1><p class="sub">' + T('cust-crd-wallet-desc') + '</p>' +
      '<div class="grid">' + stat(T('cust-crd-usable-balance'), money(prof.credits)) + '</div>' +
      card(T('cust-crd-add-balance-title'),
        '<form class="row" data-form="paytr"><input type="number" name="amount" min="10" max="50000" value="100" ' +
        'style="width:140px" aria-label="' + esc(T('cust-crd-th-amount')) + '">' +
        '<button class="btn">' + T('cust-crd-paytr-title') + '</button></form>' +
        '<p class="muted">' + T('cust-crd-min-amount') +
        (methods.bonus_rate ? ' \u00B7 +%' + esc(methods.bonus_rate) : '') + '</p>' +
        '<div id="payinfo" aria-live="polite"></div>') +
      card(T('cust-crd-history-title'), table(
        [T('cust-crd-th-date'), T('cust-crd-th-method'), T('cust-crd-th-amount')],
        pays.map(function (p) { return [esc(p.date), esc(p.method), money(p.amount)]; }),
        T('cust-crd-history-empty-title')));
  },

  transfer: async function () {
    const both = await Promise.all([api('GET', 'wallet/transfers'), api('GET', 'profile')]);
    const list = need(both[0], true);
    const prof = need(both[1]);
    return head(T('cust-xfer-title'), T('cust-xfer-hero-desc')) +
      card('', '<p>' + T('cust-xfer-balance') + ': <b>' + money(prof.credits) + '</b></p>' +
        '<form data-form="transfer">' +
        field('x-recipient', T('cust-xfer-recipient'), 'name="recipient" required placeholder="' +
          esc(T('cust-xfer-recipient-ph')) + '" autocomplete="off"') +
        field('x-amount', T('cust-xfer-amount'), 'name="amount" type="number" required min="1" max="5000"') +
        '<p class="muted">' + T('cust-xfer-note') + '</p>' +
        '<button class="btn">' + T('cust-xfer-send') + '</button></form>') +
      card(T('cust-xfer-history'), table(
        [T('cust-xfer-th-date'), T('cust-xfer-th-party'), T('cust-xfer-th-amount')],
        list.map(function (t) {
          return [esc(t.date), T(t.direction === 'out' ? 'cust-xfer-to' : 'cust-xfer-from') + ' <bdi>' + esc(t.party) + '</bdi>',
            money(t.amount)];
        }),
        T('cust-xfer-empty')));
  },

  coupon: async function () {
    const list = need(await api('GET', 'wallet/coupons'), true);
    return head(T('cust-cpn-title'), T('cust-cpn-hero-desc')) +
      card('', '<form class="row" data-form="coupon"><input class="grow" name="code" required placeholder="' +
        esc(T('cust-cpn-placeholder')) + '" aria-label="' + esc(T('cust-cpn-placeholder')) + '" autocomplete="off">' +
        '<button class="btn">' + T('cust-cpn-btn') + '</button></form>') +
      card(T('cust-cpn-history'), table(
        [T('cust-cpn-th-code'), T('cust-cpn-th-credit')],
        list.map(function (c) { return [esc(c.code), money(c.kredi)]; }),
        T('cust-cpn-empty')));
  },

  referral: async function () {
    const r = need(await api('GET', 'wallet/referral'));
    const referred = need(r.referred, true);
    return head(T('cust-ref-title'), T('cust-ref-hero-desc')) +
      card('', '<div class="row"><input class="grow mono" readonly value="' + esc(r.link) + '" aria-label="' +
        esc(T('cust-ref-title')) + '">' +
        '<button type="button" class="btn" data-copy="' + esc(r.link) + '">' + T('cust-ref-copy') + '</button></div>') +
      '<div class="grid">' + stat(T('cust-ref-stat-invited'), referred.length) +
      stat(T('cust-ref-stat-deposits'), money(r.total_deposits)) + '</div>' +
      card(T('cust-ref-list-title'), table(
        [T('cust-ref-th-user'), T('cust-ref-th-date'), T('cust-ref-th-count'), T('cust-ref-th-total')],
        referred.map(function (u) { return [esc(u.username), esc(u.date), esc(u.deposit_count), money(u.deposit_total)]; }),
        T('cust-ref-empty')));
  },

  tickets: async function (arg) {
    if (arg !== null && arg !== undefined && arg !== '') return PAGES.ticket(arg);
    const list = need(await api('GET', 'tickets'), true);
    return head(T('cust-tkt-title'), T('cust-tkt-hero-desc')) +
      card(T('cust-tkt-new-hero-title'),
        '<form data-form="ticket">' +
        field('t-subject', T('cust-tkt-subject-label'), 'name="subject" required placeholder="' + esc(T('cust-tkt-subject-ph')) + '"') +
        '<label for="t-category">' + T('cust-tkt-category-label') + '</label><select id="t-category" name="category">' +
        TICKET_CATS.map(function (c, i) {
          return '<option value="' + c[0] + '"' + (i === 0 ? ' selected' : '') + '>' + T(c[1]) + '</option>';
        }).join('') + '</select>' +
        '<label for="t-message">' + T('cust-tkt-message-label') + '</label><textarea id="t-message" name="message" rows="4" required placeholder="' +
        esc(T('cust-tkt-message-ph')) + '"></textarea>' +
        '<button class="btn" style="margin-top:10px">' + T('cust-tkt-send-btn') + '</button></form>') +
      card(T('cust-tkt-list-title'), table(
        ['#', T('cust-dash-th-subject'), T('cust-dash-th-category'), T('cust-dash-th-status'), T('cust-dash-th-updated'), ''],
        list.map(function (t) {
          return [esc(t.id), esc(t.title), esc(t.category),
            ticketBadge(t.status === undefined || t.status === null ? NaN : Number(t.status)), esc(t.last_update),
            '<button type="button" class="btn sm sec" data-nav="tickets" data-arg="' + esc(t.id) + '">' + T('cust-dash-view') + '</button>'];
        }),
        T('cust-tkt-empty')));
  },

  ticket: async function (id) {
    let t;
    try {
      t = need(await api('GET', 'tickets/' + id));
    } catch (e) {
      // A ticket that cannot be shown still leaves the way back to the list.
      if (e === null || e === undefined || expired(e)) throw e;
      return backButton('tickets', 'cust-tkt-all-tickets') + errorCard(e);
    }
    const closed = Number(t.status) === 3;
    const me = state.user && typeof state.user === 'object' ? state.user.username : undefined;
    const replies = t.replies === undefined || t.replies === null ? [] : need(t.replies, true);
    return backButton('tickets', 'cust-tkt-all-tickets') +
      head('#' + (t.id === undefined || t.id === null ? '' : t.id) + ' ' + (t.title === undefined || t.title === null ? '' : t.title)) +
      card('', '<p>' + ticketBadge(t.status === undefined || t.status === null ? NaN : Number(t.status)) + ' \u00B7 ' +
        esc(t.category) + ' \u00B7 ' + esc(t.created_at) + '</p>' +
        '<div class="reply"><div class="msg">' + esc(t.message) + '</div></div>' +
        replies.map(function (r) {
          const staff = r.author !== undefined && r.author !== null && r.author !== '' && r.author !== me;
          return '<div class="reply' + (staff ? ' staff' : '') + '"><b><bdi>' + esc(r.author) + '</bdi></b> <span class="muted">' +
            esc(r.date) + '</span><div class="msg">' + esc(r.content) + '</div></div>';
        }).join('')) +
      (closed
        ? card('', '<b>' + T('cust-tkt-closed-title') + '</b><p class="muted">' + T('cust-tkt-closed-desc') + '</p>')
        : card('', '<form data-form="reply" data-id="' + esc(t.id) + '">' +
          '<textarea name="message" rows="3" required placeholder="' + esc(T('cust-tkt-reply-ph')) + '" aria-label="' +
          esc(T('cust-tkt-reply-send-btn')) + '"></textarea>' +
          '<div class="row" style="margin-top:8px"><button class="btn">' + T('cust-tkt-reply-send-btn') + '</button>' +
          '<button type="button" class="btn bad" data-a="close-ticket" data-id="' + esc(t.id) + '">' +
          T('cust-tkt-close-btn') + '</button></div></form>'));
  },

  webmail: async function () {
    let w;
    try {
      w = await api('GET', 'webmail');
    } catch (e) {
      if (e && typeof e === 'object' && e.status === 404 && !expired(e)) {
        return head(T('cust-mail-title')) + '<p class="muted">' + T('cust-mail-no-domain-desc') + '</p>';
      }
      throw e;
    }
    need(w);
    const domains = need(w.domains, true);
    const boxes = need(w.mailboxes, true);
    const create = domains.length
      ? '<form data-form="mbox"><div class="row"><input name="local" required placeholder="' + esc(T('cust-mail-address')) +
        '" aria-label="' + esc(T('cust-mail-address')) + '" style="width:160px" autocomplete="off"><span>@</span>' +
        '<select name="domain" style="width:auto" aria-label="' + esc(T('cust-mail-address')) + '">' +
        domains.map(function (d, i) {
          return '<option value="' + esc(d) + '"' + (i === 0 ? ' selected' : '') + '>' + esc(d) + '</option>';
        }).join('') + '</select></div>' +
        field('m-password', T('cust-mail-password'), 'name="password" type="password" required autocomplete="new-password"') +
        '<p class="muted">' + T('cust-mail-password-hint') + ' \u00B7 ' + T('cust-mail-cost') + ': ' + money(w.price_credits) +
        ' ' + T('cust-mail-credits') + '</p>' +
        '<button class="btn">' + T('cust-mail-create-btn') + '</button></form>'
      : '<p class="muted">' + T('cust-mail-no-domain-desc') + '</p>';
    return head(T('cust-mail-title'), domains.length ? T('cust-mail-hero-desc', { domain: domains.join(', ') }) : '') +
      card(T('cust-mail-create'), create) +
      card(T('cust-mail-list'), table(
        [T('cust-mail-address'), T('cust-mail-password'), ''],
        boxes.map(function (m) {
          const pw = m.password === undefined || m.password === null ? '' :
            '<details class="pw"><summary><span class="mono">\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022</span>' +
            '<span class="eye" aria-hidden="true">\u{1F441}\u{FE0F}</span></summary><span class="mono">' +
            esc(m.password) + '</span></details>';
          return [address(m.email), pw,
            '<form class="row" data-form="mpass" data-id="' + esc(m.id) + '">' +
            '<input type="password" name="password" placeholder="' + esc(T('cust-mail-new-password')) + '" aria-label="' +
            esc(T('cust-mail-new-password')) + '" style="width:150px" autocomplete="new-password">' +
            '<button class="btn sm">' + T('cust-mail-save') + '</button>' +
            '<button type="button" class="btn sm bad" data-a="mdel" data-id="' + esc(m.id) + '" data-name="' + esc(m.email) + '">' +
            T('app-delete') + '</button></form>'];
        }),
        T('cust-mail-empty')) +
        (w.webmail_url ? '<p><button type="button" class="btn sec" data-open="' + esc(w.webmail_url) + '">' +
          T('cust-mail-open') + '</button></p>' : ''));
  },

  news: async function (arg) {
    if (arg === null || arg === undefined || arg === '') {
      const list = need(await api('GET', 'mobile/announcements', { limit: 30 }), true);
      return head(T('app-nav-news')) + list.map(function (a) {
        return card(esc(a.baslik), '<p class="muted">' + esc(a.tarih) + '</p>' +
          '<button type="button" class="btn sm" data-nav="news" data-arg="' + esc(a.id) + '">' + T('cust-dash-view') + '</button>');
      }).join('');
    }
    const a = need(await api('GET', 'mobile/announcements/' + arg));
    const body = [a.icerik, a.content, a.ozet].find(function (x) { return x !== undefined && x !== null && x !== ''; });
    const comments = a.comments === undefined || a.comments === null ? [] : need(a.comments, true);
    const str = function (x) { return x === undefined || x === null ? '' : String(x); };
    return backButton('news', 'app-back') +
      head(str(a.baslik), str(a.yazar) + ' \u00B7 ' + str(a.tarih)) +
      '<div class="card msg">' + esc(stripTags(body)) + '</div>' +
      card(T('app-comments'), comments.map(function (c) {
        return '<div class="reply"><b><bdi>' + esc(c.yorum_yazan) + '</bdi></b> <span class="muted">' + esc(c.yorum_tarih) +
          '</span><div>' + esc(c.yorum) + '</div></div>';
      }).join('') +
        '<form class="row" data-form="comment" data-id="' + esc(a.id) + '"><input class="grow" name="yorum" required minlength="3" placeholder="' +
        esc(T('app-comment')) + '" aria-label="' + esc(T('app-comment')) + '">' +
        '<button class="btn">' + T('app-send') + '</button></form>');
  },

  profile: async function () {
    const both = await Promise.all([api('GET', 'profile'), api('GET', 'profile/links')]);
    const p = need(both[0]);
    const links = need(both[1]);
    return head(T('cust-prof-title')) +
      card(T('cust-prof-account-info'), '<form data-form="profile">' +
        field('p-username', T('cust-prof-username-readonly'), 'disabled value="' + esc(p.username) + '"') +
        field('p-realname', T('cust-prof-fullname'), 'disabled value="' + esc(p.realname) + '"') +
        field('p-phone', T('cust-prof-phone'), 'name="phone" type="tel" placeholder="+905551234567" value="' + esc(p.phone) + '" autocomplete="tel"') +
        field('p-discord', T('cust-prof-discord'), 'name="discord" value="' + esc(links.discord_tag) + '"') +
        field('p-email', T('cust-prof-email'), 'name="email" type="email" value="' + esc(p.email) + '" autocomplete="email"') +
        field('p-curpass', T('cust-prof-current-pwd') + ' (' + T('cust-prof-email-change-btn') + ')',
          'name="current_password" type="password" autocomplete="current-password"') +
        '<button class="btn" style="margin-top:10px">' + T('cust-prof-save-btn') + '</button></form>') +
      card(T('cust-prof-change-pwd'), '<form data-form="password">' +
        field('w-current', T('cust-prof-current-pwd'), 'name="current_password" type="password" required autocomplete="current-password"') +
        field('w-new', T('cust-prof-new-pwd'), 'name="new_password" type="password" required minlength="6" autocomplete="new-password"') +
        '<button class="btn" style="margin-top:10px">' + T('cust-prof-save-btn') + '</button></form>') +
      card(T('cust-prof-linked-title'), PROVIDERS.map(function (pr) {
        return '<div class="row" style="margin:6px 0"><b style="width:140px">' + pr[1] + '</b>' +
          (links[pr[0]]
            ? '<span class="badge ok">' + T('app-link') + '</span><button type="button" class="btn sm bad" data-a="unlink" data-id="' +
              pr[0] + '" data-name="' + pr[1] + '">' + T('app-unlink') + '</button>'
            : '<span class="badge">' + T('app-unlinked') + '</span>') + '</div>';
      }).join(''));
  }
};

const FORMS = {
  domain: async function (v, id) {
    await api('POST', 'licenses/' + id + '/domain', { domain: v.domain === undefined ? '' : v.domain });
    toast(T('app-saved'));
    return true;
  },

  buy: async function (v, id, form) {
    const sub = form.dataset.sub === '1';
    let val = String((sub ? v.subdomain : v.domain) || '').trim().toLowerCase();
    if (!sub) val = val.replace(/^https?:\/\//, '').replace(/\/+$/, '');
    const ok = sub
      ? /^[a-z0-9]([a-z0-9-]{0,98}[a-z0-9])?$/.test(val)
      : /^[a-z0-9]([a-z0-9.-]{0,188}[a-z0-9])?\.[a-z]{2,}$/.test(val);
    if (!ok) {
      const msg = T(sub ? 'cust-mkt-err-subdomain-required' : 'cust-mkt-err-domain-required');
      const box = form.querySelector('.field-err');
      if (box) box.textContent = msg;
      const first = form.querySelector('input, select, textarea');
      if (first) first.focus();
      toast(msg, true);
      return false;
    }
    const body = { urun_id: Number(id) };
    body[sub ? 'subdomain' : 'domain'] = val;
    await api('POST', 'purchases/buy', body);
    toast(T('cust-mkt-purchase-success', { name: form.dataset.name || '' }));
    return true;
  },

  paytr: async function (v) {
    const n = Number(v.amount === undefined || v.amount === '' ? 0 : v.amount);
    if (!Number.isFinite(n) || n < 10 || n > 50000) {
      toast(T('cust-crd-min-amount'), true);
      return false;
    }
    const order = need(await api('POST', 'payments/paytr', { amount: n }));
    if (!order.iframe_url || order.order_id === undefined || order.order_id === null) throw T('app-fail');
    const url = String(order.iframe_url);
    const opened = await openUrl(url);
    const box = document.getElementById('payinfo');
    if (box) {
      box.innerHTML = '<p>' + esc(T(opened ? 'app-pay-wait' : 'app-pay-manual')) + '</p>' +
        '<div class="row"><button type="button" class="btn sm sec" data-open="' + esc(url) + '">' + T('app-open') + '</button>' +
        '<button type="button" class="btn sm sec" data-copy="' + esc(url) + '">' + T('app-copy') + '</button></div>';
    }
    pollPayment(order.order_id);
    return false;
  },

  transfer: async function (v) {
    await api('POST', 'wallet/transfer', { recipient: v.recipient, amount: Number(v.amount) });
    toast(T('cust-xfer-success', { amount: v.amount, user: v.recipient }));
    return true;
  },

  coupon: async function (v) {
    const r = await api('POST', 'wallet/coupon', { code: v.code });
    toast(T('cust-cpn-success', { amount: money(r && typeof r === 'object' ? r.amount : undefined) }));
    return true;
  },

  ticket: async function (v) {
    await api('POST', 'tickets', { subject: v.subject, message: v.message, category: v.category });
    toast(T('app-saved'));
    return true;
  },

  reply: async function (v, id) {
    await api('POST', 'tickets/' + id + '/reply', { message: v.message });
    return true;
  },

  comment: async function (v, id) {
    await api('POST', 'mobile/announcements/' + id + '/comment', { yorum: v.yorum });
    return true;
  },

  mbox: async function (v) {
    await api('POST', 'webmail', { local: v.local, domain: v.domain, password: v.password });
    toast(T('cust-mail-created', { email: v.local + '@' + v.domain }));
    return true;
  },

  mpass: async function (v, id) {
    await api('POST', 'webmail/' + id + '/password', { password: v.password === undefined ? '' : v.password });
    toast(T('app-saved'));
    return true;
  },

  profile: async function (v) {
    const body = { phone: v.phone === undefined ? '' : v.phone, discord: v.discord === undefined ? '' : v.discord };
    const cur = state.user && state.user.email !== undefined && state.user.email !== null ? String(state.user.email) : '';
    if (v.email && v.email.toLowerCase() !== cur.toLowerCase()) {
      body.email = v.email;
      body.current_password = v.current_password === undefined ? '' : v.current_password;
    }
    const r = await api('POST', 'profile/update', body);
    if (r && typeof r === 'object' && typeof r.email === 'string' && r.email !== '' && state.user) {
      state.user.email = r.email;
    }
    toast(T('cust-prof-updated'));
    return true;
  },

  password: async function (v) {
    await api('POST', 'profile/password', { current_password: v.current_password, new_password: v.new_password });
    toast(T('cust-prof-updated'));
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Listeners, then start

document.getElementById('app').addEventListener('submit', onSubmit);
document.getElementById('app').addEventListener('click', onClick);
document.addEventListener('click', onDocClick);
document.addEventListener('keydown', onKey);
document.addEventListener('close', onDialogClose, true);
document.addEventListener('focusout', onFocusOut);
document.getElementById('app').addEventListener('invalid', onInvalid, true);
document.getElementById('app').addEventListener('input', onEdit);
document.getElementById('app').addEventListener('change', onEdit);
window.addEventListener('resize', fitTitles);
window.addEventListener('unhandledrejection', function (e) {
  if (!expired(e.reason)) toast(errText(e.reason), true);
});
window.addEventListener('error', function (e) {
  toast(e.error && e.error.message ? e.error.message : e.message, true);
});

boot();
