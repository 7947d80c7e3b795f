// listTree and gitStatus through the real program (page -> native -> page, as the stand-in
// page measures it) against the command-line baselines, run alternating in the same run:
//   listTree of 100,000 entries   vs  find DIR -maxdepth 1 -printf '%y %f\n' | sort -f
//   gitStatus, 50,000 files, 1,000 modified  vs  git status --porcelain
// Prints medians and ratios. Then keys: a key every 100 ms while listTree of 100,000 entries
// runs back to back, the delay from sending each to the page's keydown; the floor is the same
// entries listed as ten folders of 10,000, one after another, and keys with nothing running.
//
//   bench/run.sh [BUILD_DIR] [RUNS] folder-queries
import { execFileSync, execSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { startStandIn } from '../dev/stand-in.mjs';
import { homeEnv, windowOf } from './processes.mjs';

const build = path.resolve(process.argv[2] || 'build');
const runs = Number(process.argv[3] || 9);
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zanfo-bench-queries-'));

// The fixtures: a flat folder of 100,000 files and a repository of 50,000 files in 500
// folders, 1,000 of them modified.
const huge = path.join(root, 'huge');
fs.mkdirSync(huge);
execSync(`cd '${huge}' && seq -f 'f%06g' 1 100000 | xargs touch`);
// The same names in ten folders of 10,000.
const tenths = [];
for (let i = 0; i < 10; i++) {
  const dir = path.join(root, `tenth-${i}`);
  fs.mkdirSync(dir);
  execSync(`cd '${dir}' && seq -f 'f%06g' ${i * 10000 + 1} ${(i + 1) * 10000} | xargs touch`);
  tenths.push(dir);
}
const repo = path.join(root, 'repo');
const gitEnv = {
  ...process.env,
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_AUTHOR_NAME: 'B',
  GIT_AUTHOR_EMAIL: 'b@example.invalid',
  GIT_COMMITTER_NAME: 'B',
  GIT_COMMITTER_EMAIL: 'b@example.invalid',
};
execSync(
  `git init -q -b main '${repo}' && cd '${repo}' && for d in $(seq 1 500); do mkdir d$d; done && ` +
    `seq 1 50000 | awk '{ printf "d%d/f%d\\n", ($1 % 500) + 1, $1 }' | xargs -n 1000 sh -c 'for f; do echo "$f" > "$f"; done' x && ` +
    `git add -A && git commit -qm all && ` +
    `seq 1 50 50000 | awk '{ printf "d%d/f%d\\n", ($1 % 500) + 1, $1 }' | while read f; do echo changed >> "$f"; done`,
  { env: gitEnv, shell: '/bin/bash' },
);

const service = await startStandIn();
const home = path.join(root, 'home');
const env = homeEnv(home, { ZANFO_SERVICE_ORIGIN: service.origin, GIT_CONFIG_GLOBAL: '/dev/null' });
const app = spawn(path.join(build, 'src', 'zanfo-desktop'), [], { env, stdio: 'ignore' });

async function waitFor(check, what, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const value = check();
    if (value) return value;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}
const reports = () => service.reports().map((r) => r.body);
await waitFor(() => reports().find((r) => r.kind === 'bridge'), 'the page and its bridge');

async function throughProgram(action, dir) {
  const id = service.queueCommand({ action, args: [dir], summary: true });
  const r = await waitFor(() => reports().find((x) => x.id === id), action);
  return r.answeredAt - r.sentAt;
}
function baseline(command) {
  const start = process.hrtime.bigint();
  execSync(command, { env: gitEnv, stdio: ['ignore', 'ignore', 'ignore'], shell: '/bin/bash' });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const rows = [
  {
    name: 'listTree 100,000 entries',
    ours: () => throughProgram('listTree', huge),
    base: () => baseline(`find '${huge}' -maxdepth 1 -printf '%y %f\\n' | sort -f`),
    baseName: "find -maxdepth 1 -printf '%y %f\\n' | sort -f",
  },
  {
    name: 'gitStatus 50,000 files, 1,000 modified',
    ours: () => throughProgram('gitStatus', repo),
    base: () => baseline(`git -C '${repo}' status --porcelain`),
    baseName: 'git status --porcelain',
  },
];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
console.log(`runs: ${runs} each, alternating, after one warm-up of each`);
for (const row of rows) {
  await row.ours();
  await row.base();
  const ours = [];
  const base = [];
  for (let i = 0; i < runs; i++) {
    ours.push(await row.ours());
    base.push(await row.base());
  }
  const o = median(ours);
  const b = median(base);
  console.log(`${row.name.padEnd(40)} program ${o.toFixed(0).padStart(6)} ms   ${row.baseName} ${b.toFixed(0).padStart(6)} ms   ratio ${(o / b).toFixed(2)}x`);
}

// Keys. The window is found by the program's process id and given the focus first.
const wid = windowOf(app.pid);
if (!wid) throw new Error('the program has no window');
execFileSync('xdotool', ['windowfocus', '--sync', wid]);

// Sends a key every 100 ms while `work` runs; the delay of each key from sending to the page's
// keydown (keydowns come in the order sent; their reports may not).
async function keysDuring(work) {
  const before = new Set(reports().filter((r) => r.kind === 'key').map((r) => r.at));
  const sent = [];
  let running = true;
  const sender = (async () => {
    while (running) {
      sent.push(Date.now());
      execFileSync('xdotool', ['key', 'a']);
      await sleep(100);
    }
  })();
  await work();
  running = false;
  await sender;
  await waitFor(() => reports().filter((r) => r.kind === 'key').length >= before.size + sent.length, 'the keys', 5000).catch(() => {});
  const at = reports().filter((r) => r.kind === 'key' && !before.has(r.at)).map((r) => r.at).sort((a, b) => a - b);
  return sent.slice(0, at.length).map((t, i) => at[i] - t);
}
async function backToBack(ms, call) {
  const end = Date.now() + ms;
  while (Date.now() < end) await call();
}
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const keyRow = (name, delays) =>
  console.log(`${name.padEnd(52)} ${String(delays.length).padStart(4)} keys   delay p50 ${pct(delays, 50).toFixed(0).padStart(4)} ms   p95 ${pct(delays, 95).toFixed(0).padStart(4)} ms   max ${Math.max(...delays).toFixed(0).padStart(4)} ms`);
const whole = [];
const chunked = [];
for (let i = 0; i < runs; i++) {
  whole.push(...(await keysDuring(() => backToBack(3000, () => throughProgram('listTree', huge)))));
  chunked.push(
    ...(await keysDuring(() =>
      backToBack(3000, async () => {
        for (const dir of tenths) await throughProgram('listTree', dir);
      }),
    )),
  );
}
const idle = await keysDuring(() => sleep(2000));
console.log('\nkeys, one every 100 ms');
keyRow('during listTree of 100,000 entries, back to back', whole);
keyRow('floor: the same as ten listTree of 10,000', chunked);
keyRow('nothing running', idle);

app.kill('SIGKILL');
await service.close();
// The program's web processes may still be writing their profile for a moment.
await sleep(500);
fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
