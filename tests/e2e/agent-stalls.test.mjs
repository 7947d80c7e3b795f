// What the program does not control must not stall its windows: its own standard error left
// unread, and a project folder or a folder on the search path on a network mount that no longer
// answers. Each case prints the figures it stands for.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { BINARY, UNREADABLE_ENTRIES, openServicePage, pressKeys, standInForEveryTest } from './lib/harness.mjs';

const service = standInForEveryTest();

// The service page in the real program with `script` as the agent on the path.
async function openWithAgent(t, script, startOptions = {}) {
  const bin = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-agent-'));
  t.after(() => fs.rm(bin, { recursive: true, force: true }));
  await fs.writeFile(path.join(bin, 'tarn'), script, { mode: 0o755 });
  return { bin, ...(await openServicePage(t, service, { PATH: `${bin}:${process.env.PATH}` }, startOptions)) };
}

function spawnAgent(page, home, opts = {}) {
  return page.run({ action: 'spawn', args: [{ projectDir: home.root }], summary: true }, opts);
}

// The program with its standard error a pipe that is opened but not read for 30 s, as a paused
// terminal or a stalled log collector would leave it, and an agent that writes 1 MiB there.
async function openWithUnreadStderr(t) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-stderr-'));
  const fifo = path.join(dir, 'stderr');
  execFileSync('mkfifo', [fifo]);
  const holder = spawn('sh', ['-c', 'exec sleep 30 <"$0"', fifo], { stdio: 'ignore' });
  t.after(async () => {
    holder.kill();
    await fs.rm(dir, { recursive: true, force: true });
  });
  const opened = await openWithAgent(
    t,
    '#!/bin/sh\necho \'{"type":"ready"}\'\nhead -c 1048576 /dev/zero | tr "\\0" e | fold -w 99 >&2\nwhile :; do sleep 1; done\n',
    { command: ['sh', '-c', 'exec "$0" 2>"$1"', BINARY, fifo] },
  );
  assert.equal((await spawnAgent(opened.page, opened.home)).ok, true);
  // Long enough for the pipe to fill and the copy to wait on it.
  await sleep(2000);
  return opened;
}

test('an error stream nobody reads holds up neither kill, nor a new spawn, nor other answers', async (t) => {
  service.reset();
  const { home, page } = await openWithUnreadStderr(t);
  const killed = await page.run({ action: 'kill', args: [], summary: true }, { timeout: 40000 });
  const binding = await page.run({ action: 'getBinding', args: ['p'], summary: true }, { timeout: 40000 });
  const spawned = await spawnAgent(page, home, { timeout: 40000 });
  await sleep(2000);
  const replaced = await spawnAgent(page, home, { timeout: 40000 });
  const took = [killed, binding, spawned, replaced].map((a) => a.answeredAt - a.sentAt);
  t.diagnostic(`kill, getBinding, spawn, replacing spawn answered after (ms): ${took.join(' ')}`);
  // Bounds for a hang, not figures: each waited until the pipe was read, 20 s and more.
  for (const ms of took) assert.ok(ms < 5000, `answered after ${ms} ms`);
  assert.equal(replaced.ok, true);
});

test('an error stream nobody reads does not hold up quitting', async (t) => {
  service.reset();
  const { app, wid } = await openWithUnreadStderr(t);
  const start = Date.now();
  await pressKeys(wid, 'ctrl+q');
  const { code } = await Promise.race([app.exited, sleep(20000).then(() => ({ code: 'timeout' }))]);
  t.diagnostic(`ended ${Date.now() - start} ms after the key`);
  assert.equal(code, 0);
});

// A project folder, or a folder on the search path, on a network mount whose server has gone:
// asking for its kind takes 20 s (the fault library preloaded into the program). The window goes
// on answering meanwhile, and the spawn is answered once the mount does.
for (const where of ['project folder', 'search path']) {
  test(`a ${where} on a dead mount holds up no other answer`, async (t) => {
    service.reset();
    const bin = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-agent-'));
    t.after(() => fs.rm(bin, { recursive: true, force: true }));
    await fs.writeFile(path.join(bin, 'tarn'), '#!/bin/sh\necho \'{"type":"ready"}\'\nexec cat >/dev/null\n', { mode: 0o755 });
    const dead = path.join(bin, 'zanfo-dead-mount');
    await fs.mkdir(dead);
    const searchPath = where === 'search path' ? `${dead}:${bin}:${process.env.PATH}` : `${bin}:${process.env.PATH}`;
    const { home, page } = await openServicePage(t, service, { PATH: searchPath, LD_PRELOAD: UNREADABLE_ENTRIES });
    const projectDir = where === 'project folder' ? dead : home.root;
    const spawned = page.run({ action: 'spawn', args: [{ projectDir }], summary: true, detach: true }, { timeout: 60000 });
    await sleep(1000);
    const binding = await page.run({ action: 'getBinding', args: ['p'], summary: true }, { timeout: 40000 });
    const answer = await spawned;
    t.diagnostic(`getBinding answered after ${binding.answeredAt - binding.sentAt} ms; spawn after ${answer.answeredAt - answer.sentAt} ms`);
    // A bound for a hang, not a figure: the window waited for the mount, 20 s.
    assert.ok(binding.answeredAt - binding.sentAt < 5000);
    assert.equal(answer.ok, true);
  });
}
