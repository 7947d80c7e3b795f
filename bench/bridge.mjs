// The bridge under load, against the bare ways a minimal WebKitGTK window talks to its page, run
// side by side under the same conditions. Prints figures, baselines and ratios; asserts nothing.
//
//   bench/run.sh BUILD_DIR RUNS bridge
//
// Flood: an agent prints N lines of 200 bytes as fast as it can; lines/s counts from the page's
//   first event to its last, and the UI and web processes' peak memory is sampled meanwhile.
//   Baselines: one evaluation per line, 100 lines per evaluation, one JSON array per turn.
// Keys: during a flood of the program, a key every 100 ms; the delay from sending it to the
//   page's keydown.
// Round trip: getBinding from the page and back, one at a time, with a bindings file of 31
//   projects; the baseline answers a bare message handler's message with one evaluation. A
//   second baseline does the same after reading that file on a worker thread: the least any
//   window pays for keeping the disk off its UI thread.
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { descendants, homeEnv, pssOf, windowOf } from './processes.mjs';

const build = path.resolve(process.argv[2] || 'build');
const runs = Number(process.argv[3] || 3);
const PROGRAM = path.join(build, 'src', 'zanfo-desktop');
const BASELINE = path.join(build, 'bench', 'bridge-window');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zanfo-bench-bridge-'));

function linesFile(n) {
  const file = path.join(work, `lines-${n}.jsonl`);
  if (fs.existsSync(file)) return file;
  const out = fs.openSync(file, 'w');
  let chunk = '';
  for (let i = 0; i < n; i++) {
    const head = `{"type":"text","n":${i},"text":"`;
    chunk += head + 'x'.repeat(200 - head.length - 3) + '"}\n';
    if (chunk.length > 1 << 20) {
      fs.writeSync(out, chunk);
      chunk = '';
    }
  }
  fs.writeSync(out, chunk);
  fs.closeSync(out);
  return file;
}

// The page side of both: counts events, reports keys, and runs the round trips it is told to.
const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body>
<textarea id="t" autofocus></textarea><script>
const report = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(body) });
const params = new URLSearchParams(location.search);
let count = 0, first = 0, expected = Number(params.get('lines')) || Infinity;
function one() {
  if (count === 0) first = performance.now();
  count += 1;
  if (count === expected) report({ kind: 'flood', lines: count, ms: performance.now() - first });
}
window.__emit = one;
window.__emitAll = (text) => { for (const _ of JSON.parse(text)) one(); };
const answers = [];
window.__answer = () => answers.shift()();
document.addEventListener('keydown', (e) => report({ kind: 'key', at: Date.now() }), true);
// The page's clock is coarse (about 1 ms), so each figure is the mean of a group of 100.
async function roundTrips(n, ask) {
  const times = [];
  for (let i = 0; i < n; i += 100) {
    const t = performance.now();
    for (let j = 0; j < 100; j++) await ask();
    times.push((performance.now() - t) / 100);
  }
  report({ kind: 'rt', times });
}
async function main() {
  const base = params.get('mode');
  if (!base) {
    while (!window.__zanfoCode) await new Promise((r) => setTimeout(r, 20));
    window.__zanfoCode.onEvent((e) => { if (e.type !== 'exited') one(); });
  }
  report({ kind: 'ready' });
  for (;;) {
    const c = await (await fetch('/command', { cache: 'no-store' })).json().catch(() => null);
    if (c && c.kind === 'flood') {
      count = 0; expected = c.lines;
      window.__zanfoCode.spawn({ projectDir: c.dir });
    } else if (c && c.kind === 'rt') {
      const ask = base
        ? () => new Promise((r) => { answers.push(r); window.webkit.messageHandlers.bench.postMessage('{"action":"getBinding"}'); })
        : () => window.__zanfoCode.getBinding('bench');
      await roundTrips(c.n, ask);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}
main();
</script></body></html>`;

let reports = [];
let commands = [];
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/api/v1/health') return res.end('{"ok":true}');
  if (url.pathname === '/report') {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      reports.push({ ...JSON.parse(body), received: Date.now() });
      res.end();
    });
    return;
  }
  if (url.pathname === '/command') return res.end(JSON.stringify(commands.shift() || null));
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(PAGE);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const bin = path.join(work, 'bin');
fs.mkdirSync(bin);
fs.writeFileSync(path.join(bin, 'tarn'), '#!/bin/sh\nexec cat "$ZANFO_BENCH_LINES"\n', { mode: 0o755 });

function memory(root) {
  let web = 0;
  for (const p of descendants(root)) {
    let cmd = '';
    try {
      cmd = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8');
    } catch {}
    if (cmd.includes('WebKitWebProcess')) web += pssOf(p);
  }
  return { ui: pssOf(root), web };
}

const waitFor = async (probe, ms) => {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = probe();
    if (v) return v;
    await sleep(20);
  }
  return null;
};

async function start(binary, args, extraEnv = {}) {
  const home = fs.mkdtempSync(path.join(work, 'home-'));
  reports = [];
  commands = [];
  const startedAt = Date.now();
  const child = spawn(binary, args, {
    env: homeEnv(home, { ZANFO_SERVICE_ORIGIN: origin, ...extraEnv }),
    stdio: 'ignore',
  });
  const ready = await waitFor(() => reports.find((r) => r.kind === 'ready'), 30000);
  if (!ready) throw new Error(`${binary} did not load the page`);
  // The program turns spell checking on 1.5 s after start-up (tens of MiB of dictionaries):
  // measuring from 2.5 s on, every run sees the same steady state, whatever its length.
  await sleep(Math.max(0, 2500 - (Date.now() - startedAt)));
  return {
    child,
    home,
    async stop() {
      for (const p of descendants(child.pid).reverse()) {
        try {
          process.kill(p, 'SIGKILL');
        } catch {}
      }
      await sleep(300);
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// One flood: lines/s, peak memory, and (with keys) the delay of each key sent meanwhile.
async function flood(kind, lines, { keys = false } = {}) {
  const file = linesFile(lines);
  const app =
    kind === 'program'
      ? await start(PROGRAM, [], { PATH: `${bin}:${process.env.PATH}`, ZANFO_BENCH_LINES: file })
      : null;
  let base = null;
  if (kind !== 'program') {
    base = await start(BASELINE, [`${origin}/?mode=${kind}&lines=${lines}`, kind, file]);
  } else {
    commands.push({ kind: 'flood', lines, dir: app.home });
  }
  const running = app || base;
  const peak = { ui: 0, web: 0 };
  const sent = [];
  let wid = keys ? windowOf(running.child.pid) : null;
  if (wid) execFileSync('xdotool', ['windowfocus', '--sync', wid]);
  let done = null;
  const end = Date.now() + 240000;
  let nextKey = Date.now() + 100;
  while (!done && Date.now() < end) {
    const m = memory(running.child.pid);
    peak.ui = Math.max(peak.ui, m.ui);
    peak.web = Math.max(peak.web, m.web);
    if (process.env.BENCH_TIMELINE) console.log(`${kind} ui ${(m.ui / 1024).toFixed(0)} web ${(m.web / 1024).toFixed(0)} events ${reports.length}`);
    if (wid && Date.now() >= nextKey) {
      sent.push(Date.now());
      execFileSync('xdotool', ['key', 'a']);
      nextKey = Date.now() + 100;
    }
    await sleep(50);
    done = reports.find((r) => r.kind === 'flood');
  }
  await sleep(500);
  const keyReports = reports.filter((r) => r.kind === 'key').map((r) => r.at);
  const delays = sent.slice(0, keyReports.length).map((t, i) => keyReports[i] - t);
  // What stays once the flood is over and the page has been idle for a while: growth with the
  // number of lines here, unlike in the peak, would be memory kept per line.
  await sleep(4000);
  const settled = memory(running.child.pid);
  await running.stop();
  return {
    perSecond: done ? (done.lines - 1) / (done.ms / 1000) : NaN,
    ui: peak.ui / 1024,
    web: peak.web / 1024,
    settledUi: settled.ui / 1024,
    settledWeb: settled.web / 1024,
    keys: { sent: sent.length, arrived: keyReports.length, delays },
  };
}

// What getBinding reads: a bindings file of a user with a few dozen projects.
const bindingsFile = (() => {
  const file = path.join(work, 'bindings.json');
  const bindings = {};
  for (let i = 0; i < 30; i++) bindings[`projeto-${i}`] = `/home/usuario/projetos/projeto-${i}`;
  bindings.bench = '/home/usuario/projetos/bench';
  fs.writeFileSync(file, JSON.stringify(bindings, null, 2));
  return file;
})();

async function roundTrip(kind, n = 10000) {
  const running =
    kind === 'program'
      ? await start(PROGRAM, [])
      : await start(BASELINE, [`${origin}/?mode=echo`, kind, bindingsFile]);
  if (kind === 'program') {
    const dir = path.join(running.home, 'data', 'cloud.marvet.zanfo');
    fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(bindingsFile, path.join(dir, 'modo-code-bindings.json'));
  }
  commands.push({ kind: 'rt', n });
  const r = await waitFor(() => reports.find((x) => x.kind === 'rt'), 120000);
  await running.stop();
  return r ? r.times : [];
}

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const f0 = (x) => (Number.isFinite(x) ? x.toFixed(0) : 'n/a');
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : 'n/a');
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : 'n/a');

// The program, the bare handler and the bare handler reading the bindings file on a worker
// (what keeping the disk off the UI thread costs at least), alternating.
async function roundTrips(n) {
  const rt = { program: [], echo: [], 'echo-file': [] };
  for (let i = 0; i < n; i++) {
    for (const kind of Object.keys(rt)) rt[kind].push(...(await roundTrip(kind)));
  }
  return rt;
}

// BENCH_TIMELINE=1 prints the memory samples of every flood as they are taken; with
// BENCH_ONLY=LINES only one flood of the program is run, for looking at that timeline.
// BENCH_ONLY=rt runs only the round trips.
if (process.env.BENCH_ONLY === 'rt') {
  const rt = await roundTrips(runs);
  const us = (xs, p) => (pct(xs, p) * 1000).toFixed(0);
  console.log(`round trip p50 ${us(rt.program, 50)} us vs ${us(rt.echo, 50)} us: ${f2(pct(rt.program, 50) / pct(rt.echo, 50))}x; p99 ${us(rt.program, 99)} us vs ${us(rt.echo, 99)} us`);
  console.log(`bare handler reading the file on a worker: p50 ${us(rt['echo-file'], 50)} us (${f2(pct(rt['echo-file'], 50) / pct(rt.echo, 50))}x); the program to it: ${f2(pct(rt.program, 50) / pct(rt['echo-file'], 50))}x`);
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(0);
}
if (process.env.BENCH_ONLY) {
  const r = await flood('program', Number(process.env.BENCH_ONLY));
  console.log(`${f0(r.perSecond)} lines/s   peak UI ${f1(r.ui)} MiB   peak web ${f1(r.web)} MiB   settled UI ${f1(r.settledUi)} MiB   settled web ${f1(r.settledWeb)} MiB`);
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(0);
}
console.log(`runs: ${runs} each, alternating; medians`);
for (const lines of [200000, 1000000]) {
  const kinds = lines === 200000 ? ['program', 'line', 'batch', 'array'] : ['program', 'array'];
  const res = Object.fromEntries(kinds.map((k) => [k, []]));
  for (let i = 0; i < runs; i++) for (const k of kinds) res[k].push(await flood(k, lines));
  console.log(`\nflood of ${lines} lines of 200 B`);
  for (const k of kinds) {
    const label = k === 'program' ? 'zanfo-desktop' : `minimal window, ${k}`;
    console.log(
      `${label.padEnd(26)} ${f0(median(res[k].map((r) => r.perSecond))).padStart(8)} lines/s   peak UI ${f1(median(res[k].map((r) => r.ui))).padStart(7)} MiB   peak web ${f1(median(res[k].map((r) => r.web))).padStart(7)} MiB`,
    );
  }
  for (const k of kinds.slice(1)) {
    console.log(
      `ratio to ${k.padEnd(17)} ${f2(median(res.program.map((r) => r.perSecond)) / median(res[k].map((r) => r.perSecond)))}x lines/s`,
    );
  }
}

const keyRuns = [];
for (let i = 0; i < runs; i++) keyRuns.push(await flood('program', 1000000, { keys: true }));
const delays = keyRuns.flatMap((r) => r.keys.delays);
console.log(
  `\nkeys during a flood of 1000000 lines: ${keyRuns.reduce((a, r) => a + r.keys.arrived, 0)} of ${keyRuns.reduce((a, r) => a + r.keys.sent, 0)} arrived; delay p50 ${f1(pct(delays, 50))} ms, p95 ${f1(pct(delays, 95))} ms, max ${f1(Math.max(...delays))} ms`,
);
{
  const idle = await start(PROGRAM, []);
  const wid = windowOf(idle.child.pid);
  execFileSync('xdotool', ['windowfocus', '--sync', wid]);
  const sent = [];
  for (let i = 0; i < 20; i++) {
    sent.push(Date.now());
    execFileSync('xdotool', ['key', 'a']);
    await sleep(100);
  }
  await sleep(500);
  const at = reports.filter((r) => r.kind === 'key').map((r) => r.at);
  const idleDelays = sent.slice(0, at.length).map((t, i) => at[i] - t);
  await idle.stop();
  console.log(`keys with no flood (baseline): ${at.length} of 20 arrived; delay p50 ${f1(pct(idleDelays, 50))} ms`);
}

const rt = await roundTrips(runs);
console.log('\nround trip, page -> native -> page');
console.log(`zanfo-desktop getBinding      p50 ${(pct(rt.program, 50) * 1000).toFixed(0)} us   p99 ${(pct(rt.program, 99) * 1000).toFixed(0)} us`);
console.log(`minimal window, bare handler  p50 ${(pct(rt.echo, 50) * 1000).toFixed(0)} us   p99 ${(pct(rt.echo, 99) * 1000).toFixed(0)} us`);
console.log(`ratio                         p50 ${f2(pct(rt.program, 50) / pct(rt.echo, 50))}x   p99 ${f2(pct(rt.program, 99) / pct(rt.echo, 99))}x`);
console.log('the same handler, reading the bindings file on a worker first:');
console.log(`minimal window, worker        p50 ${(pct(rt['echo-file'], 50) * 1000).toFixed(0)} us   p99 ${(pct(rt['echo-file'], 99) * 1000).toFixed(0)} us`);
console.log(`ratio to it                   p50 ${f2(pct(rt.program, 50) / pct(rt['echo-file'], 50))}x   p99 ${f2(pct(rt.program, 99) / pct(rt['echo-file'], 99))}x`);

server.close();
fs.rmSync(work, { recursive: true, force: true });
