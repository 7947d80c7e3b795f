// The program on Wayland (weston's headless compositor): a window cannot learn or choose its
// position there, so placement restores size, maximised and full-screen state, and keeps the
// saved position for the next X11 session untouched instead of writing a made-up one.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';

import { startStandIn } from '../../dev/stand-in.mjs';
import { waylandTest } from './lib/displays.mjs';
import { makeHome, startApp, pageDriver, waitFor, readJson, screenshot } from './lib/harness.mjs';

let service;
before(async () => {
  service = await startStandIn();
});
after(async () => {
  await service.close();
});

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
