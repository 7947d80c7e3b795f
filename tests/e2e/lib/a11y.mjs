// What a screen reader reads from the real program: a D-Bus session of the test's own with the
// accessibility bus started in it, the program started there with its accessibility bridge on
// (run.sh turns it off for every other test), and the program's accessible tree read over
// AT-SPI by tools/atspi.py.
import { spawn, execFile } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';

import { waitFor } from './harness.mjs';

const run = promisify(execFile);
const ATSPI = path.join(process.env.ZANFO_E2E_DIR || '', 'tools', 'atspi.py');
const BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';
// Debian's own Python, which python3-gi and gir1.2-atspi-2.0 belong to (not one on the PATH).
const PYTHON = '/usr/bin/python3';

// Starts a session bus and the accessibility bus for one test; both end with the test.
// Returns the environment to start the program with, and readers of its tree.
export async function accessibilitySession(t) {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  t.after(() => daemon.kill());
  const address = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: daemon.stdout });
    lines.once('line', (line) => resolve(line.trim()));
    daemon.once('exit', () => reject(new Error('the session bus did not start')));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  delete env.NO_AT_BRIDGE;
  const launcher = spawn(BUS_LAUNCHER, ['--launch-immediately'], { env, stdio: 'ignore' });
  t.after(() => launcher.kill());
  const python = (...args) =>
    run(PYTHON, [ATSPI, ...args.map(String)], { env, maxBuffer: 64 * 1024 * 1024, timeout: 60000 }).then(
      ({ stdout }) => JSON.parse(stdout),
    );
  // The accessibility bus answers once the launcher has started it.
  await waitFor(async () => {
    try {
      await python('focused', 0);
      return true;
    } catch {
      return false;
    }
  }, { what: 'the accessibility bus', timeout: 15000 });
  return {
    // For startApp: this session, the bridge on.
    env: { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: undefined },
    tree: (pid) => python('tree', pid),
    focused: (pid) => python('focused', pid),
    act: (pid, role, name) => python('act', pid, role, name),
    // Records every event the program raises from now on, until the test ends.
    async watch() {
      const watcher = spawn(PYTHON, [ATSPI, 'watch'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
      t.after(() => watcher.stdin.end());
      const events = [];
      let ready = false;
      readline.createInterface({ input: watcher.stdout }).on('line', (line) => {
        const value = JSON.parse(line);
        if (value === 'ready') ready = true;
        else events.push(value);
      });
      await waitFor(() => ready, { what: 'the event watcher' });
      return events;
    },
  };
}

// Every object of a tree, depth first, with its ancestors' roles.
export function* objects(node, ancestors = []) {
  if (!node) return;
  yield { ...node, ancestors };
  for (const child of node.children ?? []) yield* objects(child, [...ancestors, node]);
}

export function find(tree, predicate) {
  for (const node of objects(tree)) if (predicate(node)) return node;
  return null;
}

// The one object that says it has the focus, as "role: name".
export function said(focusedList) {
  return focusedList.map((o) => `${o.role}: ${o.name}`);
}
