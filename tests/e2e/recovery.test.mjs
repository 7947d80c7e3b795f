// A window that never stays dead, in the real program: a crashed web process brings its page
// back (and after too many crashes shows the built-in page that says so), a page that stops
// answering gets a bar with a way out, a failed load of the service shows the built-in page
// that says what failed, and no window ever shows a light frame before its first page.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  waitFor,
  makeHome,
  startApp,
  waitForWindow,
  findWindows,
  openServicePage,
  pageDriver,
  pressKeys,
  screenshot,
  meanColour,
  geometry,
  x11probe,
  xdotool,
  webProcesses,
  X11PROBE,
  SPLASH_MIDDLE,
  standInForEveryTest,
  startWithHome,
} from './lib/harness.mjs';

const FAKE_TARN_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dev/fake-tarn');

const service = standInForEveryTest();

const healthAt = () => service.requests().filter((r) => r.path === '/api/v1/health').length;

// The page area looks like the splash: dark, as #0B0F17 is.
async function looksDark(name) {
  const file = await screenshot(name);
  const [r, g, b] = await meanColour(file, SPLASH_MIDDLE);
  return r < 60 && g < 60 && b < 70 ? null : `${name}: the page area is ${r},${g},${b}`;
}

// Kills every web process of the program, as a crash would, and waits until they are gone.
async function killWebProcesses(app) {
  const pids = await webProcesses(app.child.pid);
  assert.ok(pids.length > 0, 'a web process to kill');
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  return pids;
}

// Waits until the service page of the window has loaded again and its bridge answers.
async function pageAnswers(page, what, timeout = 10000) {
  await waitFor(() => page.reports().find((r) => r.kind === 'bridge' && r.page === '/'), { what, timeout });
  const answer = await page.run({ action: 'getBinding', args: ['proj-vida'] });
  assert.equal(answer.ok, true, `${what}: the bridge answers (${JSON.stringify(answer)})`);
}

test('a killed web process brings the page back, four crashes end on the built-in page, whose button brings the service back', async (t) => {
  service.reset();
  const logDir = await fs.mkdtemp(path.join(process.env.TMPDIR || '/tmp', 'zanfo-tarn-'));
  t.after(() => fs.rm(logDir, { recursive: true, force: true }));
  const tarnLog = path.join(logDir, 'tarn.log');
  const { home, app, wid, page } = await openServicePage(t, service, {
    PATH: `${FAKE_TARN_DIR}:${process.env.PATH}`,
    FAKE_TARN_LOG: tarnLog,
  });
  // The window's agent, started by the page before the crashes.
  const spawned = await page.run({ action: 'spawn', args: [{ projectDir: home.root }] });
  assert.equal(spawned.ok, true, JSON.stringify(spawned));
  const agentPid = Number((await fs.readFile(tarnLog, 'utf8')).match(/pid: (\d+)/)[1]);

  for (let crash = 1; crash <= 3; crash++) {
    service.clearReports();
    await killWebProcesses(app);
    await pageAnswers(page, `the page after crash ${crash}`);
  }
  // The agent stayed, as on a reload, and the new document talks to it.
  process.kill(agentPid, 0);
  const sent = await page.run({ action: 'send', args: [{ type: 'user', text: 'de volta' }] });
  assert.deepEqual(sent.data, { ok: true });
  await waitFor(() => page.events().find((e) => e.type === 'echo'), { what: 'the agent\'s echo' });

  service.clearReports();
  service.clearRequests();
  await killWebProcesses(app);
  await sleep(3000);
  assert.equal(page.reports().length, 0, 'the fourth crash in a minute does not reload the page');
  assert.equal(await looksDark('recovery-crash-page.png'), null);
  assert.equal(app.child.exitCode, null, 'the program lives on');

  // "Recarregar" has the focus: the page goes back through the splash's probe.
  await pressKeys(wid, 'Return');
  await pageAnswers(page, 'the service after "Recarregar"', 20000);
  const paths = service.requests().map((r) => r.path);
  assert.ok(paths.indexOf('/api/v1/health') >= 0 && paths.indexOf('/api/v1/health') < paths.indexOf('/'), paths.join(' '));
});

test('a crash whose reload fails shows the built-in page, whose button hands over once the service is back', async (t) => {
  service.reset();
  const { app, wid, page } = await openServicePage(t, service);
  service.setMode('down');
  service.clearReports();
  await killWebProcesses(app);
  await waitFor(() => service.requests().filter((r) => r.path === '/' && r.dropped).length > 0, {
    what: 'the reload to be tried',
  });
  await sleep(2000);
  assert.equal(await looksDark('recovery-crash-reload-failed.png'), null);
  service.setMode('up');
  service.clearRequests();
  await pressKeys(wid, 'Return');
  await pageAnswers(page, 'the service after "Recarregar"', 20000);
  const paths = service.requests().map((r) => r.path);
  assert.ok(paths.indexOf('/api/v1/health') >= 0 && paths.indexOf('/api/v1/health') < paths.indexOf('/'), paths.join(' '));
});

test('a page that stops answering shows the bar; "Recarregar" brings it back', async (t) => {
  service.reset();
  const { app, wid, page } = await openServicePage(t, service);
  service.clearReports();
  const id = service.queueCommand({ action: 'hang' });
  await waitFor(() => page.reports().find((r) => r.id === id), { what: 'the page to start its loop' });
  // The engine notices a busy page when it has input for it.
  const g = await geometry(wid);
  await xdotool('windowfocus', '--sync', wid);
  for (let i = 0; i < 4; i++) {
    await xdotool('mousemove', g.x + 400 + i * 20, g.y + 400);
    await xdotool('key', 'Down');
    await sleep(250);
  }
  // About three seconds until the engine says so, five more until the bar, which lies below the
  // menu bar in the theme's warning colour, where the page is dark.
  const BAR = { x: 0, y: 32, width: 600, height: 28 };
  const barShown = async (name) => {
    const [r, g, b] = await meanColour(await screenshot(name), BAR);
    return r > 180 && g > 180 && b > 160;
  };
  await waitFor(() => barShown('recovery-unresponsive-bar.png'), { what: 'the bar', timeout: 20000 });
  // "Esperar" hides it; the page still does not answer, so it comes back.
  await pressKeys(wid, 'alt+e');
  assert.equal(await barShown('recovery-unresponsive-waiting.png'), false, 'the bar is gone after "Esperar"');
  await waitFor(() => barShown('recovery-unresponsive-bar-again.png'), { what: 'the bar again', timeout: 15000 });
  service.clearReports();
  await pressKeys(wid, 'alt+r');
  await pageAnswers(page, 'the page after "Recarregar"', 15000);
  assert.equal(app.child.exitCode, null);
});

test('"Abrir mesmo assim" with the service down shows the built-in page; "Tentar de novo" and Ctrl+R go back through the probe', async (t) => {
  service.reset();
  service.setMode('down');
  const { home, app } = await startWithHome(t, service.origin);
  const wid = await waitForWindow(app);
  const page = pageDriver(service);
  await waitFor(() => healthAt() >= 1, { what: 'the first probe' });
  await sleep(1000);
  // The offline splash: "Tentar agora", then "Abrir mesmo assim".
  await pressKeys(wid, 'Tab', 'Tab', 'Return');
  await waitFor(() => service.requests().some((r) => r.path === '/'), { what: 'the attempt to open the service' });
  await sleep(1500);
  assert.equal(await looksDark('recovery-failed-load.png'), null);

  // The about card works there: "Copiar" puts its facts on the clipboard. F10 opens the menu
  // bar, Left wraps round to "Ajuda"; Tab moves from "Fechar" to "Copiar".
  await pressKeys(wid, 'F10', 'Left', 'Down', 'Return');
  await sleep(800);
  await pressKeys(wid, 'Tab', 'Return');
  const copied = await waitFor(async () => {
    const text = await x11probe('clipboard-text');
    return text.startsWith('Zanfo Desktop') ? text : null;
  }, { what: 'the about card\'s facts on the clipboard' });
  assert.match(copied, /^Zanfo Desktop\nBuild \(desktop\): v[\d.]+\nZanfo \(servidor\): .+\nServidor: 127\.0\.0\.1\nGTK /);
  await screenshot('recovery-failed-load-about.png');
  // Escape closes the card and gives the focus back to "Tentar de novo".
  await pressKeys(wid, 'Escape');
  await sleep(500);

  // Both ways out, the button (it has the focus) and the reload key; the second time the failed
  // page is one the service page navigated to.
  for (const key of ['Return', 'ctrl+r']) {
    service.setMode('up');
    service.clearRequests();
    service.clearReports();
    await pressKeys(wid, key);
    await pageAnswers(page, `the hand-over after ${key}`, 20000);
    const paths = service.requests().map((r) => r.path);
    assert.ok(paths.indexOf('/api/v1/health') >= 0 && paths.indexOf('/api/v1/health') < paths.indexOf('/'), `${key}: ${paths.join(' ')}`);
    if (key === 'ctrl+r') break;
    service.setMode('down');
    service.queueCommand({ action: 'navigate', url: `${service.origin}/outra` });
    await waitFor(() => service.requests().some((r) => r.path === '/outra'), { what: 'the attempt to open /outra' });
    await sleep(1500);
    assert.equal(await looksDark('recovery-failed-link.png'), null);
  }
});

// Reads the middle of a window every 5 ms: from its first map (`sample-map TITLE`) or from now
// (`sample WINDOW`). Resolves to [[ms, r, g, b], ...].
async function sampleWindow(mode, target, ms) {
  const probe = spawn(X11PROBE, [mode, String(target), String(ms)]);
  let out = '';
  probe.stdout.on('data', (d) => (out += d));
  const done = new Promise((resolve) => probe.on('exit', resolve));
  await waitFor(() => out.includes('ready'), { what: 'the window sampler' });
  return {
    probe,
    samples: done.then(() =>
      out.split('\n').slice(1).filter(Boolean).map((l) => l.split(' ').map(Number)),
    ),
  };
}

// A light frame: the theme's grey (246,245,244) or the engine's white, anything far from the
// splash's #0B0F17.
const light = (samples) => samples.filter(([, r, g, b]) => r + g + b > 3 * 110);
// The splash's colour as the window shows it before anything is drawn in it: neither black nor
// the display's root showing through, nor light.
const splashColour = ([, r, g, b]) => Math.abs(r - 11) <= 6 && Math.abs(g - 15) <= 6 && Math.abs(b - 23) <= 6;

test('from its first frame a window shows the splash\'s dark background, never a light one: first window, Ctrl+N and hand-over', async (t) => {
  service.reset();
  // A slow service keeps the splash on screen while its window is sampled.
  service.setMode('slow', { ms: 2500 });
  const home = await makeHome();
  const first = await sampleWindow('sample-map', 'Zanfo', 4000);
  t.after(() => first.probe.kill());
  const app = startApp(home, service.origin);
  t.after(async () => {
    await app.kill();
    await home.cleanup();
  });
  const wid = await waitForWindow(app);
  const firstSamples = await first.samples;
  assert.ok(firstSamples.length > 40, `${firstSamples.length} readings of the first window`);
  assert.deepEqual(light(firstSamples), [], 'light frames of the first window');
  // The reading taken as the window is mapped: the display fills a new window with the splash's
  // colour itself, while the program's first load still holds its UI thread.
  assert.ok(splashColour(firstSamples[0]), `the first window as it is mapped: ${firstSamples.slice(0, 3).join(' | ')}`);

  const page = pageDriver(service);
  await page.waitForBridge('/');
  const second = await sampleWindow('sample-map', 'Zanfo', 4000);
  t.after(() => second.probe.kill());
  await pressKeys(wid, 'ctrl+n');
  const secondSamples = await second.samples;
  assert.ok(secondSamples.length > 40, `${secondSamples.length} readings of the new window`);
  assert.deepEqual(light(secondSamples), [], 'light frames of the Ctrl+N window');
  assert.ok(splashColour(secondSamples[0]), `the Ctrl+N window as it is mapped: ${secondSamples.slice(0, 3).join(' | ')}`);

  // The hand-over of that window: sampled from the splash to the service page.
  const ids = await findWindows('Zanfo', app.child.pid);
  const newest = ids.find((id) => id !== wid);
  service.setMode('up');
  const handOver = await sampleWindow('sample', newest, 3000);
  t.after(() => handOver.probe.kill());
  const handOverSamples = await handOver.samples;
  assert.deepEqual(light(handOverSamples), [], 'light frames on hand-over');
});
