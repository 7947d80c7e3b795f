// One program per session: a second launch hands itself to the running program, which brings
// the window used last to the front; the desktop entry's "Nova janela" opens a window there;
// without a session bus every launch runs on its own.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  BINARY,
  FAILING_HANDLERS,
  X11PROBE,
  closeAndExpectExit,
  findWindows,
  makeHome,
  pageDriver,
  pressKeys,
  startApp,
  waitFor,
  waitForWindow,
  x11probe,
  xdotool,
  standInForEveryTest,
  startWithHome,
} from './lib/harness.mjs';

const run = promisify(execFile);
const APP_ID = 'cloud.marvet.zanfo';

const service = standInForEveryTest();

// A window of another program over ours, holding the focus, until the test ends.
async function otherWindow(t) {
  const other = spawn(X11PROBE, ['other', 'Outro programa'], { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => other.kill());
  const wid = await new Promise((resolve, reject) => {
    other.stdout.once('data', (d) => resolve(String(Number(String(d).trim()))));
    other.once('exit', () => reject(new Error('x11probe other ended')));
  });
  await waitFor(async () => (await xdotool('getwindowfocus')) === wid, { what: 'the other window focused' });
  return wid;
}

// Runs the program again as a launcher would and measures how long it takes to end.
async function launchAgain(home, args = [], extraEnv = {}) {
  const started = performance.now();
  const again = startApp(home, service.origin, extraEnv, { command: [BINARY, ...args] });
  const ended = await Promise.race([again.exited, sleep(5000).then(() => null)]);
  const ms = performance.now() - started;
  await again.kill();
  return { again, ended, ms };
}

async function ownWindows(app) {
  return findWindows('Zanfo', app.child.pid);
}

test('a second launch brings the window used last to the front and ends at once', async (t) => {
  service.reset();
  const { home, app: first } = await startWithHome(t, service.origin);
  const main = await waitForWindow(first);
  await pageDriver(service).waitForBridge('/');
  // A second window, used, then back to the main one: the main window is the one used last,
  // though not the newest.
  await pressKeys(main, 'ctrl+n');
  const two = await waitFor(async () => ((await ownWindows(first)).length === 2 ? ownWindows(first) : null), {
    what: 'a second window',
  });
  await xdotool('windowfocus', '--sync', two.find((w) => w !== main));
  await sleep(300);
  await xdotool('windowfocus', '--sync', main);
  await sleep(300);
  const other = await otherWindow(t);
  assert.deepEqual((await x11probe('stack', main, other)).split('\n'), [other, main]);

  const { again, ended, ms } = await launchAgain(home);
  t.diagnostic(`second launch ended after ${Math.round(ms)} ms`);
  assert.deepEqual(ended, { code: 0, signal: null }, `stderr: ${again.stderr()}`);
  assert.ok(ms < 1000, `the second launch took ${Math.round(ms)} ms`);
  assert.equal(first.child.exitCode, null, 'the first program runs on');
  assert.deepEqual((await ownWindows(first)).sort(), two.sort(), 'no window more');

  await waitFor(async () => (await xdotool('getwindowfocus')) === main, { what: 'the main window focused' });
  assert.equal((await x11probe('stack', main, other)).split('\n')[0], main, 'raised over the other window');
  // Focused, it asks for attention no more.
  await waitFor(async () => (await x11probe('urgent', main)) === '0', { what: 'no urgency once focused' });
});

test('the desktop entry\'s "Nova janela" opens a window in the running program', async (t) => {
  service.reset();
  const { home, app: first } = await startWithHome(t, service.origin);
  const main = await waitForWindow(first);
  await pageDriver(service).waitForBridge('/');
  await otherWindow(t);

  // The entry's action line, as a desktop runs it.
  const { again, ended } = await launchAgain(home, ['--new-window']);
  assert.deepEqual(ended, { code: 0, signal: null }, `stderr: ${again.stderr()}`);
  const windows = await waitFor(async () => {
    const found = await ownWindows(first);
    return found.length === 2 ? found : null;
  }, { what: 'a new window in the first program' });
  const added = windows.find((w) => w !== main);
  await waitFor(async () => (await xdotool('getwindowfocus')) === added, { what: 'the new window focused' });

  // The action itself over D-Bus, as a desktop that activates applications this way sends it,
  // with the launch's start-up id (and its time).
  await otherWindow(t);
  const time = await x11probe('time');
  await run('gdbus', [
    'call', '--session', '--dest', APP_ID, '--object-path', `/${APP_ID.replace(/\./g, '/')}`,
    '--method', 'org.freedesktop.Application.ActivateAction', 'new-window', '[]',
    `{'desktop-startup-id': <'e2e-launch_TIME${time}'>}`,
  ]);
  const three = await waitFor(async () => {
    const found = await ownWindows(first);
    return found.length === 3 ? found : null;
  }, { what: 'a third window in the first program' });
  const third = three.find((w) => !windows.includes(w));
  await waitFor(async () => (await xdotool('getwindowfocus')) === third, { what: 'the third window focused' });
});

// A launcher that starts the program as a D-Bus service hands it the action alone, before any
// window exists: that opens the first window rather than nothing.
test('a "Nova janela" that reaches the program before its first window opens that window', async (t) => {
  service.reset();
  const { home, app: first } = await startWithHome(t, service.origin, {}, { command: [BINARY, '--gapplication-service'] });
  await waitFor(async () => {
    const { stdout } = await run('gdbus', [
      'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', APP_ID,
    ], { env: { ...process.env, ...home.env } });
    return stdout.includes('true');
  }, { what: 'the program on the session bus' });
  assert.deepEqual(await ownWindows(first), [], 'a service starts without a window');

  const { again, ended } = await launchAgain(home, ['--new-window']);
  assert.deepEqual(ended, { code: 0, signal: null }, `stderr: ${again.stderr()}`);
  await waitForWindow(first);
  await pageDriver(service).waitForBridge('/');
  assert.equal(first.child.exitCode, null, first.stderr());
});

// A window whose web view cannot be made is not left behind, hidden, to keep the program
// running after the last window the user sees has closed.
test('a window that cannot be built does not keep the program running', async (t) => {
  service.reset();
  const home = await makeHome();
  const first = startApp(home, service.origin, {
    LD_PRELOAD: FAILING_HANDLERS,
    ZANFO_E2E_FAIL_HANDLERS_FROM: '2',
  });
  t.after(async () => {
    await first.kill();
    await home.cleanup();
  });
  const main = await waitForWindow(first);
  await pageDriver(service).waitForBridge('/');
  const { again, ended } = await launchAgain(home, ['--new-window']);
  assert.deepEqual(ended, { code: 0, signal: null }, `stderr: ${again.stderr()}`);
  await waitFor(() => first.stderr().includes('win-2'), { what: 'the second window refused' });
  await closeAndExpectExit(first, main);
});

test('without a session bus every launch runs on its own', async (t) => {
  service.reset();
  const home = await makeHome();
  const noBus = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zanfo-e2e-bus' };
  const first = startApp(home, service.origin, noBus);
  const second = startApp(home, service.origin, noBus);
  t.after(async () => {
    await first.kill();
    await second.kill();
    await home.cleanup();
  });
  await waitForWindow(first);
  await waitForWindow(second);
  assert.equal(first.child.exitCode, null);
  assert.equal(second.child.exitCode, null);
});
