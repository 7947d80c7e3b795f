// The menu of the real program: new window, reload and the about card, driven by keys as a
// user would.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  waitFor,
  findWindows,
  closeAndExpectExit,
  xdotool,
  x11probe,
  screenshot,
  openServicePage,
  pressKeys,
  OUTLIVED_WINDOWS,
  standInForEveryTest,
} from './lib/harness.mjs';

const service = standInForEveryTest();

const keys = pressKeys;

test('Ctrl+N opens a window on the splash; Ctrl+R reloads; closing one keeps the other; Ctrl+Q quits', async (t) => {
  service.reset();
  // The windows still open at "Sair" go with the application, none outliving it.
  const { home, app, wid, page } = await openServicePage(t, service, { LD_PRELOAD: OUTLIVED_WINDOWS });
  const loads = () => page.reports().filter((r) => r.kind === 'loaded').length;

  await keys(wid, 'ctrl+n');
  const both = await waitFor(async () => {
    const ids = await findWindows('Zanfo', app.child.pid);
    return ids.length === 2 ? ids : null;
  }, { what: 'a second window' });
  // The new window starts on the splash: the service sees a second probe, then a second page.
  await waitFor(() => service.requests().filter((r) => r.path === '/api/v1/health').length === 2, {
    what: 'second probe',
  });
  await waitFor(() => loads() === 2, { what: 'second page load' });

  const before = loads();
  await keys(wid, 'ctrl+r');
  await waitFor(() => loads() === before + 1, { what: 'the reload' });
  await sleep(1000);
  assert.equal(loads(), before + 1, 'only the focused window reloads');

  const second = both.find((w) => w !== wid);
  await x11probe('close', second);
  await waitFor(async () => (await findWindows('Zanfo', app.child.pid)).length === 1, {
    what: 'one window left',
  });
  assert.equal(app.child.exitCode, null, 'the program goes on with one window open');

  // "Sair" (Ctrl+Q) ends the program at once, with two windows open as with one.
  await keys(wid, 'ctrl+n');
  await waitFor(async () => (await findWindows('Zanfo', app.child.pid)).length === 2, {
    what: 'a second window again',
  });
  await keys(wid, 'ctrl+q');
  const { code } = await Promise.race([app.exited, sleep(15000).then(() => ({ code: 'timeout' }))]);
  assert.equal(code, 0, app.stderr());
  assert.doesNotMatch(app.stderr(), /outlived the application/);
});

test('"Sobre o Zanfo Desktop" shows the about card with build, server and environment', async (t) => {
  service.reset();
  service.setFooterVersion('v2.3.1');
  service.setVersion('2.4.0');
  const { home, app, wid, page } = await openServicePage(t, service);

  // F10 opens the menu bar on "Arquivo"; Left wraps round to "Ajuda", whose only item is the
  // about command: Down selects it, Return chooses it.
  await keys(wid, 'F10', 'Left', 'Down', 'Return');
  const text = async (selector) => (await page.run({ action: 'text', selector })).texts[0];
  await waitFor(async () => (await text('#zanfo-about-server')) === 'v2.4.0', {
    what: 'the server version from the health answer',
  });
  assert.equal(await text('#zanfo-about-build'), 'v0.8.2');
  assert.equal(await text('#zanfo-about-host'), '127.0.0.1');
  const env = await text('#zanfo-about-env');
  assert.match(env, /^GTK \d+\.\d+\.\d+ · WebKitGTK \(WebKit [\d.]+\) · Linux$/);
  await sleep(400);
  await screenshot('menu-about-card.png');

  await keys(wid, 'Escape');
  await waitFor(async () => (await text('#zanfo-about-overlay')) === undefined, {
    what: 'the card to close',
  });
  await closeAndExpectExit(app, wid);
});

test('window.confirm asks the user and answers what was chosen', async (t) => {
  service.reset();
  const { home, app, wid, page } = await openServicePage(t, service);
  for (const [key, answer] of [['Return', true], ['Escape', false]]) {
    const id = service.queueCommand({ action: 'confirm', question: 'Apagar o projeto?' });
    // The page waits for the user: no answer until a key is pressed.
    await sleep(1500);
    assert.ok(!page.reports().some((r) => r.id === id), 'confirm must wait for the user');
    if (key === 'Return') await screenshot('menu-confirm-dialog.png');
    await keys(wid, key);
    const report = await waitFor(() => page.reports().find((r) => r.id === id), {
      what: `the answer after ${key}`,
    });
    assert.equal(report.answer, answer, key);
  }
  await closeAndExpectExit(app, wid);
});
