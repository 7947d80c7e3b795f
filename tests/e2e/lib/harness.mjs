// Fixture of the end-to-end tests: a temporary home with XDG folders, a fake default handler
// that records the addresses it is asked to open, a notification daemon that records what it
// shows, the stand-in service, and the real program started and watched on the test display.
import { before, after } from 'node:test';
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import fsSync from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { startStandIn } from '../../../dev/stand-in.mjs';
import { ARTIFACTS, waitFor } from '../../lib/wait.mjs';
import { WAYLAND } from './displays.mjs';

const run = promisify(execFile);
export const BUILD = process.env.ZANFO_BUILD_DIR;
export const BINARY = path.join(BUILD || '', 'src', 'zanfo-desktop');
export const X11PROBE = path.join(BUILD || '', 'tests', 'e2e', 'x11probe');
// Preloaded into the program: entries named "...zanfo-unreadable..." cannot be asked their kind.
export const UNREADABLE_ENTRIES = path.join(BUILD || '', 'tests', 'e2e', 'unreadable-entries.so');
export const OUTLIVED_WINDOWS = path.join(BUILD || '', 'tests', 'e2e', 'outlived-windows.so');
export const FAILING_HANDLERS = path.join(BUILD || '', 'tests', 'e2e', 'failing-handlers.so');
export { ARTIFACTS };

export { waitFor, WAYLAND };

// A temporary home: XDG folders, a fake default handler for web, mail and phone addresses,
// reading what the session's notification daemon showed.
export async function makeHome() {
  const root = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-e2e-'));
  const dirs = {
    HOME: root,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_STATE_HOME: path.join(root, 'state'),
  };
  for (const d of Object.values(dirs)) await fs.mkdir(d, { recursive: true });
  const opened = path.join(root, 'opened.log');
  const opener = path.join(root, 'record-open.sh');
  await fs.writeFile(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(dirs.XDG_DATA_HOME, 'applications');
  await fs.mkdir(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  await fs.writeFile(
    path.join(apps, 'zanfo-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${opener} %u\nNoDisplay=true\nMimeType=${schemes.join(';')};\n`,
  );
  await fs.writeFile(
    path.join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=zanfo-test-opener.desktop`).join('\n')}\n`,
  );
  // The session's notification daemon (see run.sh) records into one log; this home sees the
  // notifications shown from now on.
  const notifyLog = process.env.ZANFO_E2E_NOTIFY_LOG;
  let notifyFrom = 0;
  try {
    notifyFrom = (await fs.readFile(notifyLog, 'utf8')).length;
  } catch {}
  return {
    root,
    env: dirs,
    dataDir: path.join(dirs.XDG_DATA_HOME, 'cloud.marvet.zanfo'),
    async opened() {
      try {
        return (await fs.readFile(opened, 'utf8')).split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    async notifications() {
      try {
        return (await fs.readFile(notifyLog, 'utf8'))
          .slice(notifyFrom)
          .split('\n')
          .filter(Boolean)
          .map((l) => {
            const [app, title, body, icon, desktopEntry] = l.split('\t');
            return { app, title, body, icon, desktopEntry };
          });
      } catch {
        return [];
      }
    },
    async cleanup() {
      // The web engine's helper processes may still be writing the profile for a moment after
      // the program has gone.
      await fs.rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

// Starts the real program against `origin`; `command` runs it another way (an installed copy).
export function startApp(home, origin, extraEnv = {}, { command = [BINARY] } = {}) {
  const child = spawn(command[0], command.slice(1), {
    env: {
      ...process.env,
      ...home.env,
      ZANFO_SERVICE_ORIGIN: origin,
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.on('data', () => {});
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    stderr: () => stderr,
    async kill() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await exited;
      }
    },
  };
}

// The program started in a home of its own, against `origin`; both go when the test `t` ends.
export async function startWithHome(t, origin, extraEnv = {}, startOptions = {}) {
  const home = await makeHome();
  const app = startApp(home, origin, extraEnv, startOptions);
  t.after(async () => {
    await app.kill();
    await home.cleanup();
  });
  return { home, app };
}

// The stand-in service shared by every test of a file: started before the first, closed after
// the last. What it returns stands for the service once started.
export function standInForEveryTest(options) {
  let service = null;
  before(async () => {
    service = await startStandIn(options);
  });
  after(async () => {
    await service?.close();
  });
  return new Proxy(
    {},
    {
      get(_, name) {
        const value = service[name];
        return typeof value === 'function' ? value.bind(service) : value;
      },
    },
  );
}

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args.map(String));
  return stdout.trim();
}

export async function findWindows(title = 'Zanfo', pid) {
  try {
    const args = ['search', '--onlyvisible'];
    if (pid) args.push('--pid', String(pid));
    args.push('--name', `^${title}$`);
    const out = await xdotool(...args);
    return out.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// On Wayland no client can list another's windows: there the window's page reporting to the
// service (the page driver) is what proves the window is up, and no id comes back.
export async function waitForWindow(app, title = 'Zanfo') {
  if (WAYLAND) return null;
  const ids = await waitFor(async () => {
    const found = await findWindows(title, app.child.pid);
    return found.length ? found : null;
  }, { what: `window "${title}"`, timeout: 20000 });
  return ids[0];
}

export async function geometry(wid) {
  const { stdout } = await run('xwininfo', ['-id', String(wid)]);
  const num = (label) => Number(stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
  };
}

export async function x11probe(...args) {
  const { stdout } = await run(X11PROBE, args.map(String));
  return stdout.trim();
}

export async function screenshot(name) {
  await fs.mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  if (!WAYLAND) {
    await run('import', ['-window', 'root', file]);
    return file;
  }
  // The compositor's own screenshot client (weston runs with its debug protocol on for it)
  // writes into the folder it runs in.
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-shot-'));
  try {
    await run('weston-screenshooter', [], { cwd: dir });
    const [shot] = await fs.readdir(dir);
    await fs.copyFile(path.join(dir, shot), file);
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
  return file;
}

// A region in the middle of a 1280 x 800 window at the screen's corner, where the splash paints
// its dark page.
export const SPLASH_MIDDLE = { x: 340, y: 250, width: 600, height: 300 };

// The mean colour of a region of a screenshot, as [r, g, b] from 0 to 255.
export async function meanColour(file, { x, y, width, height }) {
  const { stdout } = await run('convert', [
    file, '-crop', `${width}x${height}+${x}+${y}`, '-resize', '1x1!',
    '-format', '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]', 'info:',
  ]);
  return stdout.trim().split(' ').map(Number);
}

export function readJson(file) {
  try {
    return JSON.parse(fsSync.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

// Drives the stand-in's page through its command queue and reads what it reports.
export function pageDriver(service) {
  const bodies = () => service.reports().map((r) => r.body);
  return {
    reports: bodies,
    // The page reports once the bridge object is there: proof that it loaded and got its scripts.
    waitForBridge(pagePath = '/') {
      return waitFor(() => bodies().find((r) => r.kind === 'bridge' && r.page === pagePath), {
        what: `bridge report from ${pagePath}`,
        timeout: 20000,
      });
    },
    run(command, { timeout = 15000 } = {}) {
      const id = service.queueCommand(command);
      return waitFor(() => bodies().find((r) => r.id === id), {
        what: `command ${command.action}`,
        timeout,
      });
    },
    events() {
      return bodies().filter((r) => r.kind === 'event').map((r) => r.event);
    },
  };
}

// Starts the program with a fresh home on the service's page, waits until the page has its
// bridge, and stops the program and removes the home when the test ends.
export async function openServicePage(t, service, extraEnv = {}, startOptions = {}) {
  const { home, app } = await startWithHome(t, service.origin, extraEnv, startOptions);
  const wid = await waitForWindow(app);
  const page = pageDriver(service);
  await page.waitForBridge('/');
  return { home, app, wid, page };
}

// Focuses the window and presses each key in turn, as a user would.
export async function pressKeys(wid, ...sequence) {
  await xdotool('windowfocus', '--sync', wid);
  await sleep(200);
  for (const key of sequence) {
    await xdotool('key', key);
    await sleep(300);
  }
}

// Clicks an element of the stand-in's page with the real pointer, as a user would.
export async function clickElement(driver, wid, selector) {
  const { rect, chromeTop } = await driver.run({ action: 'rect', selector });
  if (!rect) throw new Error(`${selector} is not on the page`);
  const g = await geometry(wid);
  await xdotool(
    'mousemove',
    Math.round(g.x + rect.x + Math.min(20, rect.width / 2)),
    Math.round(g.y + chromeTop + rect.y + rect.height / 2),
  );
  await xdotool('click', 1);
}

// Closes a window as the window manager's close button would, and expects the program to end
// with status 0.
// On Wayland no client may close another's window: there the program is killed instead, and
// its clean exit is what the X11 run checks.
export async function closeAndExpectExit(app, wid) {
  if (WAYLAND) {
    await app.kill();
    return;
  }
  await x11probe('close', wid);
  const { code, signal } = await Promise.race([
    app.exited,
    sleep(15000).then(() => ({ code: 'timeout' })),
  ]);
  if (code !== 0) {
    throw new Error(`exit status ${code} (signal ${signal}); stderr: ${app.stderr()}`);
  }
}

// Answers an open folder picker as a user would: the picker opens in the home folder; the
// folder's name goes into its location field (a full path would race the field's inline
// completion). `name` null cancels it instead.
export async function answerPicker(dialog, name) {
  await xdotool('windowfocus', '--sync', dialog);
  await sleep(700);
  if (name === null) {
    await xdotool('key', 'Escape');
    return;
  }
  await xdotool('key', 'ctrl+l');
  await sleep(500);
  await xdotool('type', '--delay', '100', name);
  await sleep(500);
  await xdotool('key', 'Return');
}

// Owns the X clipboard with a file's bytes offered as one type, until the test ends.
export async function ownClipboard(t, file, type) {
  const owner = spawn(X11PROBE, ['clipboard', file, type]);
  t.after(() => owner.kill());
  let out = '';
  owner.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('ready'), { what: 'the clipboard owner' });
}


// Every process on the machine, from /proc: pid -> { comm, state, ppid, pgrp, cmdline }.
// "comm" is cut to 15 characters; cmdline is the arguments joined by spaces.
export async function processTable() {
  const table = new Map();
  for (const name of await fs.readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await fs.readFile(`/proc/${name}/stat`, 'utf8');
      // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const [state, ppid, pgrp] = stat.slice(close + 2).split(' ');
      const cmdline = (await fs.readFile(`/proc/${name}/cmdline`, 'utf8').catch(() => '')).split('\0').join(' ');
      table.set(Number(name), { comm, state, ppid: Number(ppid), pgrp: Number(pgrp), cmdline });
    } catch {}
  }
  return table;
}

// Whether `pid` descends from `root` in the table.
export function descendsFrom(table, pid, root) {
  for (let up = table.get(pid)?.ppid; up > 1; up = table.get(up)?.ppid ?? 0) if (up === root) return true;
  return false;
}

// The web processes the program started (WebKitGTK's sandbox runs each one under bubblewrap, in
// a pid namespace of its own).
export async function webProcesses(pid) {
  const table = await processTable();
  return [...table].filter(([p, e]) => e.comm.startsWith('WebKitWebProces') && descendsFrom(table, p, pid)).map(([p]) => p);
}
