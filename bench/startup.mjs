// Start-up and memory of the program against a minimal WebKitGTK window showing the same start
// page, run side by side under the same conditions. Prints medians with their spread, and
// ratios.
//
//   bench/run.sh [BUILD_DIR] [ROUNDS] startup
//   ZANFO_BENCH_EARLIER=/path/to/another/build/src/zanfo-desktop bench/run.sh ...
//
// The minimal window runs twice: as it is (the floor), and with its web process in the engine's
// sandbox, as the program's always is: the second's ratio is what the confinement alone costs.
// With ZANFO_BENCH_EARLIER, another build of the program (the one before a change) runs in the
// same rounds too, and its ratios are printed beside this build's: a change to start-up is
// judged against the build before it under the same conditions, not against a figure taken at
// another time. (The program finds its web extension beside itself: give a build's own binary,
// not a copy.)
//
// Each round runs every program once, in an order shuffled anew for every round, so that none
// always follows another (into a warmer cache, or a machine that has just calmed down). A ratio
// is the median of the rounds' own ratios, each of two starts made moments apart; the quartiles
// beside each figure and the machine's load before and after tell how far a figure can be
// trusted.
// "Start" is the time from exec to the start page's first request to the service (the probe,
// sent as the page's script starts): the page has loaded and run. The service never answers,
// so every program stays on the start page. "First frame" is the time from exec to the window
// on the screen showing anything but the display's black root: mapped and painted, whether by
// the program or by the display from the window's background colour. "Memory" is the proportional
// set size of the whole process tree (UI, web and network processes) 3 s after the start.
import http from 'node:http';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { descendants, homeEnv, pssKiB } from './processes.mjs';

const build = path.resolve(process.argv[2] || 'build');
const runs = Number(process.argv[3] || 15);
const programs = {
  'zanfo-desktop': path.join(build, 'src', 'zanfo-desktop'),
  'minimal window': path.join(build, 'bench', 'minimal-window'),
  // The floor with the confinement the program may not do without.
  'minimal, sandbox': path.join(build, 'bench', 'minimal-window-sandboxed'),
};
const earlier = process.env.ZANFO_BENCH_EARLIER;
if (earlier) programs['earlier build'] = path.resolve(earlier);
const firstFrame = path.join(build, 'bench', 'first-frame');

let onProbe = null;
const held = [];
const server = http.createServer((req, res) => {
  if (req.url.startsWith('/api/v1/health') && onProbe) onProbe(process.hrtime.bigint());
  held.push(res); // never answered: the page stays on the splash
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

async function once(binary) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zanfo-bench-'));
  const env = homeEnv(home, { ZANFO_SERVICE_ORIGIN: origin });
  const probed = new Promise((resolve) => (onProbe = resolve));
  // The watcher of the first frame prints times on the same monotonic clock as hrtime.
  const watcher = spawn(firstFrame, ['Zanfo'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: watcher.stdout });
  let framed = null;
  let ready;
  const watching = new Promise((resolve) => (ready = resolve));
  const painted = new Promise((resolve) => watcher.on('exit', resolve));
  painted.then(ready);
  lines.on('line', (line) => {
    if (line === 'ready') ready();
    const m = line.match(/^frame ([\d.]+)$/);
    if (m) framed = Number(m[1]);
  });
  await watching;
  const start = process.hrtime.bigint();
  const child = spawn(binary, [], { env, stdio: 'ignore' });
  const timeout = sleep(20000).then(() => null);
  const at = await Promise.race([probed, timeout]);
  onProbe = null;
  let ms = null;
  let pss = null;
  if (at !== null) {
    ms = Number(at - start) / 1e6;
    await sleep(3000);
    pss = pssKiB(child.pid);
  }
  await Promise.race([painted, sleep(1000)]);
  watcher.kill();
  const frame = framed === null ? null : framed - Number(start) / 1e6;
  // Kill the whole tree: the web and network processes are the program's children.
  for (const p of descendants(child.pid).reverse()) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {}
  }
  await new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once('exit', r)));
  fs.rmSync(home, { recursive: true, force: true });
  return { ms, pss, frame };
}

// The value below which the fraction `q` of the figures lie (linear between two of them).
const quantile = (xs, q) => {
  const s = xs.filter((x) => x !== null && !Number.isNaN(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const at = (s.length - 1) * q;
  const low = Math.floor(at);
  return s[low] + (s[Math.min(low + 1, s.length - 1)] - s[low]) * (at - low);
};
const median = (xs) => quantile(xs, 0.5);

const shuffled = (xs) => {
  const out = [...xs];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
};

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');
const loadBefore = load();
const names = Object.keys(programs);
const results = Object.fromEntries(names.map((k) => [k, { ms: [], pss: [], frame: [] }]));
// One warm-up of each, not counted, so both start with the same file cache.
for (const bin of Object.values(programs)) await once(bin);
for (let i = 0; i < runs; i++) {
  for (const name of shuffled(names)) {
    const r = await once(programs[name]);
    results[name].ms.push(r.ms);
    results[name].pss.push(r.pss);
    results[name].frame.push(r.frame);
  }
}
for (const res of held) res.destroy();
server.close();

const [ours, base, sandboxed, other] = names;
// A figure as its median and, in brackets, its quartiles.
const spread = (xs, scale = 1, digits = 0) =>
  `${(median(xs) / scale).toFixed(digits).padStart(6)} [${(quantile(xs, 0.25) / scale).toFixed(digits)}-${(quantile(xs, 0.75) / scale).toFixed(digits)}]`;
const row = (name) =>
  `${name.padEnd(16)} first frame ${spread(results[name].frame)} ms   start ${spread(results[name].ms)} ms   PSS ${spread(results[name].pss, 1024, 1)} MiB`;
// Each round's own ratio of a program to another (the minimal window unless said), then their
// median and quartiles.
const ratios = (key, name, to = base) =>
  results[name][key].map((x, i) => (x === null || results[to][key][i] === null ? null : x / results[to][key][i]));
const ratio = (key, name, to) => `${spread(ratios(key, name, to), 1, 2)}x`;
const ratioRow = (label, name, to) =>
  console.log(
    `${label.padEnd(16)} first frame ${ratio('frame', name, to)}   start ${ratio('ms', name, to)}   PSS ${ratio('pss', name, to)}`,
  );
// What the figures rest on first: the rounds and the machine's load.
console.log(`rounds: ${runs}, each running every program in a shuffled order`);
console.log(`machine: ${os.cpus().length} processors; load (1, 5, 15 min) before ${loadBefore}, after ${load()}`);
// Each program's own medians.
for (const name of names) console.log(row(name));
// Every program's ratios to the minimal window: the program's, the sandbox's alone and, when
// given, the earlier build's; then the program's to the sandboxed window, the floor of a program
// whose pages run confined.
ratioRow('ratio', ours);
ratioRow("sandbox's ratio", sandboxed);
if (other) ratioRow("earlier's ratio", other);
ratioRow('to the sandboxed', ours, sandboxed);
