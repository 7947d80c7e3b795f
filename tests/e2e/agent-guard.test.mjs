// Agents that turn on their guard (the small program each agent runs under, which ends what
// the agent started): it runs as the same user and can kill or stop it. Nothing of the agent
// may outlive a stop or the program all the same, and the program, which takes in the orphans
// of what it starts for that, leaves no zombie of a program it opened for the user.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { openServicePage, pressKeys, processTable, standInForEveryTest, waitFor } from './lib/harness.mjs';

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

// Processes whose command line holds `marker`, not zombies.
async function processesWith(marker) {
  return [...(await processTable())].filter(([, p]) => p.cmdline.includes(marker) && p.state !== 'Z').map(([pid]) => pid);
}

// The program's own children that have ended and not been reaped.
async function zombieChildren(pid) {
  return [...(await processTable())].filter(([, p]) => p.state === 'Z' && p.ppid === pid).map(([z]) => z);
}

// The agent runs as the user, as its guard does: it can kill or stop the guard it runs under
// (its parent). What it started, a helper of a session of its own included, and the guard itself
// are gone all the same once the agent is stopped or the program quits.
for (const [how, signal] of [['kills', 'KILL'], ['stops', 'STOP']]) {
  for (const end of ['kill', 'quit']) {
    test(`an agent that ${how} its guard leaves nothing behind after ${end}`, async (t) => {
      service.reset();
      const marker = `${4000 + (process.pid % 900)}${how === 'kills' ? 1 : 2}${end === 'kill' ? 1 : 2}`;
      const { bin, home, page, app, wid } = await openWithAgent(
        t,
        `#!/bin/sh\nsetsid sleep ${marker} </dev/null >/dev/null 2>&1 &\necho '{"type":"ready"}'\nsleep 0.5\nkill -${signal} $PPID\nwhile :; do sleep 1; done\n`,
      );
      assert.equal((await spawnAgent(page, home)).ok, true);
      await waitFor(async () => (await processesWith(`sleep ${marker}`)).length === 1, { what: 'the helper' });
      await sleep(1500);
      if (end === 'kill') {
        const killed = await page.run({ action: 'kill', args: [], summary: true });
        t.diagnostic(`kill answered in ${killed.answeredAt - killed.sentAt} ms`);
        assert.ok(killed.answeredAt - killed.sentAt < 1000);
      } else {
        await pressKeys(wid, 'ctrl+q');
        const { code } = await Promise.race([app.exited, sleep(10000).then(() => ({ code: 'timeout' }))]);
        assert.equal(code, 0);
      }
      await waitFor(async () => (await processesWith(`sleep ${marker}`)).length === 0, { what: `the helper gone after ${end}`, timeout: 5000 });
      // The guard's command line names the agent program in its folder.
      await waitFor(async () => (await processesWith(bin)).length === 0, { what: `the guard gone after ${end}`, timeout: 5000 });
      if (end === 'kill') {
        // What was ended is the agent's alone: the window's page, in a process of the program's
        // own, still answers.
        const binding = await page.run({ action: 'getBinding', args: ['p'], summary: true });
        assert.ok(binding.answeredAt >= binding.sentAt);
        assert.equal(page.reports().filter((r) => r.kind === 'bridge').length, 1, 'the page was loaded again');
      }
    });
  }
}

// The program takes in the orphans of what it starts, so that those of an agent's killed guard
// can still be ended; a program opened for the user is such an orphan too (the toolkit starts it
// through a helper that ends at once), and must not stay as a zombie once it has ended.
test('an address opened in the system handler while an agent runs leaves no zombie behind', async (t) => {
  service.reset();
  const { home, page, app } = await openWithAgent(t, '#!/bin/sh\necho \'{"type":"ready"}\'\nexec cat >/dev/null\n');
  assert.equal((await spawnAgent(page, home)).ok, true);
  const url = `https://example.org/zanfo-${Date.now()}`;
  page.run({ action: 'navigate', url }).catch(() => {});
  await waitFor(async () => (await home.opened()).includes(url), { what: 'the system handler' });
  await sleep(6000);
  assert.deepEqual(await zombieChildren(app.child.pid), []);
});
