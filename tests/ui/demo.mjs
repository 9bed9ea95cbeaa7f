// The simulator's seed accounts turned into scripted service answers, shaped as the simulator
// answers them, so the look is checked on the same records the demo and the end-to-end tests show.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, SERVICE } from './harness.mjs';

const SEED = JSON.parse(readFileSync(join(ROOT, 'tools/simulator/seed.json'), 'utf8'));

const pick = (o, keys) => Object.fromEntries(keys.filter((k) => k in o).map((k) => [k, o[k]]));

export function seedUser(username) {
  const u = SEED.users.find((x) => x.username === username);
  if (!u) throw new Error('no seed user ' + username);
  return u;
}

// Route table of every page's requests for one seed account.
export function demoApi(username) {
  const u = seedUser(username);
  const base = SERVICE.origin;
  const tickets = [...u.tickets].sort((a, b) => b.id - a.id);
  const routes = {
    'GET panel/dashboard': {
      credits: u.credits,
      licenses: u.licenses.filter((l) => l.status === 'active').length,
      tickets: tickets.slice(0, 5).map((t) => ({ id: t.id, [t.id % 2 === 0 ? 'title' : 'baslik']: t.title,
        ...(t.status ? { durum: t.status } : {}) })),
      invoices: u.invoices.slice(0, 5).map((i) => pick(i, ['id', 'tarih', 'date', 'toplam', 'tutar']))
    },
    'GET licenses': (body) => u.licenses.slice(0, body && body.limit ? body.limit : u.licenses.length),
    'GET purchases': u.purchases.map((p) => (p.download_url && p.download_url.startsWith('/')
      ? { ...p, download_url: base + p.download_url } : p)),
    'GET invoices': u.invoices,
    'GET products': SEED.products.map((p) => { const { download, lifetime, ...rest } = p; return rest; }),
    'GET profile': { username: u.username, realname: u.realname, phone: u.phone, email: u.email, credits: u.credits,
      discord: u.discord_tag },
    'GET profile/links': { ...u.links, discord_tag: u.discord_tag },
    'GET payments/methods': { bonus_rate: SEED.bonus_rate },
    'GET payments': u.payments,
    'GET wallet/transfers': SEED.transfers.filter((t) => t.from === u.username || t.to === u.username)
      .map((t) => ({ date: t.date, direction: t.from === u.username ? 'out' : 'in',
        party: t.from === u.username ? t.to : t.from, amount: t.amount })),
    'GET wallet/coupons': u.coupons,
    'GET wallet/referral': { link: base + '/?ref=' + u.referral_code, referred: u.referred,
      total_deposits: u.referred.reduce((s, r) => s + (r.deposit_total || 0), 0) },
    'GET tickets': tickets.map((t) => pick(t, ['id', 'title', 'category', 'status', 'last_update'])),
    'GET webmail': () => {
      if (!u.domains.length) throw { code: 'API', status: 404, message: 'no_mail_domain', errors: null };
      return { domains: u.domains, price_credits: SEED.mailbox_price,
        mailboxes: u.mailboxes.map((m) => pick(m, ['id', 'email'])), webmail_url: base + '/webmail/' };
    },
    'GET mobile/announcements': SEED.announcements.map((a) => pick(a, ['id', 'baslik', 'tarih', 'ozet']))
  };
  for (const t of u.tickets) routes['GET tickets/' + t.id] = t;
  for (const a of SEED.announcements) routes['GET mobile/announcements/' + a.id] = a;
  return routes;
}

// Every screen of the customer area for one account: page id and argument.
export function demoScreens(username) {
  const u = seedUser(username);
  const list = ['dashboard', 'services', 'market', 'credits', 'transfer', 'coupon', 'referral', 'tickets', 'invoices',
    'webmail', 'news', 'profile'].map((p) => [p, null]);
  if (u.tickets.length) {
    list.push(['tickets', String(u.tickets.find((t) => t.status !== 3).id)]);
    const closed = u.tickets.find((t) => t.status === 3);
    if (closed) list.push(['tickets', String(closed.id)]);
  }
  list.push(['news', String(SEED.announcements[0].id)]);
  return list;
}

export const DEMO_USER = { ...pick(seedUser('demo'), ['id', 'username', 'email', 'realname']) };
export const NEW_USER = { ...pick(seedUser('yeni'), ['id', 'username', 'email', 'realname']) };
