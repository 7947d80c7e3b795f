// What the splash shows: its markup, the two states' look, reduced motion, short windows, and a
// screenshot of each state in tests/artifacts/ for a person to look at.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ARTIFACTS } from '../../lib/wait.mjs';
import { openSplash, setUpSplash, sleep } from './fixture.mjs';


describe('look of the splash', { timeout: 120000 }, () => {
  let browser, standIn, splash, env;

  before(async () => {
    env = await setUpSplash();
    ({ browser, standIn, splash } = env);
  });
  after(() => env?.close());

  // Hold mode keeps each state still while it is looked at.
  async function open(query, options = {}) {
    return openSplash(browser, splash.origin, { serviceOrigin: standIn.origin, query, ...options });
  }

  it('has the markup of the start page', async () => {
    const { context, page } = await open('?hold');
    try {
      const head = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name=viewport]').content,
        theme: document.querySelector('meta[name=theme-color]').content,
        icon: [document.querySelector('link[rel=icon]').getAttribute('href'), document.querySelector('link[rel=icon]').type],
        title: document.title,
        script: [document.querySelector('script[type=module]').getAttribute('crossorigin'), document.querySelector('script[type=module]').getAttribute('src')],
        style: document.querySelector('link[rel=stylesheet]').getAttribute('crossorigin'),
        inlineScripts: [...document.scripts].filter((s) => !s.src).length,
      }));
      assert.equal(head.lang, 'pt-BR');
      assert.equal(head.charset, 'UTF-8');
      assert.equal(head.viewport, 'width=device-width, initial-scale=1.0, viewport-fit=cover');
      assert.equal(head.theme, '#0B0F17');
      assert.deepEqual(head.icon, ['/favicon.png', 'image/png']);
      assert.equal(head.title, 'Zanfo');
      assert.equal(head.script[0], '');
      assert.match(head.script[1], /^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/);
      assert.equal(head.style, '');
      assert.equal(head.inlineScripts, 0);

      const main = await page.evaluate(() => {
        const el = document.querySelector('body > main');
        const describe = (node) =>
          [node.tagName.toLowerCase(), ...[...node.attributes].map((a) => `${a.name}=${a.value}`)].join(' ');
        return {
          bodyChildren: [...document.body.children].map((c) => c.tagName.toLowerCase()),
          main: describe(el),
          children: [...el.children].map((c) => [describe(c), ...[...c.children].map(describe)]),
          texts: ['h1', '#status', '#retry', '#force-open', '.foot'].map((s) => el.querySelector(s).textContent),
          noscript: el.querySelector('noscript').textContent,
        };
      });
      assert.deepEqual(main.bodyChildren, ['main']);
      assert.equal(main.main, 'main id=bootstrap class=bootstrap role=status aria-live=polite data-state=connecting');
      assert.deepEqual(main.children, [
        [
          'div class=mark-wrap',
          'span class=ripple aria-hidden=true',
          'span class=ripple ripple--late aria-hidden=true',
          'img class=brand-mark src=/brand-mark.png alt= width=176 height=176',
        ],
        ['h1'],
        // The status line holds the focus where no button does.
        ['p id=status tabindex=-1'],
        ['div class=actions only-offline', 'button id=retry type=button', 'button id=force-open type=button class=ghost'],
        ['span class=foot aria-hidden=true'],
        ['noscript'],
      ]);
      assert.deepEqual(main.texts, ['Zanfo', 'Conectando ao Zanfo…', 'Tentar agora', 'Abrir mesmo assim', 'Marvet']);
      assert.match(main.noscript, /JavaScript/);
    } finally {
      await context.close();
    }
  });

  it('loads its images', async () => {
    const { context, page } = await open('?hold');
    try {
      await page.waitForFunction(() => document.querySelector('.brand-mark').complete);
      assert.equal(await page.$eval('.brand-mark', (img) => img.naturalWidth), 1024);
      const icon = await page.request.get(`${splash.origin}/favicon.png`);
      assert.equal(icon.status(), 200);
      assert.equal((await icon.body()).readUInt32BE(16), 64);
    } finally {
      await context.close();
    }
  });

  async function looks(page) {
    return page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      const mark = style('.brand-mark');
      return {
        markAnimation: mark.animationName,
        markFilter: mark.filter,
        markWidth: mark.width,
        ripples: [...document.querySelectorAll('.ripple')].map((r) => {
          const s = getComputedStyle(r);
          return { display: s.display, animation: s.animationName, delay: s.animationDelay, width: s.width };
        }),
        actions: style('.actions').display,
        buttonTransition: style('#retry').transitionProperty,
        headingMarginTop: style('h1').marginTop,
        background: style('body').backgroundColor,
      };
    });
  }

  it('breathes and sends out staggered rings while connecting, and stands still offline', async () => {
    const connecting = await open('?hold');
    const offline = await open('?hold=offline');
    try {
      const a = await looks(connecting.page);
      assert.equal(a.markAnimation, 'breathe');
      assert.match(a.markFilter, /rgba\(52, 179, 236, 0\.22\)/);
      assert.deepEqual(
        a.ripples.map((r) => [r.display, r.animation, r.delay]),
        [
          ['block', 'sonar', '0s'],
          ['block', 'sonar', '1.3s'],
        ],
      );
      assert.equal(a.actions, 'none');
      assert.equal(a.background, 'rgb(11, 15, 23)');

      const b = await looks(offline.page);
      assert.equal(b.markAnimation, 'none');
      assert.match(b.markFilter, /rgba\(3, 8, 14, 0\.5\)/);
      assert.deepEqual(b.ripples.map((r) => r.display), ['none', 'none']);
      assert.equal(b.actions, 'flex');
    } finally {
      await connecting.context.close();
      await offline.context.close();
    }
  });

  it('keeps still when the user prefers reduced motion', async () => {
    const moving = await open('?hold=offline');
    const still = await open('?hold', { reducedMotion: 'reduce' });
    try {
      assert.equal((await looks(moving.page)).buttonTransition, 'background');
      const s = await looks(still.page);
      assert.equal(s.markAnimation, 'none');
      assert.deepEqual(s.ripples.map((r) => r.display), ['none', 'none']);
      assert.equal(s.buttonTransition, 'none');
    } finally {
      await moving.context.close();
      await still.context.close();
    }
  });

  it('shrinks the mark and the heading margin in windows 460 px high or less', async () => {
    for (const [height, mark, margin] of [
      [460, '96px', '14px'],
      [300, '96px', '14px'],
      [461, '160px', '26px'],
      [800, '160px', '26px'],
    ]) {
      const { context, page } = await open('?hold', { viewport: { width: 800, height } });
      try {
        const l = await looks(page);
        assert.deepEqual(
          [l.markWidth, l.ripples[0].width, l.ripples[1].width, l.headingMarginTop],
          [mark, mark, mark, margin],
          `window ${height} px high`,
        );
      } finally {
        await context.close();
      }
    }
  });

  it('writes a screenshot of each state', async () => {
    await fs.mkdir(ARTIFACTS, { recursive: true });
    for (const [state, query] of [
      ['connecting', '?hold'],
      ['offline', '?hold=offline'],
    ]) {
      const { context, page } = await open(query);
      try {
        await page.waitForFunction(() => document.querySelector('.brand-mark').complete);
        // Real time, so that the rings are on their way out when the picture is taken.
        await sleep(700);
        const file = path.join(ARTIFACTS, `splash-${state}.png`);
        await page.screenshot({ path: file });
        assert.ok((await fs.stat(file)).size > 1000);
      } finally {
        await context.close();
      }
    }
  });
});
