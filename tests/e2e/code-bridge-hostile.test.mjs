// The code bridge against hostile and faulty folders, in the real window: git status of
// repositories whose configuration names commands, agents' process groups after the program
// is killed, and the ordinary faults of bindings, listings and messages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { startStandIn } from '../../dev/stand-in.mjs';
import { openServicePage, waitFor } from './lib/harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

let service;
before(async () => {
  service = await startStandIn();
});
after(async () => {
  await service.close();
});

test('gitStatus of a hostile repository runs none of its commands and still answers', async (t) => {
  service.reset();
  const { home, page } = await openServicePage(t, service);
  const names = execFileSync(path.join(ROOT, 'tests/fixtures/hostile-repos.sh'), [home.root], {
    encoding: 'utf8',
  })
    .split('\n')
    .filter(Boolean);
  assert.ok(names.length >= 12);
  const changed = [
    { path: 'b.txt', status: 'M' },
    { path: 'new.txt', status: '??' },
  ];
  const expected = {
    promisor: [
      { path: 'b.txt', status: 'M' },
      { path: 'old.txt', status: 'D' },
      { path: 'renamed.txt', status: 'A' },
      { path: 'new.txt', status: '??' },
    ],
  };
  for (const name of names) {
    const answer = await page.run({ action: 'gitStatus', args: [path.join(home.root, 'repos', name)] });
    assert.equal(answer.ok, true, name);
    assert.deepEqual(
      answer.data,
      { branch: 'main', files: expected[name] ?? changed, repo: true },
      `answer for ${name}`,
    );
  }
  assert.deepEqual(await fs.readdir(path.join(home.root, 'markers')), []);
});

// The live (not zombie) processes of a process group.
async function groupMembers(pgid) {
  const members = [];
  for (const entry of await fs.readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await fs.readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.length > 2 && Number(fields[2]) === pgid && fields[0] !== 'Z') members.push(Number(entry));
  }
  return members;
}

test("a killed program leaves no process of its agent's group behind", async (t) => {
  service.reset();
  const root = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-group-'));
  t.after(() => fs.rm(root, { recursive: true, force: true }));
  const agentLog = path.join(root, 'tarn.log');
  const { app, page, home } = await openServicePage(t, service, {
    PATH: `${path.join(ROOT, 'dev/fake-tarn')}:${process.env.PATH}`,
    FAKE_TARN_LOG: agentLog,
    FAKE_TARN_GRANDCHILD: '1',
  });
  const spawned = await page.run({ action: 'spawn', args: [{ projectDir: home.root }] });
  assert.equal(spawned.ok, true);
  const log = await waitFor(
    async () => {
      const text = await fs.readFile(agentLog, 'utf8').catch(() => '');
      return /grandchild: \d+/.test(text) && text;
    },
    { what: 'the agent and its grandchild' },
  );
  const agent = Number(log.match(/pid: (\d+)/)[1]);
  const grandchild = Number(log.match(/grandchild: (\d+)/)[1]);
  // The agent leads its own group, and the grandchild is in it.
  assert.ok((await groupMembers(agent)).includes(grandchild));
  app.child.kill('SIGKILL');
  await app.exited;
  await sleep(1000);
  assert.deepEqual(await groupMembers(agent), [], 'no process of the group is left after 1 s');
});
