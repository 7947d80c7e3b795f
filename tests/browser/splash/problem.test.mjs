// The start page in the two states the shell opens it in when a page is lost: "failed" (a page
// of the service could not be loaded) and "stopped" (the page crashed too often). Each says what
// happened in pt-BR and offers one button that goes back through the probe; reloading the page
// does the same.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import {
  OFFLINE_TEXT,
  healthProbes,
  openSplash,
  requestsSettled,
  setUpSplash,
  splashState,
  waitForHandOver,
  waitForState,
} from './fixture.mjs';

function problem(page) {
  return page.evaluate(() => ({
    state: document.getElementById('bootstrap').dataset.state,
    status: document.getElementById('status').textContent,
    detail: document.getElementById('detail')?.textContent ?? null,
    button: document.getElementById('again')?.textContent ?? null,
    focused: document.activeElement?.id ?? null,
    ripples: [...document.querySelectorAll('.ripple')].map((r) => getComputedStyle(r).display),
    offlineActions: getComputedStyle(document.querySelector('.actions.only-offline')).display,
    images: document.querySelectorAll('main img').length,
    href: location.href,
  }));
}

describe('failed and stopped pages', { timeout: 120000 }, () => {
  let browser, standIn, splash, env;

  before(async () => {
    env = await setUpSplash();
    ({ browser, standIn, splash } = env);
  });
  after(() => env?.close());
  beforeEach(() => standIn.reset());

  const open = (query) => openSplash(browser, splash.origin, { serviceOrigin: standIn.origin, query });

  const FAILED = 'Não foi possível abrir o Zanfo.';
  const STOPPED = 'A página parou de funcionar.';
  for (const [query, state, status, detail, button] of [
    ['?failed=dns&host=zanfo.marvet.cloud', 'failed', FAILED, 'O endereço zanfo.marvet.cloud não foi encontrado. Verifique a conexão com a internet.', 'Tentar de novo'],
    ['?failed=refused&host=a.marvet.cloud', 'failed', FAILED, 'O servidor a.marvet.cloud recusou a conexão.', 'Tentar de novo'],
    ['?failed=timeout&host=zanfo.marvet.cloud', 'failed', FAILED, 'O servidor zanfo.marvet.cloud demorou demais para responder.', 'Tentar de novo'],
    ['?failed=network&host=zanfo.marvet.cloud', 'failed', FAILED, 'O computador está sem acesso à rede. Verifique a conexão com a internet.', 'Tentar de novo'],
    ['?failed=tls&host=zanfo.marvet.cloud', 'failed', FAILED, 'A conexão segura com zanfo.marvet.cloud não pôde ser verificada.', 'Tentar de novo'],
    ['?failed=redirect&host=entrar.example', 'failed', FAILED, 'O Zanfo enviou esta janela para outro endereço (entrar.example), que foi aberto no navegador.', 'Tentar de novo'],
    ['?failed=other&host=zanfo.marvet.cloud', 'failed', FAILED, 'O servidor zanfo.marvet.cloud não respondeu.', 'Tentar de novo'],
    // An unknown reason gets the general text; without a host the service's own is named.
    ['?failed=toString', 'failed', FAILED, 'O servidor 127.0.0.1 não respondeu.', 'Tentar de novo'],
    // The host is shown as text, never as markup.
    ['?failed=dns&host=%3Cimg%20src%3Dx%3E', 'failed', FAILED, 'O endereço <img src=x> não foi encontrado. Verifique a conexão com a internet.', 'Tentar de novo'],
    ['?stopped=other', 'stopped', STOPPED, 'Ela foi encerrada de forma inesperada.', 'Recarregar'],
    ['?stopped=memory', 'stopped', STOPPED, 'Ela usou memória demais e foi encerrada.', 'Recarregar'],
  ]) {
    it(`says what happened for ${query} and waits for the user`, async () => {
      const session = await open(query);
      const { context, page } = session;
      try {
        const shown = await problem(page);
        assert.deepEqual(
          { ...shown, href: undefined },
          {
            state,
            status,
            detail,
            button,
            focused: 'again',
            ripples: ['none', 'none'],
            offlineActions: 'none',
            images: 1,
            href: undefined,
          },
        );
        // Nothing probes by itself: the page waits for the button.
        await page.clock.runFor(60000);
        await requestsSettled(session);
        assert.equal(healthProbes(standIn), 0);
      } finally {
        await context.close();
      }
    });
  }

  // The fake clock replaces the performance timeline, which tells a reload from a first load.
  for (const [label, act] of [
    ['the button', (page) => page.click('#again')],
    ['a reload', (page) => page.reload()],
  ]) {
    it(`goes back through the probe and hands over on ${label}`, async () => {
      const { context, page } = await openSplash(browser, splash.origin, {
        serviceOrigin: standIn.origin,
        query: '?failed=other&host=127.0.0.1',
        clock: false,
      });
      try {
        await act(page);
        await waitForHandOver(page, standIn.origin);
        assert.equal(healthProbes(standIn), 1);
      } finally {
        await context.close();
      }
    });
  }

  it('shows the offline state, and leaves the problem behind, when the service is still down', async () => {
    standIn.setMode('down');
    const { context, page } = await open('?stopped=other');
    try {
      await page.click('#again');
      await waitForState(page, 'offline');
      const shown = await problem(page);
      assert.equal(shown.detail, null);
      assert.equal(shown.button, null);
      assert.equal(shown.href, `${splash.origin}/index.html`);
      assert.deepEqual(await splashState(page), { state: 'offline', status: OFFLINE_TEXT, actions: 'flex' });
      // The offline state retries by itself again, and hands over once the service is back.
      standIn.setMode('up');
      await page.clock.runFor(5000);
      await waitForHandOver(page, standIn.origin);
    } finally {
      await context.close();
    }
  });
});
