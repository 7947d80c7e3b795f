import { describe, test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serve } from '../lib/browser.mjs';
import {
  scriptText, html, sendHtml, sendJson, posts, waitFor, settle, stopClock, WEBKIT_CHANNEL, RELAY_CHANNEL,
} from './fixture.mjs';

const PRICE_ALERTS = scriptText('price-alerts.js');
const ENDPOINT = '/api/v1/price-alerts';
const SINGLE = 'Zanfo \u2014 Alerta de preco';
const SUMMARY = 'Zanfo \u2014 Precos';

describe('price alert notifier', { timeout: 300000 }, () => {
  let browser;
  let server;
  let answer; // what the stand-in service answers next: { status, body }

  before(async () => {
    browser = await launchBrowser();
    server = await serve(null, {
      '/app': sendHtml(html('<main>Zanfo</main>')),
      '/elsewhere/app': sendHtml(html('<main>Zanfo</main>', '<base href="http://localhost:9/">')),
      [ENDPOINT]: (req, res) => sendJson(res, answer.status, answer.body),
    });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  beforeEach(() => {
    answer = { status: 200, body: { data: [] } };
    server.requests.length = 0;
  });

  const polls = () => server.requests.filter((r) => r.path === ENDPOINT);

  // A page of the service with a stub channel and a controllable clock, the notifier delivered.
  async function start({ channel = WEBKIT_CHANNEL, storage = {}, cookie, pagePath = '/app' } = {}) {
    const context = await browser.newContext();
    if (channel) await context.addInitScript(channel);
    if (cookie) await context.addCookies([{ name: 'session', value: cookie, url: server.origin }]);
    const page = await context.newPage();
    await stopClock(page);
    await page.goto(server.origin + pagePath);
    await page.evaluate((items) => {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
    await page.evaluate(PRICE_ALERTS);
    return { context, page };
  }

  async function notifications(page, count) {
    await waitFor(async () => (await posts(page)).length >= count, { what: `${count} notifications` });
    await settle(100);
    return (await posts(page)).map((p) => JSON.parse(p.text));
  }

  const seenList = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('zanfo_pt_notified')));

  test('polls 5 s after installing and then every 60 s, with its request headers', async () => {
    const { context, page } = await start({ cookie: 'abc' });
    try {
      assert.equal(await page.evaluate(() => window.__zanfoPriceAlerts), true);
      await page.clock.runFor(4999);
      await settle();
      assert.equal(polls().length, 0);
      await page.clock.runFor(1);
      await waitFor(() => polls().length === 1, { what: 'first poll' });
      await page.clock.runFor(54999);
      await settle();
      assert.equal(polls().length, 1);
      await page.clock.runFor(1);
      await waitFor(() => polls().length === 2, { what: 'poll at 60 s' });
      await page.clock.runFor(60000);
      await waitFor(() => polls().length === 3, { what: 'poll at 120 s' });

      const first = polls()[0];
      assert.equal(first.method, 'GET');
      assert.equal(first.search, '?unread=1');
      assert.equal(first.headers.accept, 'application/json');
      assert.equal(first.headers.authorization, undefined);
      assert.equal(first.headers.cookie, 'session=abc');
    } finally {
      await context.close();
    }
  });

  test('sends the stored token as a bearer token, and only to the page origin', async () => {
    for (const pagePath of ['/app', '/elsewhere/app']) {
      server.requests.length = 0;
      const { context, page } = await start({ storage: { access_token: 'x' }, pagePath });
      try {
        await page.clock.runFor(5000);
        await waitFor(() => polls().length === 1, { what: 'poll' });
        assert.equal(polls()[0].headers.authorization, 'Bearer x');
      } finally {
        await context.close();
      }
    }
  });

  test('announces three new alerts one by one, with their exact texts', async () => {
    answer.body = {
      data: [
        { id: 1, item: { name: 'Furadeira Bosch' }, price: 1234.5, store: 'Loja Centro' },
        { id: 'a2', price: '99.9', currency: 'USD' },
        { id: 3, item: { name: '' }, price: 10, currency: '', store: '' },
      ],
    };
    const { context, page } = await start();
    try {
      await page.clock.runFor(5000);
      const sent = await notifications(page, 3);
      assert.deepEqual(sent, [
        { action: 'notify', title: SINGLE, body: 'Furadeira Bosch \u2014 R$\u00a01.234,50 (Loja Centro)' },
        { action: 'notify', title: SINGLE, body: 'Equipamento \u2014 US$\u00a099,90' },
        { action: 'notify', title: SINGLE, body: 'Equipamento \u2014 R$\u00a010,00' },
      ]);
      // Member order of the request as posted.
      assert.match((await posts(page))[0].text, /^\{"action":"notify","title":/);
      assert.deepEqual(await seenList(page), [1, 'a2', 3]);

      // Already announced: the next poll is silent.
      await page.clock.runFor(55000);
      await waitFor(() => polls().length === 2, { what: 'second poll' });
      await settle();
      assert.equal((await posts(page)).length, 3);
    } finally {
      await context.close();
    }
  });

  test('sums up more than three new alerts in one notification', async () => {
    answer.body = { data: [1, 2, 3, 4].map((id) => ({ id, item: { name: `Item ${id}` }, price: id })) };
    const { context, page } = await start();
    try {
      await page.clock.runFor(5000);
      const sent = await notifications(page, 1);
      assert.deepEqual(sent, [
        { action: 'notify', title: SUMMARY, body: '4 novos alertas de preco. Abra os Precos para ver.' },
      ]);
      assert.deepEqual(await seenList(page), [1, 2, 3, 4]);
    } finally {
      await context.close();
    }
  });

  test('skips null records and null or missing ids, compares ids strictly, counts duplicates', async () => {
    answer.body = {
      data: [
        null,
        { id: null, item: { name: 'Nulo' }, price: 1 },
        { item: { name: 'Sem id' }, price: 1 },
        { id: '7', item: { name: 'Texto' }, price: 1 },
        { id: 7, item: { name: 'Numero' }, price: 2 },
        { id: 8, item: { name: 'Duplo' }, price: 3 },
        { id: 8, item: { name: 'Duplo' }, price: 3 },
      ],
    };
    const { context, page } = await start({ storage: { zanfo_pt_notified: '[7]' } });
    try {
      await page.clock.runFor(5000);
      const sent = await notifications(page, 3);
      assert.deepEqual(
        sent.map((n) => n.body),
        ['Texto \u2014 R$\u00a01,00', 'Duplo \u2014 R$\u00a03,00', 'Duplo \u2014 R$\u00a03,00']
      );
      assert.deepEqual(await seenList(page), [7, '7', 8, 8]);
    } finally {
      await context.close();
    }
  });

  test('treats an unreadable seen list as empty', async () => {
    for (const stored of ['not json', '{"0":1}', '"1"', 'null']) {
      answer.body = { data: [{ id: 1, item: { name: 'A' }, price: 1 }] };
      const { context, page } = await start({ storage: { zanfo_pt_notified: stored } });
      try {
        await page.clock.runFor(5000);
        assert.equal((await notifications(page, 1)).length, 1, stored);
        assert.deepEqual(await seenList(page), [1]);
      } finally {
        await context.close();
      }
    }
  });

  test('keeps only the newest 400 ids, so older ones come back while unread', async () => {
    answer.body = { data: Array.from({ length: 405 }, (_, i) => ({ id: i + 1, price: 1 })) };
    const { context, page } = await start();
    try {
      await page.clock.runFor(5000);
      const [first] = await notifications(page, 1);
      assert.equal(first.body, '405 novos alertas de preco. Abra os Precos para ver.');
      const seen = await seenList(page);
      assert.equal(seen.length, 400);
      assert.deepEqual([seen[0], seen[399]], [6, 405]);

      await page.clock.runFor(55000);
      const sent = await notifications(page, 2);
      assert.equal(sent[1].body, '5 novos alertas de preco. Abra os Precos para ver.');
    } finally {
      await context.close();
    }
  });

  test('formats prices in pt-BR and falls back for a currency the formatter rejects', async () => {
    answer.body = {
      data: [
        { id: 1, item: { name: 'A' }, price: 'abc' },
        { id: 2, item: { name: 'B' }, price: '12,5', currency: 'R$' },
        { id: 3, item: { name: 'C' }, price: 1234.5, currency: 'brl' },
      ],
    };
    const { context, page } = await start();
    try {
      await page.clock.runFor(5000);
      const sent = await notifications(page, 3);
      const nan = await page.evaluate(() =>
        new Intl.NumberFormat('pt-BR', { style: 'currency', currency: 'BRL' }).format(NaN)
      );
      assert.deepEqual(
        sent.map((n) => n.body),
        [`A \u2014 ${nan}`, 'B \u2014 R$ 12,5', 'C \u2014 R$\u00a01.234,50']
      );
    } finally {
      await context.close();
    }
  });

  test('ends a failed poll silently and polls again on schedule', async () => {
    const { context, page } = await start();
    try {
      for (const [status, body] of [
        [401, { data: [{ id: 1, price: 1 }] }],
        [200, 'not json'],
        [200, { data: { id: 1 } }],
        [200, [{ id: 1, price: 1 }]],
      ]) {
        answer = { status, body };
        const before = polls().length;
        await page.clock.runFor(before === 0 ? 5000 : 60000);
        await waitFor(() => polls().length === before + 1, { what: 'poll' });
        await settle();
      }
      assert.deepEqual(await posts(page), []);
      assert.equal(await page.evaluate(() => localStorage.getItem('zanfo_pt_notified')), null);

      answer = { status: 200, body: { data: [{ id: 1, price: 1 }] } };
      await page.clock.runFor(60000);
      assert.equal((await notifications(page, 1)).length, 1);
    } finally {
      await context.close();
    }
  });

  test('installs once per document', async () => {
    const { context, page } = await start();
    try {
      await page.evaluate(PRICE_ALERTS);
      await page.clock.runFor(5000);
      await waitFor(() => polls().length >= 1, { what: 'poll' });
      await settle();
      assert.equal(polls().length, 1);
    } finally {
      await context.close();
    }
  });

  test('posts through the isolated-world relay when that is the only channel', async () => {
    answer.body = { data: [{ id: 1, item: { name: 'A' }, price: 1 }] };
    const { context, page } = await start({ channel: RELAY_CHANNEL });
    try {
      await page.clock.runFor(5000);
      await waitFor(async () => (await posts(page)).length === 1, { what: 'relay post' });
      const [post] = await posts(page);
      assert.equal(post.via, 'relay');
      assert.equal(typeof post.text, 'string');
      assert.equal(JSON.parse(post.text).body, 'A \u2014 R$\u00a01,00');
    } finally {
      await context.close();
    }
  });

  test('does nothing without a channel, and a later delivery tries again', async () => {
    const { context, page } = await start({ channel: null });
    try {
      assert.equal(await page.evaluate(() => window.__zanfoPriceAlerts), undefined);
      await page.clock.runFor(200000);
      await settle();
      assert.equal(polls().length, 0);

      await page.evaluate(WEBKIT_CHANNEL);
      await page.evaluate(PRICE_ALERTS);
      assert.equal(await page.evaluate(() => window.__zanfoPriceAlerts), true);
      await page.clock.runFor(5000);
      await waitFor(() => polls().length === 1, { what: 'poll after the channel appeared' });
    } finally {
      await context.close();
    }
  });
});
