// Without an answer the splash shows the offline state and keeps trying: 5000 ms after each
// failed attempt, at once when the machine comes back online, and when the user asks.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import {
  CONNECTING_TEXT,
  OFFLINE_TEXT,
  healthProbes,
  openSplash,
  requestsSettled,
  sleep,
  splashState,
  waitFor,
  waitForHandOver,
  setUpSplash,
  waitForState,
} from './fixture.mjs';

const NEVER = 10 * 60 * 1000;

describe('offline state', { timeout: 120000 }, () => {
  let browser, standIn, splash, env;

  before(async () => {
    env = await setUpSplash();
    ({ browser, standIn, splash } = env);
  });
  after(() => env?.close());
  beforeEach(() => standIn.reset());

  async function open(options = {}) {
    return openSplash(browser, splash.origin, { serviceOrigin: standIn.origin, ...options });
  }

  async function probesAfterSettling(session) {
    await requestsSettled(session);
    return healthProbes(standIn);
  }

  it('counts a probe without an answer for 6000 ms as unreachable', async () => {
    standIn.setMode('slow', { ms: NEVER });
    const session = await open();
    const { context, page } = session;
    try {
      await waitFor(() => healthProbes(standIn) === 1, { what: 'the first probe' });
      await page.clock.runFor(5999);
      assert.deepEqual(await splashState(page), { state: 'connecting', status: CONNECTING_TEXT, actions: 'none' });
      await page.clock.runFor(1);
      await waitForState(page, 'offline');
      assert.equal(healthProbes(standIn), 1);
    } finally {
      await context.close();
    }
  });

  it('shows the offline status line and both buttons', async () => {
    standIn.setMode('down');
    const session = await open();
    const { context, page } = session;
    try {
      await waitForState(page, 'offline');
      assert.deepEqual(await splashState(page), { state: 'offline', status: OFFLINE_TEXT, actions: 'flex' });
      const buttons = await page.$$eval('.actions button', (list) =>
        list.map((b) => ({ id: b.id, text: b.textContent, visible: b.getBoundingClientRect().height > 0 })),
      );
      assert.deepEqual(buttons, [
        { id: 'retry', text: 'Tentar agora', visible: true },
        { id: 'force-open', text: 'Abrir mesmo assim', visible: true },
      ]);
    } finally {
      await context.close();
    }
  });

  it('retries every 5000 ms until the service answers, then hands over', async () => {
    standIn.setMode('down');
    const session = await open();
    const { context, page } = session;
    try {
      await waitForState(page, 'offline');
      assert.equal(await probesAfterSettling(session), 1);
      for (let attempt = 2; attempt <= 3; ++attempt) {
        await page.clock.runFor(4999);
        assert.equal(await probesAfterSettling(session), attempt - 1);
        await page.clock.runFor(1);
        await waitFor(() => healthProbes(standIn) === attempt, { what: `probe ${attempt}` });
        assert.equal(await probesAfterSettling(session), attempt);
        assert.equal((await splashState(page)).state, 'offline');
      }
      standIn.setMode('up');
      await page.clock.runFor(5000);
      await waitForHandOver(page, standIn.origin);
      assert.equal(healthProbes(standIn), 4);
    } finally {
      await context.close();
    }
  });

  it('starts the next retry only after a slow attempt has given up, keeping the first one going', async () => {
    // An attempt that hangs counts as failed at 6000 ms; the retry follows 5000 ms later. The
    // first such attempt is kept going in case the link is only slow; later ones are aborted.
    standIn.setMode('slow', { ms: NEVER });
    const session = await open();
    const { context, page } = session;
    try {
      await waitFor(() => healthProbes(standIn) === 1, { what: 'the first probe' });
      await page.clock.runFor(6000);
      await waitForState(page, 'offline');
      await requestsSettled(session, { kept: 1 });
      await page.clock.runFor(5000);
      await waitFor(() => healthProbes(standIn) === 2, { what: 'the first retry' });
      await page.clock.runFor(6000);
      await requestsSettled(session, { kept: 1 });
      await page.clock.runFor(4999);
      assert.equal(healthProbes(standIn), 2);
      await page.clock.runFor(1);
      await waitFor(() => healthProbes(standIn) === 3, { what: 'the second retry' });
      // The retries go on at the same pace, each aborted at its time-out, until 55 s.
      for (let probe = 4; probe <= 6; ++probe) {
        await page.clock.runFor(6000);
        await requestsSettled(session, { kept: 1 });
        await page.clock.runFor(5000);
        await waitFor(() => healthProbes(standIn) === probe, { what: `retry ${probe - 1}` });
      }
      // 60 s after it was sent, the kept attempt is given up too: just before, it and the retry
      // sent at 55 s are open; then only that retry.
      await page.clock.runFor(4999);
      await requestsSettled(session, { kept: 2 });
      await page.clock.runFor(1);
      await requestsSettled(session, { kept: 1 });
      assert.equal(healthProbes(standIn), 6);
      assert.equal((await splashState(page)).state, 'offline');
    } finally {
      await context.close();
    }
  });

  it('hands over when a probe past its time-out is answered after all: a slow link gets through', async () => {
    standIn.setMode('slow', { ms: 2500 });
    const session = await open();
    const { context, page } = session;
    try {
      await waitFor(() => healthProbes(standIn) === 1, { what: 'the first probe' });
      await page.clock.runFor(6000);
      await waitForState(page, 'offline');
      // The stand-in answers in its own (real) time; the page's clock stands still meanwhile.
      await waitForHandOver(page, standIn.origin);
      assert.equal(healthProbes(standIn), 1);
    } finally {
      await context.close();
    }
  });

  it('probes at once when the machine comes back online', async () => {
    standIn.setMode('down');
    const session = await open();
    const { context, page } = session;
    try {
      await waitForState(page, 'offline');
      await requestsSettled(session);
      await context.setOffline(true);
      standIn.setMode('up');
      await context.setOffline(false);
      // The clock stands still: only the online event can have started this probe.
      await waitForHandOver(page, standIn.origin);
      assert.equal(healthProbes(standIn), 2);
    } finally {
      await context.close();
    }
  });

  it('lets a running retry finish when the machine comes back online meanwhile', async () => {
    standIn.setMode('slow', { ms: NEVER });
    const session = await open();
    const { context, page } = session;
    try {
      await waitFor(() => healthProbes(standIn) === 1, { what: 'the first probe' });
      await page.clock.runFor(6000);
      await waitForState(page, 'offline');
      await requestsSettled(session, { kept: 1 });
      await page.clock.runFor(5000);
      await waitFor(() => healthProbes(standIn) === 2, { what: 'the retry' });
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      await page.clock.runFor(5999);
      await sleep(300);
      assert.equal(healthProbes(standIn), 2);
      // The running retry gives up and schedules the next one itself.
      await page.clock.runFor(1);
      await requestsSettled(session, { kept: 1 });
      await page.clock.runFor(5000);
      await waitFor(() => healthProbes(standIn) === 3, { what: 'the next retry' });
    } finally {
      await context.close();
    }
  });

  it('ignores the online event while connecting', async () => {
    standIn.setMode('slow', { ms: NEVER });
    const session = await open();
    const { context, page } = session;
    try {
      await waitFor(() => healthProbes(standIn) === 1, { what: 'the first probe' });
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      await page.clock.runFor(1000);
      await sleep(300);
      assert.equal(healthProbes(standIn), 1);
      assert.equal((await splashState(page)).state, 'connecting');
    } finally {
      await context.close();
    }
  });

  it('"Tentar agora" connects in the foreground and falls back to offline', async () => {
    standIn.setMode('down');
    const session = await open();
    const { context, page } = session;
    try {
      await waitForState(page, 'offline');
      await requestsSettled(session);
      standIn.setMode('slow', { ms: NEVER });
      await page.click('#retry');
      await waitFor(() => healthProbes(standIn) === 2, { what: 'the foreground probe' });
      assert.deepEqual(await splashState(page), { state: 'connecting', status: CONNECTING_TEXT, actions: 'none' });
      await page.clock.runFor(6000);
      await waitForState(page, 'offline');
      // A failed foreground attempt schedules the usual retry (the attempt itself is kept going).
      await requestsSettled(session, { kept: 1 });
      standIn.setMode('up');
      await page.clock.runFor(5000);
      await waitForHandOver(page, standIn.origin);
    } finally {
      await context.close();
    }
  });

  it('"Tentar agora" hands over when the service answers', async () => {
    standIn.setMode('down');
    const session = await open();
    const { context, page } = session;
    try {
      await waitForState(page, 'offline');
      await requestsSettled(session);
      standIn.setMode('up');
      await page.click('#retry');
      await waitForHandOver(page, standIn.origin);
      assert.equal(healthProbes(standIn), 2);
    } finally {
      await context.close();
    }
  });

  it('"Abrir mesmo assim" hands over without probing', async () => {
    standIn.setMode('down');
    const session = await open();
    const { context, page } = session;
    try {
      await waitForState(page, 'offline');
      await requestsSettled(session);
      standIn.setMode('up');
      await page.click('#force-open');
      await waitForHandOver(page, standIn.origin);
      assert.equal(healthProbes(standIn), 1);
    } finally {
      await context.close();
    }
  });
});

describe('security policy', { timeout: 60000 }, () => {
  let browser, standIn, splash, env;

  // A policy that does not admit the service origin refuses the probe.
  before(async () => {
    env = await setUpSplash({ connect: () => null });
    ({ browser, standIn, splash } = env);
  });
  after(() => env?.close());

  it('counts a probe the policy refuses as unreachable', async () => {
    const { context, page } = await openSplash(browser, splash.origin, { serviceOrigin: standIn.origin });
    try {
      await waitForState(page, 'offline');
      assert.equal(healthProbes(standIn), 0);
    } finally {
      await context.close();
    }
  });
});
