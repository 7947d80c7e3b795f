// With "hold" in the query the splash stays as it is: no probe, no retry, and the online event
// changes nothing; only the buttons still act.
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

describe('hold mode', { timeout: 120000 }, () => {
  let browser, standIn, splash, env;

  before(async () => {
    env = await setUpSplash();
    ({ browser, standIn, splash } = env);
  });
  after(() => env?.close());
  beforeEach(() => standIn.reset());

  async function open(query) {
    return openSplash(browser, splash.origin, { serviceOrigin: standIn.origin, query });
  }

  // Lets a lot of page time pass, with an online event on the way, and checks nothing probed.
  async function assertStaysIdle(page) {
    await page.clock.runFor(30000);
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await page.clock.runFor(30000);
    await sleep(300);
    assert.equal(healthProbes(standIn), 0);
  }

  for (const query of ['?hold', '?hold=', '?hold=1', '?hold=connecting&x=1', '?a=b&hold']) {
    it(`shows the connecting state and never probes for ${query}`, async () => {
      const { context, page } = await open(query);
      try {
        assert.deepEqual(await splashState(page), { state: 'connecting', status: CONNECTING_TEXT, actions: 'none' });
        const ripples = await page.$$eval('.ripple', (list) => list.map((r) => getComputedStyle(r).display));
        assert.deepEqual(ripples, ['block', 'block']);
        await assertStaysIdle(page);
        assert.equal((await splashState(page)).state, 'connecting');
      } finally {
        await context.close();
      }
    });
  }

  it('shows the offline state for hold=offline and never retries', async () => {
    const { context, page } = await open('?hold=offline');
    try {
      assert.deepEqual(await splashState(page), { state: 'offline', status: OFFLINE_TEXT, actions: 'flex' });
      await assertStaysIdle(page);
      assert.equal((await splashState(page)).state, 'offline');
    } finally {
      await context.close();
    }
  });

  it('still connects on "Tentar agora", without retrying after a failure', async () => {
    standIn.setMode('down');
    const session = await open('?hold=offline');
    const { context, page } = session;
    try {
      await page.click('#retry');
      await waitFor(() => healthProbes(standIn) === 1, { what: 'the foreground probe' });
      await waitForState(page, 'offline');
      await requestsSettled(session);
      await page.clock.runFor(60000);
      await sleep(300);
      assert.equal(healthProbes(standIn), 1);

      standIn.setMode('up');
      await page.click('#retry');
      await waitForHandOver(page, standIn.origin);
    } finally {
      await context.close();
    }
  });

  it('still hands over on "Abrir mesmo assim", without probing', async () => {
    const { context, page } = await open('?hold=offline');
    try {
      await page.click('#force-open');
      await waitForHandOver(page, standIn.origin);
      assert.equal(healthProbes(standIn), 0);
    } finally {
      await context.close();
    }
  });
});
