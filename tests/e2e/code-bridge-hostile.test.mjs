// The code bridge against hostile and faulty folders, in the real window: git status of
// repositories whose configuration names commands, agents' process groups after the program
// is killed, and the ordinary faults of bindings, listings and messages.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import {
  UNREADABLE_ENTRIES,
  clickElement,
  openServicePage,
  processTable,
  waitFor,
  xdotool,
  standInForEveryTest,
} from './lib/harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const service = standInForEveryTest();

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
  return [...(await processTable())].filter(([, p]) => p.pgrp === pgid && p.state !== 'Z').map(([pid]) => pid);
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

// Presses a key in the window every 25 ms until `done` holds; the page reports each keydown.
// Often enough that a listing of 100,000 entries, which takes about 150 ms, sees several.
async function pressKeysUntil(wid, done) {
  await xdotool('windowfocus', '--sync', wid);
  while (!done()) {
    await xdotool('key', 'a');
    await sleep(25);
  }
}

test('keys reach the page while git hangs on a FIFO index and while a huge folder is listed', async (t) => {
  service.reset();
  const { home, page, wid } = await openServicePage(t, service);
  await clickElement(page, wid, '#message');
  const repo = path.join(home.root, 'fifo');
  execFileSync('git', ['init', '-q', '-b', 'main', repo]);
  await fs.rm(path.join(repo, '.git', 'index'), { force: true });
  execFileSync('mkfifo', [path.join(repo, '.git', 'index')]);
  const huge = path.join(home.root, 'huge');
  await fs.mkdir(huge);
  execFileSync('sh', ['-c', `cd '${huge}' && seq -f 'f%06g' 1 100000 | xargs touch`]);

  const cases = [
    { action: 'gitStatus', args: [repo], expect: { files: 0, repo: false } },
    { action: 'listTree', args: [huge], expect: { entries: 100000 } },
  ];
  for (const c of cases) {
    const id = service.queueCommand({ action: c.action, args: c.args, summary: true });
    const answer = () => page.reports().find((r) => r.id === id);
    await pressKeysUntil(wid, answer);
    const { data, sentAt, answeredAt } = answer();
    assert.deepEqual(data, c.expect.entries ? { entries: 100000 } : { repo: false }, c.action);
    // The page handled keys between asking and getting the answer: the window never waited.
    const keys = page.reports().filter((r) => r.kind === 'key' && r.at > sentAt && r.at < answeredAt);
    assert.ok(keys.length > 0, `a key reached the page during ${c.action}`);
  }
});

test('ordinary faults: unreadable or linked bindings, unreadable entries, lone surrogates, NUL in paths', async (t) => {
  service.reset();
  const { home, page } = await openServicePage(t, service, { LD_PRELOAD: UNREADABLE_ENTRIES });
  const file = path.join(home.dataDir, 'modo-code-bindings.json');
  const sub = path.join(home.root, 'sub');
  await fs.mkdir(path.join(sub, 'inner'), { recursive: true });
  const set = (id, p) => page.run({ action: 'setBinding', args: [id, p] });
  const get = (id) => page.run({ action: 'getBinding', args: [id] });
  const entries = async (dir) => (await fs.readdir(dir)).sort();

  const cases = [
    {
      what: 'a directory where the bindings file should be: a clear error, nothing written',
      async run() {
        await fs.mkdir(file, { recursive: true });
        const answer = await set('p', '/p');
        assert.equal(answer.ok, false);
        assert.match(answer.data.error, /^não foi possível ler o arquivo de vínculos: /);
        assert.deepEqual(await entries(home.dataDir).then((e) => e.filter((n) => n.startsWith('modo'))), [
          'modo-code-bindings.json',
        ]);
        await fs.rm(file, { recursive: true });
      },
    },
    {
      what: 'a file that does not parse is kept aside, and a second one apart from the first',
      async run() {
        await fs.writeFile(file, '{"a": ');
        assert.equal((await set('p', '/p')).ok, true);
        await fs.writeFile(file, '[1]');
        assert.equal((await set('q', '/q')).ok, true);
        assert.equal(await fs.readFile(`${file}.bad`, 'utf8'), '{"a": ');
        assert.equal(await fs.readFile(`${file}.bad.1`, 'utf8'), '[1]');
        assert.equal(await fs.readFile(file, 'utf8'), '{\n  "q": "/q"\n}');
      },
    },
    {
      what: 'a linked bindings file is updated where it points',
      async run() {
        const target = path.join(home.root, 'elsewhere.json');
        await fs.writeFile(target, '{"a": "/a"}');
        await fs.rm(file);
        await fs.symlink(target, file);
        assert.equal((await set('b', '/b')).ok, true);
        assert.ok((await fs.lstat(file)).isSymbolicLink());
        assert.equal(await fs.readFile(target, 'utf8'), '{\n  "a": "/a",\n  "b": "/b"\n}');
      },
    },
    {
      what: 'a listed entry whose kind cannot be read is skipped, and listing goes on',
      async run() {
        const dir = path.join(home.root, 'listing');
        await fs.mkdir(path.join(dir, 'sub'), { recursive: true });
        await fs.mkdir(path.join(dir, 'zanfo-unreadable-dir'));
        const files = Array.from({ length: 40 }, (_, i) => `f${String(i).padStart(2, '0')}`);
        for (const name of [...files, 'zanfo-unreadable-1', 'zanfo-unreadable-2']) {
          await fs.writeFile(path.join(dir, name), '');
        }
        const answer = await page.run({ action: 'listTree', args: [dir] });
        assert.deepEqual(
          answer.data.entries.map((e) => e.name),
          ['sub', ...files],
        );
      },
    },
    {
      what: 'a lone surrogate in a message is read as U+FFFD',
      async run() {
        assert.equal((await set('emoji-\ud83d', '/e')).ok, true);
        assert.deepEqual((await get('emoji-\ufffd')).data, { path: '/e' });
        const status = await page.run({ action: 'gitStatus', args: ['\udc00'] });
        assert.deepEqual([status.ok, status.data], [true, { repo: false }]);
      },
    },
    {
      what: 'a NUL in a path names no folder',
      async run() {
        const cut = `${sub}\u0000junk`;
        const spawned = await page.run({ action: 'spawn', args: [{ projectDir: cut }] });
        assert.deepEqual([spawned.ok, spawned.data], [false, { error: 'pasta do projeto inválida' }]);
        assert.deepEqual((await page.run({ action: 'listTree', args: [cut] })).data, { entries: [] });
        assert.deepEqual((await page.run({ action: 'gitStatus', args: [cut] })).data, { repo: false });
        // The same folder without the NUL is listed.
        assert.equal((await page.run({ action: 'listTree', args: [sub] })).data.entries.length, 1);
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.what, () => c.run());
  }
});
