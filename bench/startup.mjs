// Start-up and memory of the program against a minimal WebKitGTK window showing the same start
// page, run side by side (alternating) under the same conditions. Prints medians and ratios.
//
//   bench/run.sh [BUILD_DIR] [RUNS]
//
// "Start" is the time from exec to the start page's first request to the service (the probe,
// sent as the page's script starts): the page has loaded and run. The service never answers,
// so both stay on the start page. "First frame" is the time from exec to the window on the
// screen showing anything but the display's black root: mapped and painted, whether by the
// program or by the display from the window's background colour. "Memory" is the proportional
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
const runs = Number(process.argv[3] || 7);
const programs = {
  'zanfo-desktop': path.join(build, 'src', 'zanfo-desktop'),
  'minimal window': path.join(build, 'bench', 'minimal-window'),
};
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

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const results = Object.fromEntries(Object.keys(programs).map((k) => [k, { ms: [], pss: [], frame: [] }]));
// One warm-up of each, not counted, so both start with the same file cache.
for (const bin of Object.values(programs)) await once(bin);
for (let i = 0; i < runs; i++) {
  for (const [name, bin] of Object.entries(programs)) {
    const r = await once(bin);
    results[name].ms.push(r.ms);
    results[name].pss.push(r.pss);
    results[name].frame.push(r.frame);
  }
}
for (const res of held) res.destroy();
server.close();

const [ours, base] = Object.keys(programs);
const row = (name) =>
  `${name.padEnd(16)} first frame ${median(results[name].frame).toFixed(0).padStart(6)} ms   start ${median(results[name].ms).toFixed(0).padStart(6)} ms   PSS ${(median(results[name].pss) / 1024).toFixed(1).padStart(7)} MiB`;
const ratio = (key) => (median(results[ours][key]) / median(results[base][key])).toFixed(2);
console.log(`runs: ${runs} each, alternating`);
console.log(row(ours));
console.log(row(base));
console.log(
  `ratio            first frame ${ratio('frame').padStart(5)}x     start ${ratio('ms').padStart(5)}x     PSS ${ratio('pss').padStart(5)}x`,
);
