// The code bridge against hostile and faulty folders, in the real window: git status of
// repositories whose configuration names commands, agents' process groups after the program
// is killed, and the ordinary faults of bindings, listings and messages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startStandIn } from '../../dev/stand-in.mjs';
import { openServicePage } from './lib/harness.mjs';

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
