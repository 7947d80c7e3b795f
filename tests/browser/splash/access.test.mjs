// The splash for people who use the keyboard alone or a screen reader, and at large zooms: the
// focus never gets lost when the buttons that hold it hide, the failed and stopped pages say
// what failed to a screen reader, and a short window at 200 % or 300 % scrolls to its buttons
// without drawing the footer over them, while ordinary windows look as they always did.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

import { openSplash, requestsSettled, setUpSplash, waitForState } from './fixture.mjs';

const NEVER = 600000;

const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName || null);

describe('splash with the keyboard, a screen reader and zoom', { timeout: 180000 }, () => {
  let browser, standIn, splash, env;

  before(async () => {
    env = await setUpSplash();
    ({ browser, standIn, splash } = env);
  });
  after(() => env?.close());
  beforeEach(() => standIn.reset());

  const open = (query, options = {}) =>
    openSplash(browser, splash.origin, { serviceOrigin: standIn.origin, query, ...options });

  it('keeps the focus when "Tentar agora" hides it, and gives it back when the buttons show again', async () => {
    standIn.setMode('slow', { ms: NEVER });
    const session = await open('');
    const { context, page } = session;
    try {
      await page.clock.runFor(6000);
      await waitForState(page, 'offline');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'retry');
      await page.keyboard.press('Space');
      await waitForState(page, 'connecting');
      // The status line holds the focus, with no ring of its own, while the probe runs.
      assert.equal(await focused(page), 'status');
      assert.equal(await page.$eval('#status', (el) => getComputedStyle(el).outlineStyle), 'none');
      await page.clock.runFor(6000);
      await waitForState(page, 'offline');
      assert.equal(await focused(page), 'retry');
      // So the next Enter tries again.
      const before = standIn.requests().length;
      await page.keyboard.press('Enter');
      await waitForState(page, 'connecting');
      await page.clock.runFor(100);
      assert.ok(standIn.requests().length > before, 'Enter probed again');
    } finally {
      await context.close();
    }
  });

  it('gives the status line the focus from the start, and keeps it there when the offline state comes by itself', async () => {
    standIn.setMode('down');
    const session = await open('');
    const { context, page } = session;
    try {
      assert.equal(await focused(page), 'status');
      await waitForState(page, 'offline');
      await requestsSettled(session);
      assert.equal(await focused(page), 'status');
    } finally {
      await context.close();
    }
  });

  it('goes round the shown buttons with Tab and Shift+Tab, also as the web view delivers Shift+Tab', async () => {
    const { context, page } = await open('?hold=offline');
    try {
      const steps = [
        ['Tab', 'retry'],
        ['Tab', 'force-open'],
        ['Tab', 'retry'],
        ['Shift+Tab', 'force-open'],
        ['Shift+Tab', 'retry'],
      ];
      for (const [key, expected] of steps) {
        await page.keyboard.press(key);
        assert.equal(await focused(page), expected, key);
      }
      const leftTab = await page.evaluate(() => {
        const event = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true });
        const kept = !document.activeElement.dispatchEvent(event);
        return { kept, focused: document.activeElement.id };
      });
      assert.deepEqual(leftTab, { kept: true, focused: 'force-open' });
    } finally {
      await context.close();
    }
  });

  for (const query of ['?failed=refused&host=a.marvet.cloud', '?stopped=memory']) {
    it(`says what failed on ${query}: an alert, and the description of the focused button; Enter keeps the focus`, async () => {
      standIn.setMode('down');
      const session = await open(query);
      const { context, page } = session;
      try {
        const said = await page.evaluate(() => {
          const button = document.activeElement;
          const description = button
            .getAttribute('aria-describedby')
            .split(' ')
            .map((id) => document.getElementById(id).textContent)
            .join(' ');
          return { button: button.id, description, alert: document.querySelector('[role=alert]')?.textContent };
        });
        const detail = await page.$eval('#detail', (el) => el.textContent);
        const status = await page.$eval('#status', (el) => el.textContent);
        assert.deepEqual(said, { button: 'again', description: `${status} ${detail}`, alert: detail });
        assert.match(await page.locator('#detail').ariaSnapshot(), /^- alert: /);

        await page.keyboard.press('Enter');
        await waitForState(page, 'offline');
        await requestsSettled(session);
        assert.equal(await focused(page), 'retry');
      } finally {
        await context.close();
      }
    });
  }

  // What a 1024 x 600 window shows of the page at 200 % and 300 %, below its menu bar.
  for (const [zoom, viewport] of [
    ['200 %', { width: 512, height: 286 }],
    ['300 %', { width: 341, height: 190 }],
  ]) {
    for (const query of ['?hold=offline', '?failed=dns&host=zanfo.marvet.cloud']) {
      it(`at ${zoom} of a 1024 x 600 window, ${query}: the footer stays clear of the buttons, and the page scrolls to each`, async () => {
        const { context, page } = await open(query, { viewport });
        try {
          const layout = await page.evaluate(() => {
            const box = (el) => el.getBoundingClientRect().toJSON();
            const buttons = [...document.querySelectorAll('.actions button')].filter((b) => b.offsetParent);
            return {
              foot: box(document.querySelector('.foot')),
              buttons: buttons.map((b) => ({ id: b.id, ...box(b) })),
              scrollable: document.scrollingElement.scrollHeight > document.scrollingElement.clientHeight,
            };
          });
          assert.ok(layout.buttons.length > 0);
          for (const b of layout.buttons) {
            assert.ok(layout.foot.top >= b.bottom, `the footer (top ${layout.foot.top}) lies below ${b.id} (bottom ${b.bottom})`);
          }
          assert.equal(layout.scrollable, true);
          await page.mouse.move(viewport.width / 2, viewport.height / 2);
          await page.mouse.wheel(0, 2000);
          await page.waitForFunction(() => document.scrollingElement.scrollTop > 0);
          const last = await page.evaluate(() => {
            const buttons = [...document.querySelectorAll('.actions button')].filter((b) => b.offsetParent);
            const r = buttons[buttons.length - 1].getBoundingClientRect();
            return { top: r.top, bottom: r.bottom, height: innerHeight };
          });
          assert.ok(last.top >= 0 && last.bottom <= last.height, `the last button in view: ${JSON.stringify(last)}`);
        } finally {
          await context.close();
        }
      });
    }
  }

  // Where the window has room, the page lies as the style sheet has always placed it: the
  // content in the middle, the footer 16 px above the bottom edge, nothing to scroll.
  for (const viewport of [
    { width: 1280, height: 800 },
    { width: 800, height: 461 },
    { width: 800, height: 460 },
    { width: 640, height: 400 },
  ]) {
    for (const query of ['?hold', '?hold=offline', '?failed=dns&host=zanfo.marvet.cloud']) {
      it(`lies as before in ${viewport.width} x ${viewport.height}, ${query}`, async () => {
        const { context, page } = await open(query, { viewport });
        try {
          const l = await page.evaluate(() => {
            const main = document.querySelector('main');
            const content = [...main.children].filter((el) => !el.matches('.foot, noscript') && el.offsetParent);
            const top = Math.min(...content.map((el) => el.getBoundingClientRect().top));
            const bottom = Math.max(...content.map((el) => el.getBoundingClientRect().bottom));
            const foot = document.querySelector('.foot').getBoundingClientRect();
            return {
              middle: (top + bottom) / 2,
              footBottom: foot.bottom,
              footCentre: (foot.left + foot.right) / 2,
              scroll: document.scrollingElement.scrollHeight - document.scrollingElement.clientHeight,
            };
          });
          assert.ok(Math.abs(l.middle - viewport.height / 2) < 0.5, `content centred: ${l.middle}`);
          assert.ok(Math.abs(l.footBottom - (viewport.height - 16)) < 0.5, `footer bottom: ${l.footBottom}`);
          assert.ok(Math.abs(l.footCentre - viewport.width / 2) < 0.5, `footer centre: ${l.footCentre}`);
          assert.equal(l.scroll, 0);
        } finally {
          await context.close();
        }
      });
    }
  }
});
