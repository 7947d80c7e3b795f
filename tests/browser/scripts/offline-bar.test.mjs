import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, serve } from '../lib/browser.mjs';
import { scriptText, html, sendHtml, waitFor, ensureArtifacts } from './fixture.mjs';

const OFFLINE_BAR = scriptText('offline-bar.js');
const BAR_TEXT = '\u26A0  Sistema Offline \u2014 clique para recarregar';

const APP_PAGE = html(
  `<header style="height:56px;background:#111827;color:#ECF1F8;display:flex;align-items:center;padding:0 20px;font:600 16px system-ui">Zanfo</header>
   <main style="padding:24px;font:15px system-ui;color:#ECF1F8">Conversas recentes</main>`,
  '<style>html,body{margin:0;background:#0B0F17}</style>'
);

describe('offline bar', { timeout: 300000 }, () => {
  let browser;
  let server;

  before(async () => {
    browser = await launchBrowser();
    server = await serve(null, { '/app': sendHtml(APP_PAGE) });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function openPage() {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${server.origin}/app`);
    return { context, page };
  }

  const barState = (page) =>
    page.evaluate(() => {
      const bars = document.querySelectorAll('#zanfo-offline-bar');
      const bar = bars[0];
      return bar
        ? { count: bars.length, display: bar.style.display, parent: bar.parentNode.nodeName }
        : { count: 0 };
    });

  test('is hidden while online, with its text and inline look, and the page is not moved', async () => {
    const { context, page } = await openPage();
    try {
      const mainTop = await page.evaluate(() => document.querySelector('main').getBoundingClientRect().top);
      await page.evaluate(OFFLINE_BAR);
      const bar = await page.evaluate(() => {
        const el = document.getElementById('zanfo-offline-bar');
        const s = el.style;
        return {
          tag: el.tagName,
          text: el.textContent,
          flag: window.__zanfoOffline,
          style: [s.position, s.top, s.left, s.right, s.zIndex, s.background, s.color, s.textAlign,
            s.padding, s.font, s.letterSpacing, s.cursor, s.boxShadow, s.display],
          sheets: document.styleSheets.length,
          mainTop: document.querySelector('main').getBoundingClientRect().top,
        };
      });
      assert.equal(bar.tag, 'DIV');
      assert.equal(bar.text, BAR_TEXT);
      assert.equal(bar.flag, true);
      assert.deepEqual(bar.style, [
        'fixed', '0px', '0px', '0px', '2147483647', 'rgb(192, 57, 43)', 'rgb(255, 255, 255)',
        'center', '8px 12px', '600 14px system-ui, sans-serif', '0.02em', 'pointer',
        'rgba(0, 0, 0, 0.35) 0px 2px 8px', 'none',
      ]);
      assert.equal(bar.sheets, 1, 'no style sheet of its own');
      assert.equal(bar.mainTop, mainTop);
    } finally {
      await context.close();
    }
  });

  test('shows at once when delivered offline and follows the offline emulation', async () => {
    const { context, page } = await openPage();
    try {
      await context.setOffline(true);
      await waitFor(() => page.evaluate(() => !navigator.onLine), { what: 'offline' });
      await page.evaluate(OFFLINE_BAR);
      assert.equal((await barState(page)).display, 'block');

      const shot = path.join(ensureArtifacts(), 'offline-bar.png');
      await page.screenshot({ path: shot });

      await context.setOffline(false);
      await waitFor(async () => (await barState(page)).display === 'none', { what: 'bar hidden' });
      await context.setOffline(true);
      await waitFor(async () => (await barState(page)).display === 'block', { what: 'bar shown again' });
      assert.equal((await barState(page)).count, 1);
    } finally {
      await context.close();
    }
  });

  test('a click reloads the page', async () => {
    const { context, page } = await openPage();
    try {
      await page.evaluate(OFFLINE_BAR);
      await context.setOffline(true);
      await waitFor(async () => (await barState(page)).display === 'block', { what: 'bar shown' });
      const reload = page.waitForRequest((r) => r.isNavigationRequest() && r.url() === `${server.origin}/app`);
      await page.click('#zanfo-offline-bar');
      await reload;
    } finally {
      await context.close();
    }
  });

  test('is an alert a screen reader reads without the sign, and looks as the plain bar of one text would', async () => {
    const { context, page } = await openPage();
    try {
      await context.setOffline(true);
      await waitFor(() => page.evaluate(() => !navigator.onLine), { what: 'offline' });
      await page.evaluate(OFFLINE_BAR);
      // What the accessibility tree holds: an alert with the words and a button, no sign.
      const tree = await page.locator('#zanfo-offline-bar').ariaSnapshot();
      assert.equal(tree, '- alert:\n  - text: Sistema Offline \u2014\n  - button "clique para recarregar"');
      // The same bar made of one text node with the same inline styles takes the same box, and
      // its words lie where the bar's do (the glyphs may differ by a fraction of a pixel).
      const boxes = await page.evaluate((text) => {
        const rects = (el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const r = range.getBoundingClientRect();
          const b = el.getBoundingClientRect();
          return [b.x, b.y, b.width, b.height, r.x, r.y, r.width, r.height];
        };
        const own = document.getElementById('zanfo-offline-bar');
        const drawn = rects(own);
        const plain = document.createElement('div');
        plain.style.cssText = own.style.cssText;
        plain.textContent = text;
        own.remove();
        document.body.appendChild(plain);
        return { drawn, plain: rects(plain) };
      }, BAR_TEXT);
      boxes.drawn.forEach((v, i) => assert.ok(Math.abs(v - boxes.plain[i]) < 0.5, `${boxes.drawn} against ${boxes.plain}`));
    } finally {
      await context.close();
    }
  });

  test('its reload is reached with Tab, shows a ring, and Enter reloads the page', async () => {
    const { context, page } = await openPage();
    try {
      await page.evaluate(OFFLINE_BAR);
      // Hidden while online: Tab does not stop on it.
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.closest('#zanfo-offline-bar')), null);
      await page.evaluate(() => document.activeElement.blur());

      await context.setOffline(true);
      await waitFor(async () => (await barState(page)).display === 'block', { what: 'bar shown' });
      await page.keyboard.press('Tab');
      const focus = await page.evaluate(() => {
        const el = document.activeElement;
        return { inBar: !!el.closest('#zanfo-offline-bar'), tag: el.tagName, text: el.textContent, outline: el.style.outline };
      });
      assert.deepEqual(focus, { inBar: true, tag: 'BUTTON', text: 'clique para recarregar', outline: 'rgb(255, 255, 255) solid 2px' });
      const reload = page.waitForRequest((r) => r.isNavigationRequest() && r.url() === `${server.origin}/app`);
      await page.keyboard.press('Enter');
      await reload;
    } finally {
      await context.close();
    }
  });

  test('installs once per document and mounts only where nothing holds its id', async () => {
    const { context, page } = await openPage();
    try {
      await page.evaluate(OFFLINE_BAR);
      await page.evaluate(OFFLINE_BAR);
      assert.equal((await barState(page)).count, 1);

      // Removed by the page: not mounted again by a second delivery.
      await page.evaluate(() => document.getElementById('zanfo-offline-bar').remove());
      await page.evaluate(OFFLINE_BAR);
      assert.equal((await barState(page)).count, 0);

      // No body: the root element takes the bar.
      await page.reload();
      await page.evaluate(() => document.body.remove());
      await page.evaluate(OFFLINE_BAR);
      assert.deepEqual(await barState(page), { count: 1, display: 'none', parent: 'HTML' });

      // The page's own element of that id is left alone.
      await page.reload();
      await page.evaluate(() => {
        const own = document.createElement('p');
        own.id = 'zanfo-offline-bar';
        document.body.appendChild(own);
      });
      await page.evaluate(OFFLINE_BAR);
      const own = await page.evaluate(() => ({
        count: document.querySelectorAll('#zanfo-offline-bar').length,
        tag: document.getElementById('zanfo-offline-bar').tagName,
        flag: window.__zanfoOffline,
      }));
      assert.deepEqual(own, { count: 1, tag: 'P', flag: true });
    } finally {
      await context.close();
    }
  });
});
