// The program on Wayland (weston's headless compositor): a window cannot learn or choose its
// position there, so placement restores size, maximised and full-screen state, and keeps the
// saved position for the next X11 session untouched instead of writing a made-up one. Keys and
// the clipboard need a seat, which the headless compositor lacks: for them a second weston runs
// nested in the notification daemon's Xvfb, where xdotool's input reaches it, and the program
// runs on that weston, still with no X server of its own.
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { waylandTest } from './lib/displays.mjs';
import {
  ARTIFACTS,
  BUILD,
  makeHome,
  startApp,
  pageDriver,
  waitFor,
  readJson,
  screenshot,
  standInForEveryTest,
} from './lib/harness.mjs';

const run = promisify(execFile);
const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

const service = standInForEveryTest();

waylandTest('placement on Wayland: size and state restored, the saved position kept, none invented', async (t) => {
  const cases = [
    {
      what: 'a record with a position',
      saved: { width: 1000, height: 700, x: 160, y: 120, prev_x: 150, prev_y: 110 },
      shown: (g) => g.innerWidth === 1000,
      kept: { width: 1000, height: 700, x: 160, y: 120, prev_x: 150, prev_y: 110, maximized: false },
    },
    {
      what: 'a maximised record',
      saved: { width: 1000, height: 700, x: 160, y: 120, prev_x: 150, prev_y: 110, maximized: true },
      shown: (g) => g.innerWidth > 1500,
      kept: { width: 1000, height: 700, x: 160, y: 120, prev_x: 150, prev_y: 110, maximized: true },
    },
    {
      what: 'no record',
      saved: null,
      shown: (g) => g.innerWidth === 1280,
      kept: { width: 1280, height: 800, maximized: false },
    },
  ];
  for (const c of cases) {
    service.reset();
    const home = await makeHome();
    t.after(() => home.cleanup());
    const stateFile = path.join(home.dataDir, '.window-state.json');
    await fs.mkdir(home.dataDir, { recursive: true });
    // Written compactly: the program writes it indented, so a changed text proves it wrote.
    const original = c.saved ? JSON.stringify({ main: c.saved }) : null;
    if (original) await fs.writeFile(stateFile, original);
    const app = startApp(home, service.origin);
    t.after(() => app.kill());
    const page = pageDriver(service);
    await page.waitForBridge('/');
    const inspect = await waitFor(async () => {
      const seen = await page.run({ action: 'inspect' });
      return c.shown(seen) ? seen : null;
    }, { what: `${c.what}: the window's size` });
    assert.ok(inspect, c.what);
    const record = await waitFor(async () => {
      const text = await fs.readFile(stateFile, 'utf8').catch(() => null);
      return text && text !== original ? readJson(stateFile)?.main : null;
    }, { what: `${c.what}: the placement written` });
    for (const [key, value] of Object.entries(c.kept)) assert.equal(record[key], value, `${c.what}: ${key}`);
    if (!('x' in c.kept)) {
      assert.ok(!('x' in record) && !('y' in record) && !('prev_x' in record), `${c.what}: no position written`);
    }
    if (c.what === 'a maximised record') await screenshot('wayland-maximised.png');
    await app.kill();
  }
});

// A weston with a seat: nested in the Xvfb that only the notification daemon uses otherwise.
async function nestedWeston(t) {
  const display = process.env.ZANFO_E2E_DAEMON_DISPLAY;
  const socket = 'zanfo-e2e-nested';
  const weston = spawn(
    'weston',
    ['--backend=x11-backend.so', '--use-pixman', '--width=1280', '--height=900', `--socket=${socket}`, '--idle-time=0'],
    { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' },
  );
  t.after(() => weston.kill());
  await waitFor(() => fs.access(path.join(process.env.XDG_RUNTIME_DIR, socket)).then(() => true, () => false), {
    what: 'the nested weston',
  });
  const x = { ...process.env, DISPLAY: display };
  return {
    socket,
    // Input goes to weston's X11 window, which hands it to the Wayland client under the pointer.
    xdotool: async (...args) => (await run('xdotool', args.map(String), { env: x })).stdout.trim(),
    async screenshot(name) {
      await fs.mkdir(ARTIFACTS, { recursive: true });
      await run('import', ['-window', 'root', path.join(ARTIFACTS, name)], { env: x });
    },
  };
}

waylandTest('on Wayland with a seat: zoom keys, the find bar, the print dialog and a pasted image', async (t) => {
  service.reset();
  const nested = await nestedWeston(t);
  const home = await makeHome();
  t.after(() => home.cleanup());
  await fs.mkdir(home.dataDir, { recursive: true });
  await fs.writeFile(
    path.join(home.dataDir, '.window-state.json'),
    JSON.stringify({ main: { width: 1000, height: 700, maximized: true } }),
  );
  const app = startApp(home, service.origin, { WAYLAND_DISPLAY: nested.socket });
  t.after(() => app.kill());
  const page = pageDriver(service);
  await page.waitForBridge('/');
  const width = async () => (await page.run({ action: 'inspect' })).innerWidth;
  const normal = await waitFor(async () => {
    const w = await width();
    return w > 1000 ? w : null;
  }, { what: 'the maximised window' });
  const near = (a, b) => Math.abs(a - b) <= 2;
  // The pointer over the page gives the window the keyboard.
  await nested.xdotool('mousemove', 640, 600);
  await nested.xdotool('click', 1);
  await sleep(500);

  for (const [key, level] of [['ctrl+plus', 1.1], ['ctrl+equal', 1.25], ['ctrl+minus', 1.1], ['ctrl+0', 1]]) {
    await nested.xdotool('key', key);
    await waitFor(async () => near(await width(), Math.round(normal / level)), { what: `${key} to ${level}` });
  }

  await nested.xdotool('key', 'ctrl+f');
  await sleep(500);
  await nested.xdotool('type', '--delay', 60, 'AGENTE');
  await nested.xdotool('key', 'Return');
  await waitFor(async () => (await page.run({ action: 'selection' })).text.toLowerCase() === 'agente', {
    what: 'a match selected',
  });
  await nested.screenshot('wayland-find-bar.png');
  await nested.xdotool('key', 'Escape');
  await sleep(300);

  // The print dialog is looked at (the screenshot), not driven: it is closed again with Escape.
  await nested.xdotool('key', 'ctrl+p');
  await sleep(2500);
  await nested.screenshot('wayland-print-dialog.png');
  await nested.xdotool('key', 'Escape');
  await sleep(1000);

  // Another client owns the clipboard with an image; the user pastes into the message field.
  const owner = spawn(path.join(BUILD, 'tests', 'e2e', 'wayland-clipboard'), [path.join(ROOT, 'icons', '32x32.png')], {
    env: { ...process.env, WAYLAND_DISPLAY: nested.socket },
  });
  t.after(() => owner.kill());
  let said = '';
  owner.stdout.on('data', (d) => (said += d));
  await waitFor(() => said.includes('ready'), { what: 'the clipboard owner' });
  await sleep(500);
  await nested.xdotool('click', 1);
  await waitFor(() => said.includes('owned'), { what: 'the clipboard owned' });
  await sleep(500);
  await nested.xdotool('click', 1);
  assert.equal((await page.run({ action: 'focus', selector: '#message' })).active, 'message');
  await nested.xdotool('key', 'ctrl+v');
  const pasted = await waitFor(
    () => page.reports().find((r) => r.kind === 'paste' && r.files.some((f) => f.type === 'image/png')),
    { what: 'a paste that carries the image' },
  );
  assert.equal(pasted.synthetic, true);
  assert.deepEqual(pasted.files, [{ name: 'pasted.png', type: 'image/png' }]);
});
