// The real program on Xvfb against the stand-in service: the window, the splash and its
// hand-over, window placement across restarts, the navigation policy and the end of the
// program when its last window closes.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  makeHome,
  startApp,
  waitFor,
  waitForWindow,
  geometry,
  x11probe,
  xdotool,
  screenshot,
  readJson,
  X11PROBE,
  pageDriver,
  closeAndExpectExit,
  clickElement,
  findWindows,
  openServicePage,
  standInForEveryTest,
  startWithHome,
} from './lib/harness.mjs';

const service = standInForEveryTest();

function paths() {
  return service.requests().filter((r) => r.host.startsWith('127.0.0.1')).map((r) => r.path);
}

const page = () => pageDriver(service);
const waitForBridgeReport = (p) => page().waitForBridge(p);
const runCommand = (c) => page().run(c);

test('the window opens on the splash, which probes the service and hands over', async (t) => {
  service.reset();
  // A slow answer keeps the splash on screen long enough to be seen.
  service.setMode('slow', { ms: 1500 });
  const { home, app } = await startWithHome(t, service.origin);
  const wid = await waitForWindow(app);
  const g = await geometry(wid);
  assert.equal(g.width, 1280);
  assert.equal(g.height, 800);
  assert.equal(await x11probe('hints', wid), '800 600');

  await waitFor(() => paths().includes('/api/v1/health'), { what: 'health probe' });
  await sleep(500);
  await screenshot('shell-splash-connecting.png');
  service.setMode('up');

  await waitForBridgeReport('/');
  const seen = paths();
  assert.ok(seen.indexOf('/api/v1/health') < seen.indexOf('/'), `order: ${seen.join(' ')}`);
  await sleep(300);
  await screenshot('shell-service-page.png');

  const inspect = await runCommand({ action: 'inspect' });
  assert.equal(inspect.href, `${service.origin}/`);
  // Pages of the service get every page script.
  assert.equal(inspect.offlineBar, true);
  assert.equal(inspect.priceAlerts, true);
  assert.equal(inspect.clipboardBridge, true);
  assert.deepEqual(inspect.zanfoDesktop, { platform: 'webkit', bridge: 'webkit' });

  await closeAndExpectExit(app, wid);
});

test('with the service down the splash retries about every 5 s, then hands over', async (t) => {
  service.reset();
  service.setMode('down');
  const { home, app } = await startWithHome(t, service.origin);
  await waitForWindow(app);
  const probes = () =>
    service.requests().filter((r) => r.path === '/api/v1/health').map((r) => r.at);
  await waitFor(() => probes().length >= 3, { what: 'three probes', timeout: 30000 });
  await screenshot('shell-splash-offline.png');
  const at = probes();
  for (let i = 1; i < at.length; i++) {
    const gap = at[i] - at[i - 1];
    assert.ok(gap >= 4500 && gap <= 8000, `gap between probes ${gap} ms`);
  }
  assert.ok(!paths().includes('/'), 'no hand-over while the service is down');
  service.setMode('up');
  await waitFor(() => paths().includes('/'), { what: 'hand-over', timeout: 15000 });
});

test('a moved and resized window comes back at the same place and size', async (t) => {
  service.reset();
  const home = await makeHome();
  t.after(() => home.cleanup());
  const stateFile = path.join(home.dataDir, '.window-state.json');

  const first = startApp(home, service.origin);
  t.after(() => first.kill());
  const wid = await waitForWindow(first);
  await xdotool('windowmove', wid, 160, 120);
  await xdotool('windowsize', wid, 1000, 700);
  await waitFor(
    () => {
      const s = readJson(stateFile)?.main;
      return s && s.x === 160 && s.y === 120 && s.width === 1000 && s.height === 700;
    },
    { what: 'saved placement' },
  );
  await closeAndExpectExit(first, wid);

  // Watch for the first map of the next window: it must already be at the saved place.
  const watcher = spawn(X11PROBE, ['watch-map', 'Zanfo']);
  let out = '';
  watcher.stdout.on('data', (d) => (out += d));
  t.after(() => watcher.kill());
  await waitFor(() => out.includes('ready'), { what: 'map watcher' });
  const second = startApp(home, service.origin);
  t.after(() => second.kill());
  const line = await waitFor(() => out.split('\n')[1], { what: 'first map', timeout: 20000 });
  assert.deepEqual(line.split(' ').map(Number), [160, 120, 1000, 700]);
  const wid2 = await waitForWindow(second);
  assert.deepEqual(await geometry(wid2), { x: 160, y: 120, width: 1000, height: 700 });
  await closeAndExpectExit(second, wid2);
});

test('a corrupt placement file means default placement and is kept aside', async (t) => {
  service.reset();
  const home = await makeHome();
  t.after(() => home.cleanup());
  const fs = await import('node:fs/promises');
  await fs.mkdir(home.dataDir, { recursive: true });
  const stateFile = path.join(home.dataDir, '.window-state.json');
  await fs.writeFile(stateFile, '{"main": {"width": 1000,');
  const app = startApp(home, service.origin);
  t.after(() => app.kill());
  const wid = await waitForWindow(app);
  const g = await geometry(wid);
  assert.equal(g.width, 1280);
  assert.equal(g.height, 800);
  assert.equal(await fs.readFile(`${stateFile}.bad`, 'utf8'), '{"main": {"width": 1000,');
  await closeAndExpectExit(app, wid);
  assert.equal(readJson(stateFile).main.width, 1280);
});

test('foreign and mail addresses go to the system handler; internal ones load inside', async (t) => {
  service.reset();
  const { home, app, wid } = await openServicePage(t, service);

  const expectOpened = async (address) => {
    await waitFor(async () => (await home.opened()).includes(address), {
      what: `system handler to get ${address}`,
    });
  };
  // A plain link to a host that does not resolve here, a foreign origin that answers, a mail
  // link and a link asking for a new window: none of them leaves the window's page.
  await runCommand({ action: 'click', selector: '#link-externo' });
  await expectOpened('https://example.org/');
  await runCommand({ action: 'navigate', url: `${service.foreignOrigin}/outra` });
  await expectOpened(`${service.foreignOrigin}/outra`);
  await clickElement(page(), wid, '#link-email');
  await expectOpened('mailto:suporte@marvet.cloud');
  // A script cannot start the mail or phone program by itself; only the user's click can. Nor
  // can it by asking for a new window.
  await runCommand({ action: 'navigate', url: 'mailto:script@example.org' });
  const unasked = ['mailto:janela@example.org', 'tel:+5511999999999'];
  for (const url of unasked) {
    for (const how of ['open', 'link', 'form']) await runCommand({ action: 'newWindow', url, how });
  }
  // A page cannot open windows by itself; a real click of the user can ask for one.
  await clickElement(page(), wid, '#link-nova-janela');
  await expectOpened('https://example.org/nova-janela');
  await sleep(500);
  assert.equal((await home.opened()).filter((a) => a.endsWith('/nova-janela')).length, 1);
  // Neither a file address nor another scheme is ever handed on or loaded.
  await runCommand({ action: 'navigate', url: 'file:///etc/passwd' });
  await runCommand({ action: 'navigate', url: 'file://localhost/etc/passwd' });
  await sleep(500);
  assert.ok(!(await home.opened()).includes('mailto:script@example.org'));
  for (const url of unasked) assert.ok(!(await home.opened()).includes(url), url);
  const inspect = await runCommand({ action: 'inspect' });
  assert.equal(inspect.href, `${service.origin}/`);
  assert.ok(!(await home.opened()).some((a) => a.startsWith('file:')));

  // An internal page loads inside the window.
  await runCommand({ action: 'click', selector: '#link-interno' });
  await waitForBridgeReport('/outra');
  assert.ok(!(await home.opened()).includes(`${service.origin}/outra`));
  assert.equal((await findWindows('Zanfo', app.child.pid)).length, 1);
  await closeAndExpectExit(app, wid);
});

test('an internal page of another origin loads inside but gets no bridge', async (t) => {
  service.reset();
  const { home, app, wid } = await openServicePage(t, service);
  // "localhost" is an internal host, so the page stays in the window; but only the service
  // origin itself may talk to native code.
  const other = service.origin.replace('127.0.0.1', 'localhost');
  await runCommand({ action: 'navigate', url: `${other}/outra` });
  const loaded = await waitFor(
    () => page().reports().find((r) => r.kind === 'loaded' && r.href === `${other}/outra`),
    { what: 'the page on localhost' },
  );
  assert.ok(loaded);
  await sleep(1500);
  const inspect = await runCommand({ action: 'inspect' });
  assert.equal(inspect.href, `${other}/outra`);
  assert.equal(inspect.zanfoCode, 'undefined');
  assert.equal(inspect.zanfoDesktop, null);
  // A localhost page counts as local: of the page scripts it gets the paste bridge.
  assert.equal(inspect.clipboardBridge, true, 'the page scripts still arrive');
  assert.equal(inspect.offlineBar, false);
  assert.deepEqual(await home.opened(), []);
  await closeAndExpectExit(app, wid);
});

test('a foreign frame loads in place and opens nothing', async (t) => {
  service.reset();
  const { home, app, wid } = await openServicePage(t, service);
  await runCommand({ action: 'click', selector: '#link-frame' });
  await waitForBridgeReport('/frame');
  await waitFor(
    () => service.requests().some((r) => r.path === '/embed' && r.host.startsWith('127.0.0.2')),
    { what: 'the foreign frame to load' },
  );
  await sleep(1000);
  assert.deepEqual(await home.opened(), []);
  const inspect = await runCommand({ action: 'inspect' });
  assert.equal(inspect.href, `${service.origin}/frame`);
  await closeAndExpectExit(app, wid);
});

test('start-up failures end the program with a message and no window', async (t) => {
  const home = await makeHome();
  t.after(() => home.cleanup());
  for (const [env, status, message] of [
    [{ ZANFO_SERVICE_ORIGIN: 'http://zanfo.marvet.cloud' }, 2, /ZANFO_SERVICE_ORIGIN: .*loopback/],
    [{ DISPLAY: '', WAYLAND_DISPLAY: '' }, 1, /^erro ao construir o aplicativo Zanfo Desktop: /],
  ]) {
    const app = startApp(home, env.ZANFO_SERVICE_ORIGIN || service.origin, env);
    t.after(() => app.kill());
    const { code } = await Promise.race([app.exited, sleep(15000).then(() => ({ code: 'timeout' }))]);
    assert.equal(code, status, app.stderr());
    assert.match(app.stderr(), message);
  }
});
