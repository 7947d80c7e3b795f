// The splash hands the window over to the service as soon as the service answers at all.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import { startStandIn } from '../../../dev/stand-in.mjs';
import { launchBrowser } from '../lib/browser.mjs';
import {
  buildSplash,
  healthProbes,
  openSplash,
  policyFor,
  serveSplash,
  waitForHandOver,
  waitForState,
} from './fixture.mjs';

describe('hand-over', { timeout: 90000 }, () => {
  let browser, standIn, build, splash;

  before(async () => {
    standIn = await startStandIn();
    build = await buildSplash();
    splash = await serveSplash(build.dir, await policyFor(build.dir, standIn.origin));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await splash?.close();
    await build?.remove();
    await standIn?.close();
  });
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
  let browser, standIn, build, splash;

  before(async () => {
    standIn = await startStandIn();
    build = await buildSplash({ ZANFO_SERVICE_ORIGIN_DEFAULT: standIn.origin });
    splash = await serveSplash(build.dir, await policyFor(build.dir, standIn.origin));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await splash?.close();
    await build?.remove();
    await standIn?.close();
  });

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
