// The splash hands the window over to the service as soon as the service answers at all.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import {
  buildSplash,
  healthProbes,
  openSplash,
  waitForHandOver,
  setUpSplash,
  waitForState,
} from './fixture.mjs';

describe('hand-over', { timeout: 90000 }, () => {
  let browser, standIn, splash, env;

  before(async () => {
    env = await setUpSplash();
    ({ browser, standIn, splash } = env);
  });
  after(() => env?.close());
  beforeEach(() => standIn.reset());

  for (const [label, mode] of [
    ['a healthy service', ['up']],
    ['a service answering 404', ['status', { status: 404 }]],
    ['a service answering 500', ['status', { status: 500 }]],
  ]) {
    it(`replaces the splash with the service root for ${label}`, async () => {
      standIn.setMode(...mode);
      const { context, page } = await openSplash(browser, splash.origin, { serviceOrigin: standIn.origin });
      try {
        await waitForHandOver(page, standIn.origin);
        const probes = standIn.requests().filter((r) => r.path === '/api/v1/health');
        assert.equal(probes.length, 1);
        assert.equal(probes[0].method, 'GET');
        // A no-store fetch asks every cache on the way to step aside.
        assert.match(probes[0].headers['cache-control'] ?? '', /no-cache/);
        assert.equal(await page.title(), 'Zanfo — Início');
      } finally {
        await context.close();
      }
    });
  }

  it('leaves no splash in the history', async () => {
    standIn.setMode('down');
    const pageLoads = () => splash.requests.filter((r) => r.path === '/index.html').length;
    const loadsBefore = pageLoads();
    const { context, page } = await openSplash(browser, splash.origin, { serviceOrigin: standIn.origin });
    try {
      await waitForState(page, 'offline');
      const entries = await page.evaluate(() => history.length);
      standIn.setMode('up');
      await page.click('#retry');
      await waitForHandOver(page, standIn.origin);
      assert.equal(await page.evaluate(() => history.length), entries);
      // Back leads to what was there before the splash, never to the splash itself.
      await page.goBack();
      assert.equal(page.url(), 'about:blank');
      assert.equal(pageLoads(), loadsBefore + 1);
    } finally {
      await context.close();
    }
  });
});

describe('built-in service origin', { timeout: 90000 }, () => {
  let browser, standIn, splash, env;

  before(async () => {
    env = await setUpSplash({ buildEnv: (s) => ({ ZANFO_SERVICE_ORIGIN_DEFAULT: s.origin }) });
    ({ browser, standIn, splash } = env);
  });
  after(() => env?.close());

  it('probes and opens the origin given at build time when the shell names none', async () => {
    const { context, page } = await openSplash(browser, splash.origin);
    try {
      await waitForHandOver(page, standIn.origin);
      assert.equal(healthProbes(standIn), 1);
    } finally {
      await context.close();
    }
  });

  it('falls back to it when the shell names something that is not an http(s) origin', async () => {
    const { context, page } = await openSplash(browser, splash.origin, {
      serviceOrigin: 'javascript:alert(1)',
    });
    try {
      await waitForHandOver(page, standIn.origin);
    } finally {
      await context.close();
    }
  });

  it('refuses to build with a default that is not an origin', async () => {
    await assert.rejects(buildSplash({ ZANFO_SERVICE_ORIGIN_DEFAULT: 'https://zanfo.example/app' }));
    await assert.rejects(buildSplash({ ZANFO_SERVICE_ORIGIN_DEFAULT: 'ftp://zanfo.example' }));
  });
});
