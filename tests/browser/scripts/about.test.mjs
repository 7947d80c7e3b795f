import { describe, test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, serve } from '../lib/browser.mjs';
import {
  prepareAbout, html, sendHtml, sendJson, waitFor, settle, stopClock, ensureArtifacts,
} from './fixture.mjs';

// A page dressed like the hosted application: its design tokens, a sidebar whose footer shows the
// server version, and a search field to hold the focus.
const APP_PAGE = html(
  `<aside class="sidebar">
     <div class="brand">Zanfo</div>
     <nav><a class="on">Conversas</a><a>Precos</a><a>Modo code</a><a>Configuracoes</a></nav>
     <div class="account-mini"><span class="account-mini__name">Ana Souza</span>
       <span class="account-mini__version">v2.3.1</span></div>
   </aside>
   <main>
     <input id="search" placeholder="Buscar conversas">
     <section class="msg user">Quais furadeiras baixaram de preco esta semana?</section>
     <section class="msg">Encontrei 3 alertas novos. A Furadeira Bosch GSB 13 RE caiu para R$ 289,90 na Loja Centro.</section>
   </main>`,
  `<style>
     :root{--bg:#0B0F17;--bg-2:#0F1520;--bg-3:#151D2B;--tx:#ECF1F8;--tx-dim:#97A3B5;--accent:#34B3EC;
       --azure-soft:rgba(52,179,236,.12);--azure-strong:#5FC8F5;--line-2:rgba(150,170,200,.18);
       --radius-md:14px;--font-sans:Inter,system-ui,sans-serif;--font-mono:'DejaVu Sans Mono',monospace}
     html,body{margin:0;height:100%;background:var(--bg);color:var(--tx);font:15px/1.5 var(--font-sans)}
     body{display:flex}
     .sidebar{width:240px;background:var(--bg-2);border-right:1px solid var(--line-2);display:flex;flex-direction:column;padding:18px}
     .brand{font:700 20px var(--font-sans);color:var(--azure-strong);margin-bottom:24px}
     nav a{display:block;padding:8px 12px;border-radius:10px;color:var(--tx-dim)}
     nav a.on{background:var(--azure-soft);color:var(--azure-strong)}
     .account-mini{margin-top:auto;display:flex;justify-content:space-between;font-size:13px;color:var(--tx-dim)}
     .account-mini__version{font-family:var(--font-mono)}
     main{flex:1;padding:28px 40px}
     #search{width:100%;box-sizing:border-box;padding:10px 14px;border-radius:10px;border:1px solid var(--line-2);background:var(--bg-2);color:var(--tx);margin-bottom:24px}
     .msg{max-width:560px;padding:12px 16px;border-radius:14px;background:var(--bg-3);margin-bottom:12px}
     .msg.user{margin-left:auto;background:var(--azure-soft)}
   </style>`
);
const PLAIN_PAGE = html('<p>Carregando</p>');

describe('about card', { timeout: 300000 }, () => {
  let browser;
  let server;
  let health; // how the stand-in service answers: { hold, status, body }
  let held; // health responses waiting for the test

  before(async () => {
    browser = await launchBrowser();
    server = await serve(null, {
      '/app': sendHtml(APP_PAGE),
      '/plain': sendHtml(PLAIN_PAGE),
      '/api/v1/health': (req, res) => {
        if (health.hold) held.push(res);
        else answerHealth(res, health.status, health.body);
      },
    });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  beforeEach(() => {
    health = { hold: false, status: 200, body: { status: 'ok', version: { app: '2.4.0' } } };
    held = [];
    server.requests.length = 0;
  });

  function answerHealth(res, status, body) {
    sendJson(res, status, body, { 'access-control-allow-origin': '*' });
  }
  async function release(status, body) {
    await waitFor(() => held.length > 0, { what: 'a held health request' });
    answerHealth(held.shift(), status, body);
  }
  const healthRequests = () => server.requests.filter((r) => r.path === '/api/v1/health');

  const settingsFor = (overrides = {}) => ({
    serviceOrigin: server.origin,
    serviceDomain: '127.0.0.1',
    shellName: 'GTK',
    ...overrides,
  });

  async function open({ pagePath = '/app', origin = server.origin, clock = true, contextOptions = {}, init } = {}) {
    const context = await browser.newContext(contextOptions);
    if (init) await context.addInitScript(init);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    if (clock) await stopClock(page);
    await page.goto(origin + pagePath);
    return { context, page, errors };
  }

  const about = (page, settings = settingsFor()) => page.evaluate(prepareAbout(settings));
  const value = (page, id) => page.evaluate((id) => document.getElementById(id)?.textContent, id);
  const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.nodeName);
  const overlays = (page) => page.evaluate(() => document.querySelectorAll('#zanfo-about-overlay').length);

  test('lays the card over the page with its elements, texts and look', async () => {
    health.hold = true;
    const { context, page, errors } = await open({ clock: false });
    try {
      await about(page);
      const card = await page.evaluate(() => {
        const overlay = document.getElementById('zanfo-about-overlay');
        const card = overlay.firstElementChild;
        const pick = (el) => ({
          tag: el.tagName,
          id: el.id,
          cls: el.className,
          text: el.children.length ? undefined : el.textContent,
        });
        return {
          overlayParent: overlay.parentNode.nodeName,
          overlayClass: overlay.className,
          prevFocus: overlay.__zanfoPrevFocus === document.body,
          card: [card.tagName, card.className, card.getAttribute('role'), card.getAttribute('aria-modal'),
            card.getAttribute('aria-labelledby')],
          children: Array.from(card.children).map(pick),
          rows: Array.from(card.querySelectorAll('dl > *')).map(pick),
          live: ['zanfo-about-server', 'zanfo-about-copy'].map((id) => document.getElementById(id).getAttribute('aria-live')),
          buttons: Array.from(card.querySelectorAll('button')).map((b) => [b.type, b.id, b.textContent]),
          styles: document.querySelectorAll('#zanfo-about-style').length,
          styleParent: document.getElementById('zanfo-about-style').parentNode.nodeName,
          rules: document.getElementById('zanfo-about-style').sheet.cssRules.length,
          zIndex: getComputedStyle(overlay).zIndex,
          cardBackground: getComputedStyle(card).backgroundColor,
        };
      });
      assert.deepEqual(card.card, ['DIV', 'zanfo-about-card', 'dialog', 'true', 'zanfo-about-title']);
      assert.deepEqual(card.children, [
        { tag: 'H2', id: 'zanfo-about-title', cls: 'zanfo-about-title', text: 'Zanfo Desktop' },
        { tag: 'P', id: '', cls: 'zanfo-about-sub', text: 'Cliente desktop do Zanfo \u00b7 Marvet' },
        { tag: 'DL', id: '', cls: 'zanfo-about-rows', text: undefined },
        { tag: 'P', id: 'zanfo-about-env', cls: 'zanfo-about-env', text: 'GTK 3.24.38 \u00b7 WebKitGTK (WebKit 537.36) \u00b7 Linux' },
        { tag: 'DIV', id: '', cls: 'zanfo-about-actions', text: undefined },
      ]);
      assert.deepEqual(card.rows, [
        { tag: 'DT', id: '', cls: '', text: 'Build desktop' },
        { tag: 'DD', id: 'zanfo-about-build', cls: '', text: 'v0.8.2' },
        { tag: 'DT', id: '', cls: '', text: 'Zanfo servidor' },
        { tag: 'DD', id: 'zanfo-about-server', cls: '', text: 'v2.3.1' },
        { tag: 'DT', id: '', cls: '', text: 'Servidor' },
        { tag: 'DD', id: 'zanfo-about-host', cls: '', text: '127.0.0.1' },
      ]);
      assert.deepEqual(card.live, ['polite', 'polite']);
      assert.deepEqual(card.buttons, [['button', 'zanfo-about-copy', 'Copiar'], ['button', 'zanfo-about-close', 'Fechar']]);
      assert.equal(card.overlayParent, 'BODY');
      assert.equal(card.overlayClass, 'zanfo-about-on');
      assert.equal(card.prevFocus, true);
      assert.equal(card.styles, 1);
      assert.equal(card.styleParent, 'HEAD');
      assert.equal(card.rules, 18);
      assert.equal(card.zIndex, '2147483600');
      assert.equal(card.cardBackground, 'rgb(21, 29, 43)', 'the page token --bg-3');
      assert.equal(await focused(page), 'zanfo-about-close');

      await release(200, { version: { app: '2.4.0' } });
      await waitFor(async () => (await value(page, 'zanfo-about-server')) === 'v2.4.0', { what: 'health version' });
      assert.equal(healthRequests()[0].headers.accept, 'application/json');
      await settle(400); // let the fade-in finish before the picture
      await page.screenshot({ path: path.join(ensureArtifacts(), 'about-card.png') });

      // A second opening keeps one style element.
      await about(page);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#zanfo-about-style').length), 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('falls back to its own colours on a page without the design tokens', async () => {
    const { context, page } = await open({ pagePath: '/plain', clock: false });
    try {
      await about(page);
      const look = await page.evaluate(() => {
        const card = document.querySelector('.zanfo-about-card');
        return [getComputedStyle(card).backgroundColor, getComputedStyle(card).color,
          getComputedStyle(document.getElementById('zanfo-about-close')).color];
      });
      assert.deepEqual(look, ['rgb(19, 26, 38)', 'rgb(236, 241, 248)', 'rgb(95, 200, 245)']);
    } finally {
      await context.close();
    }
  });

  test('takes the server version from the footer, then from the health answer', async () => {
    const cases = [
      // footer text (null: no footer), health answer, shown at once, shown after the answer
      ['v2.3.1', [200, { version: { app: '2.4.0' } }], 'v2.3.1', 'v2.4.0'],
      ['2.3.1', [200, { version: { app: '2.4.0' } }], '2.3.1', 'v2.4.0'],
      [' v10.0 ', [200, { version: { app: '2.4.0' } }], 'v10.0', 'v2.4.0'],
      ['2.3.1-beta', [500, { error: 'x' }], '\u2026', '\u2014'],
      ['V2.3', [200, 'not json'], '\u2026', '\u2014'],
      [null, [200, { version: { app: 'v2.4' } }], '\u2026', 'v2.4'],
      [null, [200, { version: { app: 'vv1' } }], '\u2026', 'vv1'],
      [null, [200, { version: {} }], '\u2026', '\u2014'],
      ['v2.3.1', [503, {}], 'v2.3.1', 'v2.3.1'],
      ['v2.3.1', [200, { version: { app: '' } }], 'v2.3.1', 'v2.3.1'],
    ];
    for (const [footer, [status, body], atOnce, later] of cases) {
      health.hold = true;
      held = [];
      server.requests.length = 0;
      const { context, page } = await open({ clock: false });
      try {
        await page.evaluate((footer) => {
          const el = document.querySelector('.account-mini__version');
          if (footer === null) el.remove();
          else el.textContent = footer;
        }, footer);
        await about(page);
        const label = `footer ${footer}, health ${status} ${JSON.stringify(body)}`;
        assert.equal(await value(page, 'zanfo-about-server'), atOnce, label);
        await release(status, body);
        await waitFor(async () => (await value(page, 'zanfo-about-server')) === later, { what: `${label}: ${later}` });
        await settle(100);
        assert.equal(await value(page, 'zanfo-about-server'), later, label);
        assert.equal(healthRequests().length, 1);
      } finally {
        await context.close();
      }
    }
  });

  test('writes outside values as text, never as markup', async () => {
    health.hold = true;
    const { context, page } = await open({ clock: false });
    try {
      await page.evaluate(() => {
        document.querySelector('.account-mini__version').innerHTML = '<i>v2.3.</i><i>1</i>';
      });
      await about(page, settingsFor({ shellName: 'GTK<b>' }));
      assert.equal(await value(page, 'zanfo-about-server'), 'v2.3.1');
      await release(200, { version: { app: '<img src=x onerror="window.__pwned=2">' } });
      await waitFor(async () => (await value(page, 'zanfo-about-server')).includes('img'), { what: 'health version' });
      await settle(200);
      const seen = await page.evaluate(() => ({
        server: document.getElementById('zanfo-about-server').textContent,
        env: document.getElementById('zanfo-about-env').textContent,
        elements: document.querySelectorAll('.zanfo-about-card img, .zanfo-about-card b, .zanfo-about-card i').length,
        pwned: window.__pwned,
      }));
      assert.deepEqual(seen, {
        server: 'v<img src=x onerror="window.__pwned=2">',
        env: 'GTK<b> 3.24.38 \u00b7 WebKitGTK (WebKit 537.36) \u00b7 Linux',
        elements: 0,
        pwned: undefined,
      });
    } finally {
      await context.close();
    }
  });

  test('shows the page host on the service domain and the service host elsewhere', async () => {
    // Chromium resolves every name under "localhost" to the loopback address.
    const serviceHost = 'zanfo.localhost';
    const settings = () =>
      settingsFor({ serviceOrigin: `http://${serviceHost}:${server.port}`, serviceDomain: serviceHost });
    for (const [pageHost, shownHost, healthHost] of [
      ['zanfo.localhost', 'zanfo.localhost', 'zanfo.localhost'],
      ['app.zanfo.localhost', 'app.zanfo.localhost', 'app.zanfo.localhost'],
      ['notzanfo.localhost', 'zanfo.localhost', 'zanfo.localhost'],
      ['127.0.0.1', 'zanfo.localhost', 'zanfo.localhost'],
    ]) {
      server.requests.length = 0;
      const { context, page } = await open({ origin: `http://${pageHost}:${server.port}`, clock: false });
      try {
        await page.evaluate(() => document.querySelector('.account-mini__version').remove());
        await about(page, settings());
        assert.equal(await value(page, 'zanfo-about-host'), shownHost, pageHost);
        await waitFor(async () => (await value(page, 'zanfo-about-server')) === 'v2.4.0', { what: `${pageHost}: health` });
        assert.deepEqual(
          healthRequests().map((r) => r.headers.host),
          [`${healthHost}:${server.port}`],
          pageHost
        );
      } finally {
        await context.close();
      }
    }
  });

  test('names the system and the web view from the user agent', async () => {
    const cases = [
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0',
        'Win32', 'WebView2 (Chromium 120) \u00b7 Windows'],
      ['Mozilla/5.0 (windows NT 10.0) Zanfo', 'Win32', 'WebView2 \u00b7 Windows'],
      ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'MacIntel',
        'WKWebView (WebKit 605.1.15) \u00b7 macOS'],
      ['Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15',
        'Linux x86_64', 'WebKitGTK (WebKit 605.1.15) \u00b7 Linux'],
      ['Zanfo/1.0 (FreeBSD)', 'FreeBSD amd64', 'WebKitGTK \u00b7 FreeBSD amd64'],
      ['Zanfo/1.0', '', 'WebKitGTK \u00b7 ?'],
    ];
    for (const [ua, platform, expected] of cases) {
      const init = `Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => ${JSON.stringify(ua)} });
        Object.defineProperty(Navigator.prototype, 'platform', { get: () => ${JSON.stringify(platform)} });`;
      const { context, page } = await open({ pagePath: '/plain', clock: false, init });
      try {
        await about(page, settingsFor({ shellName: 'GTK' }));
        assert.equal(await value(page, 'zanfo-about-env'), `GTK 3.24.38 \u00b7 ${expected}`, ua);
      } finally {
        await context.close();
      }
    }
  });

  test('a second opening replaces the first at once and closing it returns the focus', async () => {
    health.hold = true;
    const { context, page } = await open();
    try {
      await page.focus('#search');
      await about(page);
      assert.equal(await focused(page), 'zanfo-about-close');
      await page.evaluate(() => (window.__first = document.getElementById('zanfo-about-overlay')));
      await about(page);
      const state = await page.evaluate(() => {
        const overlay = document.getElementById('zanfo-about-overlay');
        return {
          count: document.querySelectorAll('#zanfo-about-overlay').length,
          replaced: overlay !== window.__first && !window.__first.isConnected,
          prevFocus: overlay.__zanfoPrevFocus && overlay.__zanfoPrevFocus.id,
        };
      });
      assert.deepEqual(state, { count: 1, replaced: true, prevFocus: 'search' });
      assert.equal(await focused(page), 'zanfo-about-close');

      // The first opening's late answer stays in its own, removed card.
      await release(200, { version: { app: '9.9.9' } });
      await settle();
      assert.equal(await value(page, 'zanfo-about-server'), 'v2.3.1');
      await release(200, { version: { app: '2.4.0' } });
      await waitFor(async () => (await value(page, 'zanfo-about-server')) === 'v2.4.0', { what: 'second answer' });

      await page.click('#zanfo-about-close');
      assert.equal(await focused(page), 'search');
      assert.equal(await page.evaluate(() => document.getElementById('zanfo-about-overlay').className), '');
      await page.clock.runFor(199);
      assert.equal(await overlays(page), 1, 'still fading out');
      await page.clock.runFor(1);
      assert.equal(await overlays(page), 0);
    } finally {
      await context.close();
    }
  });

  test('keeps Tab and Shift+Tab between its two buttons, and Escape closes it', async () => {
    const { context, page } = await open();
    try {
      await page.evaluate(() => {
        window.__searchKeys = [];
        document.getElementById('search').addEventListener('keydown', (e) => {
          if (e.key !== 'Shift') window.__searchKeys.push(e.key);
        });
      });
      await about(page);
      const steps = [
        ['Tab', 'zanfo-about-copy'],
        ['Tab', 'zanfo-about-close'],
        ['Shift+Tab', 'zanfo-about-copy'],
        ['Shift+Tab', 'zanfo-about-close'],
      ];
      for (const [key, expected] of steps) {
        await page.keyboard.press(key);
        assert.equal(await focused(page), expected, key);
      }
      for (const [key, expected] of [['Tab', 'zanfo-about-copy'], ['Shift+Tab', 'zanfo-about-close']]) {
        await page.evaluate(() => document.getElementById('search').focus());
        await page.keyboard.press(key);
        assert.equal(await focused(page), expected, `${key} from outside`);
      }

      // Shift+Tab as the web view of the program delivers it: the key "Unidentified", the code
      // Tab. It stays in the card like the Shift+Tab above, from the card and from outside.
      const leftTab = (from) =>
        page.evaluate((id) => {
          document.getElementById(id).focus();
          const event = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
          const kept = !document.activeElement.dispatchEvent(event);
          return { kept, focused: document.activeElement.id };
        }, from);
      assert.deepEqual(await leftTab('zanfo-about-close'), { kept: true, focused: 'zanfo-about-copy' });
      assert.deepEqual(await leftTab('zanfo-about-copy'), { kept: true, focused: 'zanfo-about-close' });
      assert.deepEqual(await leftTab('search'), { kept: true, focused: 'zanfo-about-close' });

      // Escape reaches no handler of the page's elements and keeps its default action.
      await page.evaluate(() => document.getElementById('search').focus());
      const notPrevented = await page.evaluate(() =>
        document.getElementById('search').dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
        )
      );
      assert.equal(notPrevented, true);
      assert.deepEqual(await page.evaluate(() => window.__searchKeys), ['Tab', 'Tab', 'Unidentified']);
      assert.equal(await page.evaluate(() => document.getElementById('zanfo-about-overlay').className), '');
      await page.clock.runFor(200);
      assert.equal(await overlays(page), 0);

      // Closed: keys are the page's again.
      await page.keyboard.press('Tab');
      assert.deepEqual(await page.evaluate(() => window.__searchKeys), ['Tab', 'Tab', 'Unidentified', 'Tab']);
    } finally {
      await context.close();
    }
  });

  test('closes on a press on the backdrop only', async () => {
    const { context, page } = await open();
    try {
      await about(page);
      const box = await page.locator('.zanfo-about-card').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 12);
      await page.mouse.down();
      await page.mouse.move(8, 8);
      await page.mouse.up();
      await page.clock.runFor(500);
      assert.equal(await overlays(page), 1);
      assert.equal(await page.evaluate(() => document.getElementById('zanfo-about-overlay').className), 'zanfo-about-on');

      await page.mouse.move(8, 8);
      await page.mouse.down();
      await page.mouse.up();
      await page.clock.runFor(200);
      assert.equal(await overlays(page), 0);
    } finally {
      await context.close();
    }
  });

  test('with reduced motion, runs no transitions and goes at once', async () => {
    const { context, page } = await open({ contextOptions: { reducedMotion: 'reduce' } });
    try {
      await about(page);
      const durations = await page.evaluate(() =>
        ['#zanfo-about-overlay', '.zanfo-about-card', '#zanfo-about-copy', '#zanfo-about-close'].map(
          (s) => getComputedStyle(document.querySelector(s)).transitionDuration
        )
      );
      assert.deepEqual(durations, ['0s', '0s', '0s', '0s']);
      await page.click('#zanfo-about-close');
      assert.equal(await overlays(page), 0);
    } finally {
      await context.close();
    }
  });

  test('copies the facts as plain text and tells how it went', async () => {
    health.hold = true;
    const { context, page } = await open({ contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } });
    try {
      await about(page);
      const copyLabel = () => value(page, 'zanfo-about-copy');
      await page.click('#zanfo-about-copy');
      await waitFor(async () => (await copyLabel()) === 'Copiado \u2713', { what: 'copied' });
      assert.equal(
        await page.evaluate(() => navigator.clipboard.readText()),
        [
          'Zanfo Desktop',
          'Build (desktop): v0.8.2',
          'Zanfo (servidor): v2.3.1',
          'Servidor: 127.0.0.1',
          'GTK 3.24.38 \u00b7 WebKitGTK (WebKit 537.36) \u00b7 Linux',
        ].join('\n')
      );
      await page.clock.runFor(1599);
      assert.equal(await copyLabel(), 'Copiado \u2713');
      await page.clock.runFor(1);
      assert.equal(await copyLabel(), 'Copiar');

      // The value current at the click goes along.
      await release(200, { version: { app: '2.4.0' } });
      await waitFor(async () => (await value(page, 'zanfo-about-server')) === 'v2.4.0', { what: 'health version' });
      await page.click('#zanfo-about-copy');
      await waitFor(async () => (await copyLabel()) === 'Copiado \u2713', { what: 'copied again' });
      assert.match(await page.evaluate(() => navigator.clipboard.readText()), /\nZanfo \(servidor\): v2\.4\.0\n/);

      for (const breakClipboard of [
        () => (navigator.clipboard.writeText = () => Promise.reject(new DOMException('no', 'NotAllowedError'))),
        () => Object.defineProperty(navigator, 'clipboard', { value: undefined }),
      ]) {
        await page.clock.runFor(1600);
        await page.evaluate(breakClipboard);
        await page.click('#zanfo-about-copy');
        await waitFor(async () => (await copyLabel()) === 'Falhou', { what: 'failed' });
        await page.clock.runFor(1600);
        assert.equal(await copyLabel(), 'Copiar');
      }
    } finally {
      await context.close();
    }
  });
});
