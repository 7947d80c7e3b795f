// What the program keeps in the home folder: a write that fails is said to the page and loses
// nothing; the profile, which holds the service's session, is the user's alone.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

import {
  closeAndExpectExit,
  makeHome,
  pageDriver,
  startApp,
  waitFor,
  waitForWindow,
  standInForEveryTest,
} from './lib/harness.mjs';

const run = promisify(execFile);
const APP_ID = 'cloud.marvet.zanfo';

const service = standInForEveryTest();

test('storing a binding on a full disk answers the failure and keeps what was stored', async (t) => {
  service.reset();
  const home = await makeHome();
  // The data folder on a small disk of its own (as root only).
  await fs.mkdir(home.dataDir, { recursive: true });
  try {
    await run('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'zanfo-e2e', home.dataDir]);
  } catch {
    await home.cleanup();
    t.skip('mounting a small file system is not permitted here');
    return;
  }
  const app = startApp(home, service.origin);
  t.after(async () => {
    await app.kill();
    await run('umount', ['-l', home.dataDir]).catch(() => {});
    await home.cleanup();
  });
  await waitForWindow(app);
  const page = pageDriver(service);
  await page.waitForBridge('/');
  const file = path.join(home.dataDir, 'modo-code-bindings.json');

  assert.equal((await page.run({ action: 'setBinding', args: ['p1', '/tmp'] })).ok, true);
  const stored = await fs.readFile(file, 'utf8');
  // Fill the disk up, as the web engine's own files or another program would.
  const filler = await fs.open(path.join(home.dataDir, 'filler'), 'w');
  const block = Buffer.alloc(4096, 120);
  try {
    for (;;) await filler.write(block);
  } catch (error) {
    assert.equal(error.code, 'ENOSPC');
  }
  await filler.close();
  const before = (await fs.readdir(home.dataDir)).sort();

  const answer = await page.run({ action: 'setBinding', args: ['p2', '/tmp'] });
  assert.equal(answer.ok, false, JSON.stringify(answer));
  assert.equal(answer.data.error, 'não foi possível gravar o vínculo: o disco está cheio');
  assert.deepEqual((await page.run({ action: 'getBinding', args: ['p2'] })).data, { path: null });
  assert.deepEqual((await page.run({ action: 'getBinding', args: ['p1'] })).data, { path: '/tmp' });
  assert.equal(await fs.readFile(file, 'utf8'), stored);
  assert.deepEqual((await fs.readdir(home.dataDir)).sort(), before, 'no temporary file left');

  // Room again: the next binding is stored.
  await fs.rm(path.join(home.dataDir, 'filler'));
  assert.equal((await page.run({ action: 'setBinding', args: ['p2', '/tmp'] })).ok, true);
  assert.deepEqual((await page.run({ action: 'getBinding', args: ['p2'] })).data, { path: '/tmp' });
});

// Every entry under `top` that another user could read: each folder on its way lets others
// through, and the entry itself lets them read.
async function readableByOthers(top) {
  const found = [];
  async function walk(dir, passable) {
    const mode = (await fs.lstat(dir)).mode;
    if (passable && mode & 0o004) found.push(`${dir}/ ${(mode & 0o777).toString(8)}`);
    const through = passable && Boolean(mode & 0o001);
    for (const entry of await fs.readdir(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        await walk(full, through);
      } else if (through && (await fs.lstat(full)).mode & 0o004) {
        found.push(`${full} ${((await fs.lstat(full)).mode & 0o777).toString(8)}`);
      }
    }
  }
  await walk(top, true);
  return found;
}

test('the profile and the program\'s files are readable by the user only, as made or as found', async (t) => {
  const cases = [
    { what: 'a fresh home', async prepare() {} },
    {
      what: 'folders left open by an earlier version',
      async prepare(home, dataDir, cacheDir) {
        for (const dir of [dataDir, path.join(dataDir, 'webview'), cacheDir]) {
          await fs.mkdir(dir, { recursive: true, mode: 0o755 });
          await fs.chmod(dir, 0o755);
        }
      },
    },
  ];
  const mask = process.umask(0o022);
  t.after(() => process.umask(mask));
  for (const c of cases) {
    await t.test(c.what, async (t) => {
      service.reset();
      const home = await makeHome();
      const dataDir = home.dataDir;
      const cacheDir = path.join(home.env.XDG_CACHE_HOME, APP_ID);
      await c.prepare(home, dataDir, cacheDir);
      const app = startApp(home, service.origin);
      t.after(async () => {
        await app.kill();
        await home.cleanup();
      });
      const wid = await waitForWindow(app);
      const page = pageDriver(service);
      await page.waitForBridge('/');
      // The service page keeps its session token in its local storage.
      const stored = await page.run({ action: 'readStorage', key: 'access_token' });
      assert.ok(stored.value, JSON.stringify(stored));
      assert.equal((await page.run({ action: 'setBinding', args: ['p', '/tmp'] })).ok, true);
      // The page's local storage reaches the disk.
      await waitFor(async () => {
        const { stdout } = await run('find', [path.join(dataDir, 'webview'), '-ipath', '*localstorage*', '-type', 'f']);
        return stdout.trim();
      }, { what: 'the local storage on disk', timeout: 30000 });
      await closeAndExpectExit(app, wid);

      for (const dir of [dataDir, path.join(dataDir, 'webview'), cacheDir]) {
        assert.equal((await fs.stat(dir)).mode & 0o777, 0o700, dir);
      }
      for (const name of ['modo-code-bindings.json', '.window-state.json']) {
        assert.equal((await fs.stat(path.join(dataDir, name))).mode & 0o077, 0, name);
      }
      for (const top of [dataDir, cacheDir]) {
        assert.deepEqual(await readableByOthers(top), [], top);
      }
    });
  }
});
