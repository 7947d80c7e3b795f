import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serve } from '../lib/browser.mjs';
import { scriptText, html, sendHtml, waitFor, settle, installRelay } from './fixture.mjs';

const PASTE_BRIDGE = scriptText('paste-bridge.js');

// The page's own paste handler records what reaches it.
const EDITOR_PAGE = html(
  `<textarea id="composer"></textarea><input id="other">
   <script>
     window.__pastes = [];
     document.addEventListener('paste', function (e) {
       var data = e.clipboardData;
       window.__lastFiles = data ? Array.from(data.files) : [];
       window.__pastes.push({
         synthetic: e.__zanfoSynthetic === true,
         target: e.target.id || e.target.nodeName,
         bubbles: e.bubbles,
         cancelable: e.cancelable,
         types: data ? Array.from(data.types) : [],
         files: window.__lastFiles.map(function (f) { return { name: f.name, type: f.type }; }),
       });
     });
   </script>`
);

describe('clipboard image paste bridge', { timeout: 300000 }, () => {
  let browser;
  let server;

  before(async () => {
    browser = await launchBrowser();
    server = await serve(null, { '/editor': sendHtml(EDITOR_PAGE) });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open({ clipboard = true } = {}) {
    const context = await browser.newContext({
      permissions: clipboard ? ['clipboard-read', 'clipboard-write'] : [],
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(`${server.origin}/editor`);
    await page.evaluate(PASTE_BRIDGE);
    // Counts the bridge's clipboard reads.
    await page.evaluate(() => {
      window.__reads = 0;
      const clip = navigator.clipboard;
      const read = clip && clip.read && clip.read.bind(clip);
      if (read) {
        clip.read = () => {
          window.__reads += 1;
          return read();
        };
      }
    });
    return { context, page, errors };
  }

  // What WebKitGTK delivers on a paste of an image: an event whose data holds no image.
  const userPaste = (page, { id = 'composer', text = 'colado', image = false } = {}) =>
    page.evaluate(
      async ({ id, text, image }) => {
        const transfer = new DataTransfer();
        if (text) transfer.setData('text/plain', text);
        if (image) transfer.items.add(new File([new Uint8Array([1, 2, 3])], 'shot.png', { type: 'image/png' }));
        document.getElementById(id).focus();
        document.getElementById(id).dispatchEvent(
          new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: transfer })
        );
      },
      { id, text, image }
    );

  const putImage = (page) =>
    page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 3;
      canvas.height = 2;
      canvas.getContext('2d').fillRect(0, 0, 3, 2);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    });

  const state = (page) => page.evaluate(() => ({ pastes: window.__pastes, reads: window.__reads }));

  test('passes a clipboard image on in one synthetic paste, after the user paste', async () => {
    const { context, page, errors } = await open();
    try {
      await putImage(page);
      await userPaste(page);
      await waitFor(async () => (await state(page)).pastes.length === 2, { what: 'synthetic paste' });
      await settle();
      const { pastes, reads } = await state(page);
      assert.equal(reads, 1);
      assert.deepEqual(pastes[0], {
        synthetic: false, target: 'composer', bubbles: true, cancelable: true, types: ['text/plain'], files: [],
      });
      assert.deepEqual(pastes[1], {
        synthetic: true,
        target: 'composer',
        bubbles: true,
        cancelable: true,
        types: ['Files'],
        files: [{ name: 'pasted.png', type: 'image/png' }],
      });
      const size = await page.evaluate(async () => {
        const bitmap = await createImageBitmap(window.__lastFiles[0]);
        return [bitmap.width, bitmap.height];
      });
      assert.deepEqual(size, [3, 2]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('dispatches nothing when the clipboard holds only text', async () => {
    const { context, page, errors } = await open();
    try {
      await page.evaluate(() => navigator.clipboard.writeText('só texto'));
      await userPaste(page);
      await waitFor(async () => (await state(page)).reads === 1, { what: 'clipboard read' });
      await settle();
      assert.equal((await state(page)).pastes.length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('leaves a paste that already carries an image alone', async () => {
    const { context, page } = await open();
    try {
      await putImage(page);
      await userPaste(page, { image: true });
      await settle();
      const { pastes, reads } = await state(page);
      assert.equal(reads, 0);
      assert.equal(pastes.length, 1);
      assert.deepEqual(pastes[0].files, [{ name: 'shot.png', type: 'image/png' }]);
    } finally {
      await context.close();
    }
  });

  test('takes the first image type of the first item that has one, named pasted.png', async () => {
    const { context, page } = await open();
    try {
      for (const [offered, expected] of [
        [['text/plain', 'image/jpeg'], 'image/jpeg'],
        [['image/webp', 'image/png'], 'image/webp'],
      ]) {
        await page.evaluate((offered) => {
          window.__pastes.length = 0;
          const blob = (type) => new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type });
          const items = [new ClipboardItem({ 'text/plain': new Blob(['x'], { type: 'text/plain' }) })];
          const offer = {};
          for (const type of offered) offer[type] = blob(type);
          items.push(new ClipboardItem(offer));
          items.push(new ClipboardItem({ 'image/gif': blob('image/gif') }));
          navigator.clipboard.read = () => Promise.resolve(items);
        }, offered);
        await userPaste(page);
        await waitFor(async () => (await state(page)).pastes.length === 2, { what: 'synthetic paste' });
        await settle();
        const { pastes } = await state(page);
        assert.equal(pastes.length, 2);
        assert.deepEqual(pastes[1].files, [{ name: 'pasted.png', type: expected }]);
      }
    } finally {
      await context.close();
    }
  });

  test('the synthetic paste passes the bridge without looping, and installing twice changes nothing', async () => {
    const { context, page } = await open();
    try {
      await page.evaluate(PASTE_BRIDGE);
      await putImage(page);
      await userPaste(page);
      await waitFor(async () => (await state(page)).pastes.length === 2, { what: 'synthetic paste' });
      await settle(500);
      assert.deepEqual(await state(page).then((s) => [s.pastes.length, s.reads]), [2, 1]);
    } finally {
      await context.close();
    }
  });

  test('goes to the focused element when the paste target has left the document', async () => {
    const { context, page } = await open();
    try {
      await page.evaluate(() => {
        const items = [new ClipboardItem({ 'image/png': new Blob([new Uint8Array([1])], { type: 'image/png' }) })];
        navigator.clipboard.read = () => new Promise((resolve) => (window.__release = () => resolve(items)));
      });
      await userPaste(page);
      await page.evaluate(() => {
        document.getElementById('composer').remove();
        document.getElementById('other').focus();
        window.__release();
      });
      await waitFor(async () => (await state(page)).pastes.length === 2, { what: 'synthetic paste' });
      assert.equal((await state(page)).pastes[1].target, 'other');
    } finally {
      await context.close();
    }
  });

  test('a refused or missing clipboard read ends the paste quietly', async () => {
    for (const setup of [
      () => (navigator.clipboard.read = () => Promise.reject(new DOMException('no', 'NotAllowedError'))),
      () => (navigator.clipboard.read = () => {
        throw new Error('broken');
      }),
      () => Object.defineProperty(navigator, 'clipboard', { value: undefined }),
      () => {
        const item = new ClipboardItem({ 'image/png': new Blob([new Uint8Array([1])], { type: 'image/png' }) });
        item.getType = () => Promise.reject(new Error('gone'));
        navigator.clipboard.read = () => Promise.resolve([item]);
      },
    ]) {
      const { context, page, errors } = await open();
      try {
        await page.evaluate(setup);
        await userPaste(page);
        await settle();
        assert.equal((await state(page)).pastes.length, 1);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  test('a real Ctrl+V with an image on the clipboard reaches the page once, with the image', async () => {
    const { context, page } = await open();
    try {
      await putImage(page);
      await page.focus('#composer');
      await page.keyboard.press('Control+V');
      await waitFor(async () => (await state(page)).pastes.length >= 1, { what: 'paste' });
      await settle(500);
      const { pastes } = await state(page);
      assert.equal(pastes.length, 1);
      assert.equal(pastes[0].files.length, 1);
      assert.equal(pastes[0].files[0].type, 'image/png');
    } finally {
      await context.close();
    }
  });

  // A 1x1 PNG, as native code hands it over in Base64.
  const PNG =
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

  test("with the shell's relay the image comes from native code, for the pasting document only", async () => {
    const context = await browser.newContext({ permissions: ['clipboard-write'] });
    const page = await context.newPage();
    try {
      await page.goto(`${server.origin}/editor`);
      // The browser's clipboard is shared with the other tests: text only, as WebKitGTK's own
      // paste event of an image carries.
      await page.evaluate(() => navigator.clipboard.writeText('colado'));
      const relay = await installRelay(page, [server.origin]);
      await page.evaluate(PASTE_BRIDGE);
      await page.evaluate(() => {
        window.__reads = 0;
        navigator.clipboard.read = () => {
          window.__reads += 1;
          return Promise.reject(new Error('no'));
        };
      });
      // An untrusted paste (a script's) asks native code for nothing.
      await userPaste(page);
      await settle();
      assert.deepEqual(await relay.pastes(), []);

      // The user's own paste: native code is told which document pasted.
      await page.focus('#composer');
      await page.keyboard.press('Control+V');
      await waitFor(async () => (await relay.pastes()).length === 1, { what: 'the paste report' });
      const [token] = await relay.pastes();
      assert.match(token, /^[0-9a-f]{32}$/);

      await relay.deliver([['p', '0'.repeat(32), PNG]]);
      await settle();
      assert.equal((await state(page)).pastes.filter((p) => p.synthetic).length, 0);

      await relay.deliver([['p', token, PNG]]);
      await waitFor(async () => (await state(page)).pastes.some((p) => p.synthetic), { what: 'synthetic paste' });
      // The same image again, with no paste waiting for it, is not pasted twice.
      await relay.deliver([['p', token, PNG]]);
      await settle();
      const { pastes, reads } = await state(page);
      assert.equal(reads, 0, 'the page never reads the clipboard itself');
      const synthetic = pastes.filter((p) => p.synthetic);
      assert.equal(synthetic.length, 1);
      assert.deepEqual(synthetic[0].files, [{ name: 'pasted.png', type: 'image/png' }]);
      assert.equal(synthetic[0].target, 'composer');
    } finally {
      await context.close();
    }
  });
});
