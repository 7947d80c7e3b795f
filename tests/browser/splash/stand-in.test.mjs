// The stand-in service that the splash tests probe and the end-to-end tests drive: its modes,
// its data endpoints, its control endpoints, and its app page's code mode.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, beforeEach, describe, it } from 'node:test';

import { startStandIn } from '../../../dev/stand-in.mjs';
import { launchBrowser } from '../lib/browser.mjs';
import { REPO, waitFor } from './fixture.mjs';

describe('stand-in service', { timeout: 60000 }, () => {
  let standIn;

  before(async () => {
    standIn = await startStandIn();
  });
  after(() => standIn?.close());
  beforeEach(() => standIn.reset());

  const get = (p, init) => fetch(standIn.origin + p, init);
  const post = (p, body) => fetch(standIn.origin + p, { method: 'POST', body: JSON.stringify(body) });

  it('reports its version and the unread price alerts of a logged-in user', async () => {
    assert.deepEqual(await (await get('/api/v1/health')).json(), { version: { app: '2.4.0' } });
    standIn.setVersion('2.5.0');
    assert.deepEqual(await (await get('/api/v1/health')).json(), { version: { app: '2.5.0' } });

    assert.equal((await get('/api/v1/price-alerts?unread=1')).status, 401);
    const bearer = { headers: { authorization: `Bearer ${standIn.accessToken}` } };
    standIn.setAlerts([{ id: 1, item: { name: 'Guindaste' }, price: 10 }]);
    assert.deepEqual(await (await get('/api/v1/price-alerts?unread=1', bearer)).json(), {
      data: [{ id: 1, item: { name: 'Guindaste' }, price: 10 }],
    });
    const cookie = { headers: { cookie: `zanfo_session=${standIn.accessToken}` } };
    assert.equal((await get('/api/v1/price-alerts?unread=1', cookie)).status, 200);
    standIn.setMode('unauthorized');
    assert.equal((await get('/api/v1/price-alerts?unread=1', bearer)).status, 401);
  });

  it('fails connections when down, answers late when slow, and with any status on request', async () => {
    standIn.setMode('down');
    await assert.rejects(get('/api/v1/health'));
    await assert.rejects(get('/'));
    standIn.setMode('status', { status: 503 });
    assert.equal((await get('/api/v1/health')).status, 503);
    assert.equal((await get('/')).status, 200);
    standIn.setMode('slow', { ms: 5000 });
    await assert.rejects(get('/api/v1/health', { signal: AbortSignal.timeout(300) }));
    standIn.setMode('up');
    assert.equal((await get('/api/v1/health')).status, 200);
    // A request on a connection the client kept from before may fail before it is logged.
    const log = standIn.requests();
    assert.ok(log.filter((r) => r.dropped).length >= 1);
    assert.deepEqual(
      log.filter((r) => !r.dropped).map((r) => r.path),
      ['/api/v1/health', '/', '/api/v1/health', '/api/v1/health'],
    );
    assert.throws(() => standIn.setMode('sideways'));
    assert.throws(() => standIn.setMode('status', { status: 99 }));
  });

  it('can be driven over HTTP by another process', async () => {
    assert.equal((await post('/__test/mode', { mode: 'down' })).status, 200);
    await assert.rejects(get('/api/v1/health'));
    assert.equal((await fetch(`${standIn.origin}/__test/mode?mode=up`, { method: 'POST' })).status, 200);
    await post('/__test/version', { app: '3.0.0' });
    await post('/__test/alerts', [{ id: 'a' }]);
    assert.deepEqual(await (await get('/api/v1/health')).json(), { version: { app: '3.0.0' } });
    const requests = await (await get('/__test/requests')).json();
    assert.deepEqual(requests.map((r) => r.path), ['/api/v1/health', '/api/v1/health']);
    assert.equal((await post('/__test/mode', { mode: 'slow' })).status, 400);
    assert.equal((await post('/__test/alerts', { not: 'a list' })).status, 400);
    assert.equal((await fetch(`${standIn.origin}/__test/requests`, { method: 'DELETE' })).status, 200);
    assert.deepEqual(standIn.requests(), []);
  });

  it('prints its origin first when run as a program', async () => {
    const child = spawn(process.execPath, [path.join(REPO, 'dev/stand-in.mjs'), '--port', '0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    try {
      const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
      const { value: line } = await lines.next();
      assert.match(line, /^http:\/\/127\.0\.0\.1:\d+$/);
      assert.equal((await fetch(`${line}/api/v1/health`)).status, 200);
    } finally {
      child.kill('SIGTERM');
    }
    const code = await new Promise((resolve) => child.on('exit', (c, signal) => resolve(c ?? signal)));
    assert.equal(code, 0);
  });
});

describe('stand-in app page', { timeout: 90000 }, () => {
  let browser, standIn;

  before(async () => {
    standIn = await startStandIn();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await standIn?.close();
  });
  beforeEach(() => standIn.reset());

  const reports = (kind) => standIn.reports().map((r) => r.body).filter((b) => b.kind === kind);

  it('looks logged in, and drives the desktop bridge when there is one', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    // A bridge that answers every request at once, and emits one agent event.
    await page.addInitScript(() => {
      setTimeout(() => {
        const listeners = [];
        const answer = (action) => (...args) => Promise.resolve({ action, args });
        window.__zanfoDesktop = { platform: 'webkit', bridge: 'webkit' };
        window.__zanfoCode = {
          spawn: answer('spawn'), send: answer('send'), kill: answer('kill'),
          pickFolder: answer('pickFolder'), getBinding: answer('getBinding'),
          setBinding: answer('setBinding'), gitStatus: answer('gitStatus'),
          listTree: () => Promise.reject({ error: 'pasta inexistente' }),
          onEvent: (f) => listeners.push(f),
        };
        setTimeout(() => listeners.forEach((f) => f({ type: 'ready' })), 500);
      }, 300);
    });
    try {
      await page.goto(`${standIn.origin}/`);
      assert.equal(await page.textContent('.account-mini__version'), 'v2.3.1');
      assert.equal(await page.evaluate(() => localStorage.getItem('access_token')), standIn.accessToken);
      await waitFor(() => reports('bridge').length === 1, { what: 'the bridge to be found' });
      await waitFor(() => reports('event').length === 1, { what: 'the agent event' });
      assert.deepEqual(reports('event')[0].event, { type: 'ready' });

      await page.fill('#project-dir', '/tmp/projeto');
      await page.click('[data-action=gitStatus]');
      await page.click('[data-action=listTree]');
      await waitFor(() => reports('result').length === 2, { what: 'two results' });
      assert.deepEqual(
        reports('result').map(({ action, ok, data }) => ({ action, ok, data })),
        [
          { action: 'gitStatus', ok: true, data: { action: 'gitStatus', args: ['/tmp/projeto'] } },
          { action: 'listTree', ok: false, data: { error: 'pasta inexistente' } },
        ],
      );

      // Tests in another process queue commands; the page runs them and reports.
      const id = standIn.queueCommand({ action: 'setBinding', args: ['proj-1', '/tmp/x'] });
      standIn.queueCommand({ action: 'inspect' });
      await waitFor(() => reports('inspect').length === 1, { what: 'the inspection' });
      const result = reports('result').find((r) => r.id === id);
      assert.deepEqual(result.data, { action: 'setBinding', args: ['proj-1', '/tmp/x'] });
      assert.deepEqual(reports('inspect')[0].zanfoDesktop, { platform: 'webkit', bridge: 'webkit' });
    } finally {
      await context.close();
    }
  });

  it('frames a page of a foreign origin that tells what it could reach', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      await page.goto(`${standIn.origin}/frame`);
      await waitFor(() => reports('frame').length >= 1, { what: 'the frame report' });
      const frame = reports('frame')[0];
      assert.notEqual(frame.origin, standIn.origin);
      assert.equal(frame.origin, standIn.foreignOrigin);
      assert.equal(frame.topReadable, false);
      assert.deepEqual(frame.posted, []);
    } finally {
      await context.close();
    }
  });
});
