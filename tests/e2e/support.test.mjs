// Support and communication, and the profile: tickets, mailboxes, announcements, account settings.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Simulator, signedInApp, waitSent, firstRun } from './harness.mjs';

describe('support, mail, announcements and profile', () => {
  let sim, app;
  // The newest such request's body, once the simulator has one: a click's request may still be on its way.
  const last = async (method, apiPath) => {
    const list = await waitSent(sim, method, apiPath, 1);
    assert.ok(list.length, `the simulator received no ${method} ${apiPath}`);
    return JSON.parse(list.at(-1).body);
  };
  // The app's own confirmation, in the app's language: its action button, the red one beside cancel.
  const accept = async (key, params) => {
    assert.equal(await app.waitText('dialog[open] #dlg-title', /./), await app.t(key, params));
    await app.click('dialog[open] button[value=ok]');
  };

  before(async () => {
    await firstRun();
    sim = await Simulator.start();
    app = await signedInApp(sim, 'demo', 'demo1234');
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  it('opens, answers and closes a ticket', async () => {
    await app.nav('tickets');
    await app.fill('#t-subject', 'Lisans taşıma sorunu');
    await app.el('#t-category option[value="Ödeme"]').then((o) => o.click());
    await app.fill('#t-message', 'Alan adını değiştiremiyorum, yardım eder misiniz?');
    await app.click('#main form[data-form="ticket"] button');
    await app.toast(new RegExp(await app.t('app-saved')));
    assert.deepEqual(await last('POST', 'tickets'),
      { category: 'Ödeme', message: 'Alan adını değiştiremiyorum, yardım eder misiniz?', subject: 'Lisans taşıma sorunu' });
    await app.waitText('#main table', /Lisans taşıma sorunu/);

    const id = (await app.eval(() => [...document.querySelectorAll('#main tr')]
      .find((r) => r.textContent.includes('Lisans taşıma sorunu')).querySelector('[data-arg]').dataset.arg)).ok;
    await app.click(`#main [data-nav="tickets"][data-arg="${id}"]`);
    await app.waitText('#main h1', new RegExp(`#${id} `));
    await app.fill('#main form[data-form="reply"] textarea', 'Ek bilgi: alan adı ornek.com');
    await app.click('#main form[data-form="reply"] button:not([type=button])');
    await app.waitText('#main', /Ek bilgi: alan adı ornek\.com/);
    assert.deepEqual(await last('POST', `tickets/${id}/reply`), { message: 'Ek bilgi: alan adı ornek.com' });

    // Closing asks first; once closed, the reply form gives way to the closed card.
    await app.click('#main [data-a="close-ticket"]');
    await accept('cust-tkt-close-confirm');
    await app.waitFor(() => !document.querySelector('#main form[data-form="reply"]'), { what: 'the closed ticket' });
    assert.deepEqual(await last('POST', `tickets/${id}/close`), {});
  });

  it('creates, re-passwords and deletes a mailbox', async () => {
    await app.nav('webmail');
    await app.fill('#main form[data-form="mbox"] input[name="local"]', 'satis');
    await app.fill('#m-password', 'Guclu-Sifre-42');
    await app.click('#main form[data-form="mbox"] button');
    const domain = (await last('POST', 'webmail')).domain;
    await app.toast(new RegExp(`satis@${domain.replace(/\./g, '\\.')}`));
    assert.deepEqual(await last('POST', 'webmail'), { domain, local: 'satis', password: 'Guclu-Sifre-42' });
    const row = `satis@${domain}`;
    await app.waitText('#main table', new RegExp(row.replace(/\./g, '\\.')));
    const id = (await app.eval((addr) => document.querySelector(`#main [data-a="mdel"][data-name="${addr}"]`).dataset.id, row)).ok;

    await app.fill(`#main form[data-form="mpass"][data-id="${id}"] input`, 'Yeni-Sifre-43');
    await app.click(`#main form[data-form="mpass"][data-id="${id}"] button:not([type=button])`);
    await app.toast(new RegExp(await app.t('app-saved')));
    assert.deepEqual(await last('POST', `webmail/${id}/password`), { password: 'Yeni-Sifre-43' });

    await app.click(`#main [data-a="mdel"][data-id="${id}"]`);
    await accept('cust-mail-delete-confirm', { email: row });
    await waitSent(sim, 'POST', `webmail/${id}/delete`, 1);
    await app.waitFor((addr) => !document.getElementById('main').textContent.includes(addr), { what: 'the box gone' }, row);
  });

  it('comments on an announcement', async () => {
    await app.nav('news');
    await app.click('#main [data-nav="news"][data-arg]');
    await app.el('#main form[data-form="comment"]');
    const id = (await app.eval(() => document.querySelector('#main form[data-form="comment"]').dataset.id)).ok;
    await app.fill('#main form[data-form="comment"] input', 'Harika haber, teşekkürler!');
    await app.click('#main form[data-form="comment"] button');
    await app.waitText('#main', /Harika haber, teşekkürler!/);
    assert.deepEqual(await last('POST', `mobile/announcements/${id}/comment`), { yorum: 'Harika haber, teşekkürler!' });
  });

  it('saves the profile and changes the password', async () => {
    await app.nav('profile');
    await app.fill('#p-phone', '+905559998877');
    await app.click('#main form[data-form="profile"] button');
    await app.toast(/./);
    const saved = await last('POST', 'profile/update');
    assert.equal(saved.phone, '+905559998877');
    assert.equal(saved.email, undefined, 'an unchanged address is not sent');
    assert.equal(saved.current_password, undefined);

    await app.nav('profile');
    await app.fill('#w-current', 'demo1234');
    await app.fill('#w-new', 'yeni-demo-5678');
    await app.click('#main form[data-form="password"] button');
    await waitSent(sim, 'POST', 'profile/password', 1);
    assert.deepEqual(await last('POST', 'profile/password'), { current_password: 'demo1234', new_password: 'yeni-demo-5678' });
    await app.toast(/./);
    // This session stays signed in after changing its own password.
    await app.nav('dashboard');
    assert.equal(await app.eval(() => !!document.querySelector('#main .card.err')).then((r) => r.ok), false);
  });
});
