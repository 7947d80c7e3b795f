// The Windows program's relay, as WebView2 runs it: added to every document (frames included)
// before the page's own scripts, in the page's world, in front of a stand-in for
// window.chrome.webview that records what is posted and lets the test play native code's
// messages. The bridge page script then runs over it as the program evaluates it.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serve } from '../lib/browser.mjs';
import { scriptText, html, sendHtml, waitFor } from './fixture.mjs';

const BRIDGE = scriptText('bridge.js');

// WebView2's channel: posts (a text, or an object as WebView2 would serialise it) are kept in
// order; native code's messages reach the listeners as a MessageEvent-like object.
const WEBVIEW2 = `
  window.__native = { posts: [], listeners: [] };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: function (m) {
      window.__native.posts.push(typeof m === 'string' ? m : JSON.parse(JSON.stringify(m)));
    },
    addEventListener: function (type, f) { if (type === 'message') window.__native.listeners.push(f); },
  };
  window.__native.send = function (data) {
    window.__native.listeners.forEach(function (f) { f({ data: data }); });
  };
`;

function relay(origins) {
  return scriptText('relay-webview2.js')
    .replace('__ZANFO_BRIDGE_ORIGINS__', JSON.stringify(origins))
    // Ctrl+F, the menu's find, which the page sees first.
    .replace('__ZANFO_PAGE_FIRST_KEYS__', JSON.stringify([[70, true, false, false]]));
}

describe('the WebView2 relay', { timeout: 300000 }, () => {
  let browser;
  let server;
  let foreign;

  before(async () => {
    browser = await launchBrowser();
    server = await serve(null, {
      '/app': sendHtml(html('<main>Zanfo</main><iframe src="/frame"></iframe>')),
      '/frame': sendHtml(html('<p>frame</p>')),
    });
    foreign = await serve(null, { '/app': sendHtml(html('<main>other</main>')) });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await foreign?.close();
  });

  async function open(origin = server.origin) {
    const context = await browser.newContext();
    await context.addInitScript(WEBVIEW2);
    await context.addInitScript(relay([server.origin]));
    const page = await context.newPage();
    await page.goto(`${origin}/app`);
    await page.evaluate(BRIDGE);
    return { context, page };
  }

  const native = (page) => page.evaluate(() => window.__native.posts.slice());
  const send = (page, data) => page.evaluate((d) => window.__native.send(d), data);

  test('posts the page\'s requests with the document\'s token, settles only that document\'s replies, and acknowledges every batch', async () => {
    const { context, page } = await open();
    try {
      assert.deepEqual(await page.evaluate(() => window.__zanfoDesktop), { platform: 'windows', bridge: 'webview2' });
      await page.evaluate(() => {
        window.__settled = [];
        window.__zanfoCode.getBinding('p1').then((v) => window.__settled.push(['r1', v]));
        window.__zanfoCode.getBinding('p2').then((v) => window.__settled.push(['r2', v]));
      });
      const posted = await native(page);
      assert.equal(posted.length, 2);
      const token = posted[0].slice(0, posted[0].indexOf('\n'));
      assert.match(token, /^[0-9a-f]{32}$/);
      assert.equal(posted[0], `${token}\n{"action":"getBinding","reqId":"r1","projectId":"p1"}`);

      // A batch for this document and another: only this one's reply settles here.
      const batch = JSON.stringify([['r', 'other', 'r2', true, 'not yours'], ['r', token, 'r1', true, '/home/ana']]);
      await send(page, `zanfo\n1\nno\n${token} other\n${batch}`);
      await waitFor(async () => (await page.evaluate(() => window.__settled.length)) === 1);
      assert.deepEqual(await page.evaluate(() => window.__settled), [['r1', '/home/ana']]);
      assert.deepEqual((await native(page)).slice(2), [{ k: 'ack', s: 1 }]);

      // One for this document alone goes as it came; a text that is no batch is not one.
      await send(page, `zanfo\n2\nno\n${token}\n${JSON.stringify([['r', token, 'r2', true, 'x']])}`);
      await send(page, 'hello');
      await send(page, { k: 'ack', s: 9 });
      await waitFor(async () => (await page.evaluate(() => window.__settled.length)) === 2);
      assert.deepEqual((await native(page)).slice(2), [{ k: 'ack', s: 1 }, { k: 'ack', s: 2 }]);
      // A batch that cannot be read is still acknowledged, so the next one may come.
      await send(page, `zanfo\n3\nyes\n${token}\n[not json`);
      assert.deepEqual((await native(page)).slice(4), [{ k: 'ack', s: 3 }]);
    } finally {
      await context.close();
    }
  });

  test('does nothing in a frame, nor in the top document of another origin', async () => {
    const { context, page } = await open();
    try {
      const frame = page.frames().find((f) => f.url().endsWith('/frame'));
      assert.ok(frame);
      const answered = await frame.evaluate(() =>
        !document.dispatchEvent(new CustomEvent('zanfo-relay-ping', { cancelable: true })));
      assert.equal(answered, false, 'a frame has no relay');
    } finally {
      await context.close();
    }
    const other = await open(foreign.origin);
    try {
      const answered = await other.page.evaluate(() =>
        !document.dispatchEvent(new CustomEvent('zanfo-relay-ping', { cancelable: true })));
      assert.equal(answered, false, 'another origin has no relay');
      // The bridge finds the bare channel there, which native code does not listen to from a
      // foreign origin: the relay adds nothing.
      assert.equal(await other.page.evaluate(() => window.__native.listeners.length), 0);
    } finally {
      await other.context.close();
    }
  });

  test('reports the page\'s find key only when the page left it alone', async () => {
    const { context, page } = await open();
    try {
      await page.click('main');
      await page.keyboard.press('Control+F');
      await waitFor(async () => (await native(page)).length === 1);
      assert.deepEqual(await native(page), [{ k: 'key', i: 0 }]);
      await page.evaluate(() =>
        window.addEventListener('keydown', (e) => { if (e.code === 'KeyF') e.preventDefault(); }));
      await page.keyboard.press('Control+F');
      await page.keyboard.press('Control+G');
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.deepEqual(await native(page), [{ k: 'key', i: 0 }]);
    } finally {
      await context.close();
    }
  });
});
