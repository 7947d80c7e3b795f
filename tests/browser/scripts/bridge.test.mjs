import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serve } from '../lib/browser.mjs';
import {
  scriptText, html, sendHtml, posts, settle, waitFor, installRelay,
  WEBKIT_CHANNEL, WEBVIEW2_CHANNEL, RELAY_CHANNEL,
} from './fixture.mjs';

const BRIDGE = scriptText('bridge.js');

// The texts native code evaluates to answer and to deliver agent events.
const replyScript = (reqId, ok, data) =>
  `window.__zanfoCode&&window.__zanfoCode._reply(${JSON.stringify(reqId)}, ${ok}, ${JSON.stringify(data)})`;
const eventScript = (line) =>
  `window.__zanfoCode&&window.__zanfoCode._emit(JSON.parse(${JSON.stringify(line)}))`;

describe('bridge page script', { timeout: 300000 }, () => {
  let browser;
  let server;

  before(async () => {
    browser = await launchBrowser();
    server = await serve(null, { '/app': sendHtml(html('<main>Zanfo</main>')) });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open(...channels) {
    const context = await browser.newContext();
    for (const channel of channels) await context.addInitScript(channel);
    const page = await context.newPage();
    await page.goto(`${server.origin}/app`);
    await page.evaluate(BRIDGE);
    return { context, page };
  }

  const texts = async (page) => (await posts(page)).map((p) => p.text);

  test('posts each request with a fresh id, action and id first, then the fields', async () => {
    const { context, page } = await open(WEBKIT_CHANNEL);
    try {
      await page.evaluate(() => {
        const code = window.__zanfoCode;
        const proto = { inherited: 'yes' };
        const options = Object.assign(Object.create(proto), {
          projectDir: '/home/ana/loja',
          apiKey: 'k',
          model: undefined,
          url: 'https://zanfo.marvet.cloud',
          hook: () => 1,
        });
        code.spawn(options);
        code.spawn();
        code.send({ type: 'user', text: 'olá' });
        code.send();
        code.kill();
        code.pickFolder();
        code.getBinding('p1');
        code.getBinding();
        code.setBinding('p1', '/home/ana/loja');
        code.gitStatus('/home/ana/loja');
        code.listTree('/home/ana/loja');
        code.spawn({ action: 'other', reqId: 'mine', projectDir: '/x' });
      });
      assert.deepEqual(await texts(page), [
        '{"action":"spawn","reqId":"r1","projectDir":"/home/ana/loja","apiKey":"k","url":"https://zanfo.marvet.cloud","inherited":"yes"}',
        '{"action":"spawn","reqId":"r2"}',
        '{"action":"send","reqId":"r3","payload":{"type":"user","text":"olá"}}',
        '{"action":"send","reqId":"r4"}',
        '{"action":"kill","reqId":"r5"}',
        '{"action":"pickFolder","reqId":"r6"}',
        '{"action":"getBinding","reqId":"r7","projectId":"p1"}',
        '{"action":"getBinding","reqId":"r8"}',
        '{"action":"setBinding","reqId":"r9","projectId":"p1","path":"/home/ana/loja"}',
        '{"action":"gitStatus","reqId":"r10","path":"/home/ana/loja"}',
        '{"action":"listTree","reqId":"r11","path":"/home/ana/loja"}',
        '{"action":"other","reqId":"mine","projectDir":"/x"}',
      ]);
      assert.deepEqual(
        await page.evaluate(() => Object.keys(window.__zanfoCode)),
        ['spawn', 'send', 'kill', 'onEvent', 'pickFolder', 'getBinding', 'setBinding', 'gitStatus',
          'listTree', '_reply', '_emit']
      );

      // A new document counts from r1 again.
      await page.reload();
      await page.evaluate(BRIDGE);
      await page.evaluate(() => {
        window.__zanfoCode.kill();
      });
      assert.deepEqual(await texts(page), ['{"action":"kill","reqId":"r1"}']);
    } finally {
      await context.close();
    }
  });

  test('settles each request once, by id, from the reply script', async () => {
    const { context, page } = await open(WEBKIT_CHANNEL);
    try {
      await page.evaluate(() => {
        window.__settled = [];
        const record = (name) => [
          (v) => window.__settled.push([name, 'fulfilled', v]),
          (v) => window.__settled.push([name, 'rejected', v]),
        ];
        window.__zanfoCode.spawn({ projectDir: '/p' }).then(...record('spawn'));
        window.__zanfoCode.pickFolder().then(...record('pick'));
        window.__zanfoCode.getBinding('x').then(...record('binding'));
      });
      await page.evaluate(replyScript('r2', true, { path: '/home/ana' }));
      await page.evaluate(replyScript('r1', false, { error: 'pasta inexistente' }));
      await page.evaluate(replyScript('r1', true, { ok: true }));
      await page.evaluate(replyScript('r99', true, { ok: true }));
      await page.evaluate(replyScript('r2', false, { error: 'again' }));
      const settled = await page.evaluate(async () => {
        await new Promise((resolve) => setTimeout(resolve, 50));
        return window.__settled;
      });
      assert.deepEqual(settled, [
        ['pick', 'fulfilled', { path: '/home/ana' }],
        ['spawn', 'rejected', { error: 'pasta inexistente' }],
      ]);
    } finally {
      await context.close();
    }
  });

  test('a post that throws rejects its request with the error', async () => {
    const context = await browser.newContext();
    await context.addInitScript(`window.webkit = { messageHandlers: { zanfoCode: { postMessage() { throw new Error('channel closed'); } } } };`);
    const page = await context.newPage();
    try {
      await page.goto(`${server.origin}/app`);
      await page.evaluate(BRIDGE);
      const outcome = await page.evaluate(() =>
        window.__zanfoCode.kill().then(() => 'fulfilled', (e) => e instanceof Error && e.message)
      );
      assert.equal(outcome, 'channel closed');
      const cyclic = await page.evaluate(() => {
        const options = {};
        options.self = options;
        return window.__zanfoCode.spawn(options).then(() => 'fulfilled', (e) => e instanceof TypeError);
      });
      assert.equal(cyclic, true);
    } finally {
      await context.close();
    }
  });

  test('hands each event to every listener in order, whatever one of them does', async () => {
    const { context, page } = await open(WEBKIT_CHANNEL);
    try {
      await page.evaluate(() => {
        const code = window.__zanfoCode;
        window.__heard = [];
        const twice = (e) => window.__heard.push(['twice', e.type]);
        code.onEvent(() => {
          throw new Error('listener failed');
        });
        code.onEvent(twice);
        code.onEvent('not a function');
        code.onEvent(null);
        code.onEvent(twice);
        let added = false;
        code.onEvent((e) => {
          window.__heard.push(['adder', e.type]);
          if (!added) {
            added = true;
            code.onEvent((e2) => window.__heard.push(['late', e2.type]));
          }
        });
      });
      await page.evaluate(eventScript('{"type":"assistant","text":"oi"}'));
      await page.evaluate("window.__zanfoCode&&window.__zanfoCode._emit({type:'exited'})");
      assert.deepEqual(await page.evaluate(() => window.__heard), [
        ['twice', 'assistant'], ['twice', 'assistant'], ['adder', 'assistant'], ['late', 'assistant'],
        ['twice', 'exited'], ['twice', 'exited'], ['adder', 'exited'], ['late', 'exited'],
      ]);
    } finally {
      await context.close();
    }
  });

  test('chooses its channel once and says which', async () => {
    const cases = [
      [[WEBKIT_CHANNEL], 'webkit', { platform: 'webkit', bridge: 'webkit' }],
      [[WEBVIEW2_CHANNEL], 'webview2', { platform: 'windows', bridge: 'webview2' }],
      [[WEBVIEW2_CHANNEL, WEBKIT_CHANNEL, RELAY_CHANNEL], 'webkit', { platform: 'webkit', bridge: 'webkit' }],
      [[RELAY_CHANNEL], 'relay', { platform: 'webkit', bridge: 'webkit' }],
      // The Windows program: its relay stands in front of the WebView2 channel.
      [[WEBVIEW2_CHANNEL, RELAY_CHANNEL], 'relay', { platform: 'windows', bridge: 'webview2' }],
    ];
    for (const [channels, via, desktop] of cases) {
      const { context, page } = await open(...channels);
      try {
        assert.deepEqual(await page.evaluate(() => window.__zanfoDesktop), desktop);
        await page.evaluate(() => {
          // Channels that appear later change nothing.
          window.webkit = undefined;
          window.__zanfoCode.kill();
        });
        assert.deepEqual(await posts(page), [{ via, text: '{"action":"kill","reqId":"r1"}' }]);
      } finally {
        await context.close();
      }
    }
  });

  test('without a channel defines nothing, and a later delivery tries again', async () => {
    const { context, page } = await open();
    try {
      const globals = () => page.evaluate(() => [typeof window.__zanfoCode, typeof window.__zanfoDesktop]);
      assert.deepEqual(await globals(), ['undefined', 'undefined']);
      // A page listener that sees the ping but does not cancel it is no relay.
      await page.evaluate(() => document.addEventListener('zanfo-relay-ping', () => {}));
      await page.evaluate(BRIDGE);
      assert.deepEqual(await globals(), ['undefined', 'undefined']);

      await page.evaluate(RELAY_CHANNEL);
      await page.evaluate(BRIDGE);
      assert.deepEqual(await globals(), ['object', 'object']);
    } finally {
      await context.close();
    }
  });

  test('a second delivery keeps the object with its pending requests and listeners', async () => {
    const { context, page } = await open(WEBKIT_CHANNEL);
    try {
      await page.evaluate(() => {
        window.__first = window.__zanfoCode;
        window.__heard = 0;
        window.__zanfoCode.onEvent(() => (window.__heard += 1));
        window.__result = null;
        window.__zanfoCode.kill().then((v) => (window.__result = v));
      });
      await page.evaluate(BRIDGE);
      await page.evaluate(replyScript('r1', true, { ok: true }));
      await page.evaluate(eventScript('{"type":"x"}'));
      const state = await page.evaluate(async () => {
        await new Promise((resolve) => setTimeout(resolve, 20));
        window.__zanfoCode.pickFolder();
        return [window.__zanfoCode === window.__first, window.__result, window.__heard];
      });
      assert.deepEqual(state, [true, { ok: true }, 1]);
      assert.equal((await texts(page))[1], '{"action":"pickFolder","reqId":"r2"}');
    } finally {
      await context.close();
    }
  });

  describe("through the shell's relay", () => {
    async function openWithRelay(origins = [server.origin]) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`${server.origin}/app`);
      const relay = await installRelay(page, origins);
      await page.evaluate(BRIDGE);
      await page.evaluate(() => {
        window.__got = [];
        window.__settled = {};
        window.__zanfoCode.onEvent((e) => window.__got.push(e));
      });
      return { context, page, relay };
    }

    const ask = (page, name) =>
      page.evaluate((n) => {
        window.__zanfoCode.getBinding(n).then(
          (v) => (window.__settled[n] = ['ok', v]),
          (v) => (window.__settled[n] = ['failed', v])
        );
      }, name);
    const outcome = (page) => page.evaluate(() => ({ settled: window.__settled, got: window.__got }));

    test('requests name their document; replies settle only in that document; events arrive as data, in order', async () => {
      const { context, page, relay } = await openWithRelay();
      try {
        await ask(page, 'p1');
        const [[token, text]] = await relay.messages();
        assert.match(token, /^[0-9a-f]{32}$/);
        assert.equal(text, '{"action":"getBinding","reqId":"r1","projectId":"p1"}');
        // The page's own world sees neither the native handlers nor the relay.
        assert.equal(await relay.pageSees('webkit'), 'undefined');
        assert.equal(await relay.pageSees('__zanfoRelay'), 'undefined');

        // An answer for another document (a reload's predecessor) settles nothing here.
        await relay.deliver([['r', 'f'.repeat(32), 'r1', true, { path: '/outra' }]], ['f'.repeat(32)]);
        // Without the list of documents the relay reads the batch itself, and drops it too.
        await relay.deliver([['r', 'f'.repeat(32), 'r1', true, { path: '/outra' }]]);
        await settle();
        assert.deepEqual((await outcome(page)).settled, {});

        await relay.deliver([
          ['r', token, 'r1', true, { path: '/a' }],
          ['e', '{"type":"a","n":1}'],
          ['e', 'não é JSON'],
          ['e', '{"type":"b"}'],
          ['x'],
        ], [token]);
        await relay.deliver([['e', '{"type":"c"}']], []);
        await waitFor(async () => (await outcome(page)).got.length === 4, { what: 'the events' });
        assert.deepEqual(await outcome(page), {
          settled: { p1: ['ok', { path: '/a' }] },
          got: [{ type: 'a', n: 1 }, { type: 'b' }, { type: 'exited' }, { type: 'c' }],
        });
      } finally {
        await context.close();
      }
    });

    test("a batch of replies can come back as a message's answer, only into an allowed document", async () => {
      for (const [origins, settles] of [
        [[server.origin], true],
        [['http://127.0.0.9:1'], false],
      ]) {
        const { context, page, relay } = await openWithRelay(origins);
        try {
          await relay.answering();
          await ask(page, 'p1');
          await ask(page, 'p2');
          const [[token]] = await relay.messages();
          // The second message carries the replies to both; the first is answered with nothing.
          await relay.answer(1, [
            ['r', token, 'r2', true, { path: '/b' }],
            ['r', token, 'r1', false, { error: 'x' }],
          ]);
          await relay.answer(0, '');
          await settle();
          assert.deepEqual(
            (await outcome(page)).settled,
            settles ? { p1: ['failed', { error: 'x' }], p2: ['ok', { path: '/b' }] } : {},
            origins[0],
          );
        } finally {
          await context.close();
        }
      }
    });

    test('a listener added once a request has answered hears what came after it in the same batch', async () => {
      const { context, page, relay } = await openWithRelay();
      try {
        await page.evaluate(() => {
          window.__late = [];
          window.__zanfoCode.spawn({ projectDir: '/p' }).then(() => {
            window.__zanfoCode.onEvent((e) => window.__late.push(e.type));
          });
        });
        const [[token]] = await relay.messages();
        await relay.deliver([
          ['r', token, 'r1', true, { ok: true }],
          ['e', '{"type":"ready"}'],
          ['e', '{"type":"more"}'],
        ]);
        await waitFor(async () => (await page.evaluate(() => window.__late.length)) === 2, {
          what: 'the late listener',
        });
        assert.deepEqual(await page.evaluate(() => window.__late), ['ready', 'more']);
      } finally {
        await context.close();
      }
    });

    const askTree = (page, name, dir) =>
      page.evaluate(
        ([n, d]) => {
          window.__zanfoCode.listTree(d).then(
            (v) => (window.__settled[n] = ['ok', v, JSON.stringify(v)]),
            (v) => (window.__settled[n] = ['failed', v])
          );
        },
        [name, dir]
      );

    test('a long answer comes in pieces over several batches and settles with its array whole', async () => {
      const { context, page, relay } = await openWithRelay();
      try {
        await askTree(page, 'tree', '/p');
        await ask(page, 'p1');
        const [[token]] = await relay.messages();
        const other = 'f'.repeat(32);
        await relay.deliver([['a', token, 'r1', [{ n: 1 }, { n: 2 }]]], [token]);
        // Pieces of another document's request with the same id, alone or beside this one's.
        await relay.deliver([['a', other, 'r1', [{ n: 98 }]]], [other]);
        await relay.deliver([
          ['a', other, 'r1', [{ n: 99 }]],
          ['a', token, 'r1', [{ n: 3 }, 'três', null]],
          ['e', '{"type":"meio"}'],
        ], [other, token]);
        await relay.deliver([['r', token, 'r2', true, { path: '/b' }]], [token]);
        await settle();
        // Pieces settle nothing; a reply that came meanwhile does.
        assert.deepEqual(await outcome(page), { settled: { p1: ['ok', { path: '/b' }] }, got: [{ type: 'meio' }] });
        await relay.deliver([
          ['r', other, 'r1', true, { entries: [] }, 'entries'],
          ['r', token, 'r1', true, { entries: [{ n: 4 }], more: 'x' }, 'entries'],
        ], [other, token]);
        await waitFor(async () => 'tree' in (await outcome(page)).settled, { what: 'the long answer' });
        const [how, value, text] = (await outcome(page)).settled.tree;
        assert.equal(how, 'ok');
        assert.deepEqual(value, { entries: [{ n: 1 }, { n: 2 }, { n: 3 }, 'três', null, { n: 4 }], more: 'x' });
        // The same object as one reply would have made, members in their order.
        assert.equal(text, '{"entries":[{"n":1},{"n":2},{"n":3},"três",null,{"n":4}],"more":"x"}');
      } finally {
        await context.close();
      }
    });

    test('a reload in the middle of a long answer leaves the next document nothing of it', async () => {
      const { context, page, relay } = await openWithRelay();
      try {
        await askTree(page, 'first', '/a');
        const [[first]] = await relay.messages();
        await relay.deliver([['a', first, 'r1', [{ from: 'first', n: 1 }]]], [first]);
        // The next document: its relay, its bridge and its first request, again r1.
        await page.reload();
        const next = await installRelay(page, [server.origin]);
        await page.evaluate(BRIDGE);
        await page.evaluate(() => {
          window.__got = [];
          window.__settled = {};
        });
        await askTree(page, 'next', '/b');
        const [[token, text]] = await next.messages();
        assert.notEqual(token, first);
        assert.equal(text, '{"action":"listTree","reqId":"r1","path":"/b"}');
        // The rest of the first answer arrives, alone and mixed with the next document's own.
        await next.deliver([['a', first, 'r1', [{ from: 'first', n: 2 }]]], [first]);
        await next.deliver([
          ['a', first, 'r1', [{ from: 'first', n: 3 }]],
          ['a', token, 'r1', [{ from: 'next', n: 1 }]],
        ], [first, token]);
        await next.deliver([['r', first, 'r1', true, { entries: [] }, 'entries']], [first]);
        await settle();
        assert.deepEqual((await outcome(page)).settled, {});
        await next.deliver([['r', token, 'r1', true, { entries: [{ from: 'next', n: 2 }] }, 'entries']], [token]);
        await waitFor(async () => 'next' in (await outcome(page)).settled, { what: 'the next answer' });
        assert.deepEqual((await outcome(page)).settled.next[1], {
          entries: [{ from: 'next', n: 1 }, { from: 'next', n: 2 }],
        });
      } finally {
        await context.close();
      }
    });

    test('a document of another origin gets nothing, however the relay got there', async () => {
      const { context, page, relay } = await openWithRelay(['http://127.0.0.1:1', 'zanfo://zanfo.localhost']);
      try {
        await ask(page, 'p1');
        const [[token]] = await relay.messages();
        await relay.deliver([['r', token, 'r1', true, { path: '/a' }], ['e', '{"type":"a"}'], ['x']]);
        await settle();
        assert.deepEqual(await outcome(page), { settled: {}, got: [] });
      } finally {
        await context.close();
      }
    });
  });
});
