// Large answers through the code bridge, in the real window: a listing of 100,000 entries reaches
// the page exact, in deliveries that each take the page a short task, and a reload in the middle
// of one leaves the next document nothing of it.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';

import {
  openServicePage,
  waitFor,
  standInForEveryTest,
} from './lib/harness.mjs';

const service = standInForEveryTest();

// A folder of `count` files named with `prefix`, and a few entries whose names a cut in the
// wrong place would spoil: directories, quotes, backslashes, accents, an emoji, a line
// separator.
async function folder(root, name, prefix, count) {
  const dir = path.join(root, name);
  await fs.mkdir(dir);
  execFileSync('sh', ['-c', `cd '${dir}' && seq -f '${prefix}%06g' 1 ${count} | xargs touch`]);
  for (const odd of ['Ação "citada".txt', 'barra\\invertida', 'emoji 😀', 'linha\u2028separada']) {
    await fs.writeFile(path.join(dir, odd), '');
  }
  for (const sub of ['Pasta', 'ção', 'node_modules']) await fs.mkdir(path.join(dir, sub));
  return dir;
}

// The answer the page must get, as its JSON text's SHA-256: directories first, then by lower
// case compared byte by byte, the seven build and version-control names left out.
async function expectedDigest(dir) {
  const skipped = new Set(['.git', 'dist', '.svn', 'build', 'vendor', 'target', 'node_modules']);
  const entries = (await fs.readdir(dir, { withFileTypes: true }))
    .filter((e) => !skipped.has(e.name))
    .map((e) => ({ isDir: e.isDirectory(), name: e.name, path: `${dir}/${e.name}` }));
  const key = (e) => Buffer.from(e.name.toLowerCase());
  entries.sort((a, b) => (a.isDir !== b.isDir ? (a.isDir ? -1 : 1) : Buffer.compare(key(a), key(b))));
  return createHash('sha256').update(JSON.stringify({ entries })).digest('hex');
}

test('a listing of 100,000 entries reaches the page exact, and no task of the page takes 50 ms', async (t) => {
  service.reset();
  const { home, page } = await openServicePage(t, service);
  const huge = await folder(home.root, 'huge', 'f', 100000);
  const expected = await expectedDigest(huge);
  // The answer is checked every time. A shared machine may take the page's process off its
  // processor for a while or collect its garbage at any moment, so the page's own clock must
  // show no long task in one of three calls (with everything in one delivery, none would).
  const calls = [];
  for (let i = 0; i < 3 && !calls.some((c) => c.longestGap < 50 && c.deliveries.longest < 50); i++) {
    const r = await page.run({ action: 'watched', call: 'listTree', args: [huge] }, { timeout: 60000 });
    t.diagnostic(`deliveries ${JSON.stringify(r.deliveries)}, longest gap ${r.longestGap.toFixed(1)} ms`);
    assert.equal(r.ok, true);
    assert.equal(r.sha256, expected, 'the answer is the listing, exact');
    // The answer came in several deliveries, none of them large.
    assert.ok(r.deliveries.count > 1, `${r.deliveries.count} deliveries`);
    assert.ok(r.deliveries.largest < 1 << 20, `largest delivery ${r.deliveries.largest} characters`);
    calls.push(r);
  }
  const worst = (c) => Math.max(c.longestGap, c.deliveries.longest);
  const best = calls.reduce((a, b) => (worst(a) <= worst(b) ? a : b));
  assert.ok(best.deliveries.longest < 50, `longest delivery ${best.deliveries.longest} ms`);
  assert.ok(best.longestGap < 50, `the page went ${best.longestGap} ms without turning its event loop`);
});

test('a reload in the middle of a long answer leaves the next document nothing of it', async (t) => {
  service.reset();
  const { home, page } = await openServicePage(t, service);
  const first = await folder(home.root, 'first', 'a', 100000);
  const second = await folder(home.root, 'second', 'b', 30000);
  const expected = await expectedDigest(second);
  // The first document's first request is r1, and so is the next document's: only the document
  // tokens tell their pieces apart.
  const reloading = await page.run(
    { action: 'watched', call: 'listTree', args: [first], reloadAfter: 2 },
    { timeout: 60000 },
  );
  assert.equal(reloading.kind, 'reloading');
  await waitFor(() => page.reports().filter((r) => r.kind === 'bridge').length === 2, {
    what: 'the reloaded page and its bridge',
    timeout: 20000,
  });
  const r = await page.run({ action: 'watched', call: 'listTree', args: [second] }, { timeout: 60000 });
  assert.equal(r.ok, true);
  assert.equal(r.sha256, expected, "the next document's answer is its own listing, exact");
  // Nothing of the first answer settled anything in the next document, and the bridge goes on.
  assert.equal(page.reports().filter((x) => x.kind === 'watched').length, 1);
  const small = await page.run({ action: 'listTree', args: [path.join(first, 'Pasta')] });
  assert.deepEqual(small.data, { entries: [] });
});
