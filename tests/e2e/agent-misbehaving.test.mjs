// Agents and pages that misbehave, against the real program: a bridge that must keep answering
// while its documents come and go under a flood, and agents written to hurt the window (helpers
// that leave the agent's session and keep writing, floods of tiny lines, an agent that closes
// its output and goes on, one that never reads), plus a page that asks for thousands of folder
// queries at once. Each case prints the figure it stands for.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  BINARY,
  openServicePage,
  pressKeys,
  processTable,
  waitFor,
  standInForEveryTest,
} from './lib/harness.mjs';

const service = standInForEveryTest();

// The service page in the real program with `script` as the agent on the path.
async function openWithAgent(t, script, startOptions = {}) {
  const bin = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-agent-'));
  t.after(() => fs.rm(bin, { recursive: true, force: true }));
  await fs.writeFile(path.join(bin, 'tarn'), script, { mode: 0o755 });
  return openServicePage(t, service, { PATH: `${bin}:${process.env.PATH}` }, startOptions);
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

function residentMiB(pid) {
  const status = execFileSync('cat', [`/proc/${pid}/status`], { encoding: 'utf8' });
  return Number(status.match(/VmRSS:\s+(\d+)/)[1]) / 1024;
}

// An internal page of another origin that goes back to the service page after a moment.
async function startBouncePage() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(`<!doctype html><meta charset="utf-8"><title>outra</title><body>outra origem<script>
      setTimeout(function () { location.href = ${JSON.stringify(`${service.origin}/`)}; }, 1000);
    </script></body>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// An agent that prints 4 KiB events as fast as the pipe takes them, numbered and named.
const FLOODING_AGENT = `#!/bin/sh
exec awk -v agent="$$" 'BEGIN { pad = sprintf("%04000d", 0); for (i = 1; ; i++) printf "{\\"type\\":\\"seq\\",\\"agent\\":\\"%s\\",\\"n\\":%d,\\"pad\\":\\"%s\\"}\\n", agent, i, pad }'
`;

test('the bridge answers every round while documents come and go during a flood', async (t) => {
  service.reset();
  const bounce = await startBouncePage();
  t.after(() => bounce.close());
  const { home, wid, page } = await openWithAgent(t, FLOODING_AGENT);
  const bridges = () => page.reports().filter((r) => r.kind === 'bridge' && r.page === '/').length;
  const kinds = ['other origin', 'same origin', 'back and forward'];
  const waits = [];
  for (let round = 0; round < 20; round++) {
    const answer = await spawnAgent(page, home, { timeout: 10000 });
    assert.equal(answer.ok, true, `round ${round}`);
    waits.push(answer.answeredAt - answer.sentAt);
    assert.ok(answer.answeredAt - answer.sentAt < 1000, `round ${round}: spawn answered after ${answer.answeredAt - answer.sentAt} ms`);
    await waitFor(async () => (await page.run({ action: 'flood' })).count >= 100, {
      what: `events flowing in round ${round}`,
      timeout: 10000,
    });
    const before = bridges();
    const kind = kinds[round % kinds.length];
    if (kind === 'other origin') {
      page.run({ action: 'navigate', url: `${bounce.origin}/` }).catch(() => {});
    } else if (kind === 'same origin') {
      page.run({ action: 'navigate', url: `${service.origin}/?round=${round}` }).catch(() => {});
    } else {
      // Back onto the document before (kept in the back/forward cache), then forward again.
      await pressKeys(wid, 'alt+Left');
      await sleep(500);
      await pressKeys(wid, 'alt+Right');
    }
    if (kind !== 'back and forward') await waitFor(() => bridges() > before, { what: `the page again after round ${round}`, timeout: 15000 });
  }
  t.diagnostic(`spawn answered after (ms): ${waits.join(' ')}`);
});

test('kill, with a helper that left the agent writing into its output, is quick and leaves nothing', async (t) => {
  service.reset();
  const marker = `zanfo-writer-${process.pid}-${Date.now()}`;
  const { home, page, app } = await openWithAgent(
    t,
    `#!/bin/sh\nd=$(mktemp -d)\ncp /usr/bin/yes "$d/${marker}"\nsetsid "$d/${marker}" 1 &\necho '{"type":"ready"}'\nwhile :; do sleep 1; done\n`,
  );
  assert.equal((await spawnAgent(page, home)).ok, true);
  await waitFor(async () => (await processesWith(marker)).length > 0, { what: 'the writing helper' });
  await sleep(1000);
  const killed = await page.run({ action: 'kill', args: [], summary: true });
  const binding = await page.run({ action: 'getBinding', args: ['p'], summary: true });
  t.diagnostic(`kill answered in ${killed.answeredAt - killed.sentAt} ms; getBinding after it in ${binding.answeredAt - binding.sentAt} ms; UI process ${residentMiB(app.child.pid).toFixed(0)} MiB`);
  assert.ok(killed.answeredAt - killed.sentAt < 1000);
  await waitFor(async () => (await processesWith(marker)).length === 0, { what: 'the helper gone', timeout: 5000 });
});

test('a flood of tiny lines keeps memory bounded and replies prompt', async (t) => {
  service.reset();
  const { home, page, app } = await openWithAgent(t, '#!/bin/sh\nexec timeout 20 yes 1\n');
  const start = residentMiB(app.child.pid);
  assert.equal((await spawnAgent(page, home)).ok, true);
  let peak = start;
  const trips = [];
  const until = Date.now() + 20000;
  while (Date.now() < until) {
    const answer = await page.run({ action: 'getBinding', args: ['p'], summary: true }, { timeout: 20000 });
    trips.push(answer.answeredAt - answer.sentAt);
    peak = Math.max(peak, residentMiB(app.child.pid));
    await sleep(500);
  }
  trips.sort((a, b) => a - b);
  const { other } = await page.run({ action: 'flood' });
  t.diagnostic(`UI process ${start.toFixed(0)} MiB at start, ${peak.toFixed(0)} MiB at most; getBinding p50 ${trips[trips.length >> 1]} ms, max ${trips.at(-1)} ms over ${trips.length}; ${other} events reached the page`);
  assert.ok(other > 0);
  // Bounds for a fault, not figures: the queue grew by gigabytes and replies took tens of seconds.
  assert.ok(peak - start < 512, `grew by ${(peak - start).toFixed(0)} MiB`);
  assert.ok(trips.at(-1) < 5000, `a reply took ${trips.at(-1)} ms`);
});

test('nothing of a replaced agent reaches the page after the answer that replaced it', async (t) => {
  service.reset();
  const { home, page } = await openWithAgent(t, FLOODING_AGENT);
  assert.equal((await spawnAgent(page, home)).ok, true);
  await waitFor(async () => (await page.run({ action: 'flood' })).count >= 200, { what: 'the first agent flooding' });
  const second = await spawnAgent(page, home);
  assert.equal(second.ok, true);
  await sleep(2000);
  const now = await page.run({ action: 'flood' });
  const agents = Object.keys(now.byAgent);
  const old = agents.find((a) => a in second.flood.byAgent);
  t.diagnostic(`events of the old agent after the answer: ${now.byAgent[old] - second.flood.byAgent[old]}; exited events before it ${second.flood.exited}, after ${now.exited - second.flood.exited}`);
  assert.equal(now.byAgent[old], second.flood.byAgent[old]);
  assert.equal(second.flood.exited, 1, 'the old agent ended before the answer');
  assert.equal(now.exited, 1, 'no exited event after the answer');
  assert.ok(agents.length === 2 && now.byAgent[agents.find((a) => a !== old)] > 0, 'the new agent speaks');
});

test('thousands of queued folder queries hold no descriptors and never answer a wrong "not a repository"', async (t) => {
  service.reset();
  const { home, page } = await openWithAgent(t, '#!/bin/sh\necho \'{"type":"ready"}\'\nexec cat >/dev/null\n', {
    command: ['prlimit', '--nofile=1024:1024', BINARY],
  });
  const repo = path.join(home.root, 'repo');
  await fs.mkdir(repo);
  execFileSync('sh', ['-c', 'git init -q -b main && echo a > a.txt && git add . && git -c user.name=t -c user.email=t@e commit -qm one'], { cwd: repo });
  // All at once: the page does not wait for one batch before it sends the next.
  const listings = page.run({ action: 'many', call: 'listTree', args: [repo], count: 2000, detach: true }, { timeout: 120000 });
  const statuses = page.run({ action: 'many', call: 'gitStatus', args: [repo], count: 40, detach: true }, { timeout: 120000 });
  const spawned = await spawnAgent(page, home, { timeout: 60000 });
  const [listed, status] = await Promise.all([listings, statuses]);
  t.diagnostic(`listTree ${JSON.stringify(listed)}; gitStatus ${JSON.stringify(status)}; spawn ${JSON.stringify(spawned.data)}`);
  assert.equal(spawned.ok, true);
  assert.equal(listed.ok, 2000);
  assert.equal(status.repo.false, 0, 'a repository answered as none');
  assert.equal(status.repo.true + status.failed, 40);
});

test('a line the agent has no room for is answered as a failure, never as a success', async (t) => {
  service.reset();
  // It reads nothing for a while, then all it is given for a few seconds, and counts the lines.
  const { home, page } = await openWithAgent(t, '#!/bin/sh\nsleep 8\ntimeout 6 cat | wc -l > "$PWD/received"\n');
  assert.equal((await spawnAgent(page, home)).ok, true);
  const big = 'x'.repeat(1 << 20);
  const sent = await page.run({ action: 'many', call: 'send', args: [{ type: 'user', text: big }], count: 120 }, { timeout: 60000 });
  const received = await waitFor(async () => {
    const text = await fs.readFile(path.join(home.root, 'received'), 'utf8').catch(() => '');
    return text.trim() === '' ? null : Number(text.trim());
  }, { what: 'the agent to count its input', timeout: 30000 }).catch(() => null);
  t.diagnostic(`send: ${sent.ok} answered ok, ${sent.failed} failed ${JSON.stringify(sent.errors)}; the agent counted ${received}`);
  assert.ok(sent.failed > 0, 'some lines had no room');
  assert.equal(sent.ok + sent.failed, 120);
  assert.equal(received, sent.ok, 'every line answered as sent arrived, and no other');
});

for (const end of ['kill', 'quit']) {
  test(`what an agent starts outlives neither ${end} nor anything else, however it detaches`, async (t) => {
    service.reset();
    const marker = `${3000 + (process.pid % 900)}${end === 'kill' ? 1 : 2}`;
    const { home, page, app, wid } = await openWithAgent(
      t,
      `#!/bin/sh\nsetsid sleep ${marker}1 &\nnohup sleep ${marker}2 >/dev/null 2>&1 &\n(sleep ${marker}3 &) &\necho '{"type":"ready"}'\nwhile :; do sleep 1; done\n`,
    );
    assert.equal((await spawnAgent(page, home)).ok, true);
    await waitFor(async () => (await processesWith(`sleep ${marker}`)).length === 3, { what: 'three helpers' });
    if (end === 'kill') {
      await page.run({ action: 'kill', args: [] });
    } else {
      await pressKeys(wid, 'ctrl+q');
      const { code } = await Promise.race([app.exited, sleep(10000).then(() => ({ code: 'timeout' }))]);
      assert.equal(code, 0);
    }
    await waitFor(async () => (await processesWith(`sleep ${marker}`)).length === 0, {
      what: `the helpers gone after ${end}`,
      timeout: 5000,
    });
  });
}

test('an agent that closes its output is running until it ends, and is reaped when it does', async (t) => {
  service.reset();
  const { home, page, app } = await openWithAgent(
    t,
    '#!/bin/sh\necho \'{"type":"ready"}\'\nexec >&-\nwhile read -r line; do printf "%s\\n" "$line" >> "$PWD/heard"; case "$line" in *fim*) exit 0;; esac; done\n',
  );
  assert.equal((await spawnAgent(page, home)).ok, true);
  await waitFor(() => page.events().some((e) => e.type === 'ready'), { what: 'ready' });
  await sleep(1500);
  assert.equal(page.events().filter((e) => e.type === 'exited').length, 0, 'exited while the agent runs');
  assert.equal((await page.run({ action: 'send', args: [{ type: 'user', text: 'ainda aí?' }] })).ok, true);
  await waitFor(async () => (await fs.readFile(path.join(home.root, 'heard'), 'utf8').catch(() => '')).includes('ainda'), {
    what: 'the agent to hear the line',
  });
  assert.equal((await page.run({ action: 'send', args: [{ type: 'user', text: 'fim' }] })).ok, true);
  await waitFor(() => page.events().filter((e) => e.type === 'exited').length === 1, { what: 'exited once it ended' });
  await sleep(500);
  assert.deepEqual(await zombieChildren(app.child.pid), [], 'an ended agent left a zombie');
});
