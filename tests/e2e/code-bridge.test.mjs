// The code bridge in the real program: the stand-in page drives window.__zanfoCode, which
// reaches native code through the isolated-world relay; the agent is the development stand-in
// for tarn, found on PATH; git runs on a real repository; bindings land in the data folder.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  makeHome,
  startApp,
  waitFor,
  waitForWindow,
  pageDriver,
  closeAndExpectExit,
  answerPicker,
  findWindows,
  standInForEveryTest,
  startWithHome,
} from './lib/harness.mjs';

const FAKE_TARN_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dev/fake-tarn');

const service = standInForEveryTest();

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function gitRepo(root) {
  const repo = path.join(root, 'projeto');
  await fs.mkdir(path.join(repo, 'src'), { recursive: true });
  const git = (...args) => execFileSync('git', ['-C', repo, ...args], { stdio: 'pipe' });
  git('init', '-q', '-b', 'main');
  git('config', 'user.email', 'a@b.c');
  git('config', 'user.name', 'Teste');
  await fs.writeFile(path.join(repo, 'src', 'a.txt'), 'a\n');
  git('add', '.');
  git('commit', '-qm', 'primeiro');
  await fs.writeFile(path.join(repo, 'src', 'a.txt'), 'b\n');
  await fs.writeFile(path.join(repo, 'novo.txt'), 'n\n');
  return repo;
}

test('the page drives the agent, git, the listing and the bindings through the bridge', async (t) => {
  service.reset();
  const home = await makeHome();
  const agentLog = path.join(home.root, 'tarn.log');
  const app = startApp(home, service.origin, {
    PATH: `${FAKE_TARN_DIR}:${process.env.PATH}`,
    FAKE_TARN_LOG: agentLog,
  });
  t.after(async () => {
    await app.kill();
    await home.cleanup();
  });
  const wid = await waitForWindow(app);
  const page = pageDriver(service);
  await page.waitForBridge('/');
  const repo = await gitRepo(home.root);

  const bad = await page.run({ action: 'spawn', args: [{ projectDir: path.join(repo, 'nada') }] });
  assert.deepEqual([bad.ok, bad.data], [false, { error: 'pasta do projeto inválida' }]);

  const spawned = await page.run({
    action: 'spawn',
    args: [{ projectDir: repo, apiKey: 'segredo-123', model: 'm1' }],
  });
  assert.deepEqual([spawned.ok, spawned.data], [true, { ok: true }]);
  await waitFor(() => page.events().some((e) => e.type === 'ready'), { what: 'ready event' });
  const log = await fs.readFile(agentLog, 'utf8');
  assert.match(log, /args: \[--json\] \[--tools\] \[local\] \[--model\] \[m1\]\n/);
  assert.match(log, new RegExp(`cwd: ${repo}\n`));
  assert.match(log, /api-key: set/);
  // The key travels only in the agent's environment.
  assert.ok(!log.includes('segredo-123'));
  assert.ok(!app.stderr().includes('segredo-123'));
  assert.match(app.stderr(), /\[tarn\] a line for the error stream/);
  const agentPid = Number(log.match(/pid: (\d+)/)[1]);

  const sent = await page.run({ action: 'send', args: [{ type: 'user', text: 'olá <b>' }] });
  assert.deepEqual(sent.data, { ok: true });
  const echo = await waitFor(() => page.events().find((e) => e.type === 'echo'), {
    what: 'echo event',
  });
  assert.deepEqual(echo.input, { text: 'olá <b>', type: 'user' });

  const status = await page.run({ action: 'gitStatus', args: [repo] });
  assert.deepEqual(status.data, {
    branch: 'main',
    files: [
      { path: 'src/a.txt', status: 'M' },
      { path: 'novo.txt', status: '??' },
    ],
    repo: true,
  });
  const tree = await page.run({ action: 'listTree', args: [repo] });
  assert.deepEqual(
    tree.data.entries.map((e) => [e.name, e.isDir]),
    [['src', true], ['novo.txt', false]],
  );

  await page.run({ action: 'setBinding', args: ['proj-b', repo] });
  await page.run({ action: 'setBinding', args: ['proj-a', '/tmp'] });
  const bound = await page.run({ action: 'getBinding', args: ['proj-b'] });
  assert.deepEqual(bound.data, { path: repo });
  const file = await fs.readFile(path.join(home.dataDir, 'modo-code-bindings.json'), 'utf8');
  assert.equal(file, `{\n  "proj-a": "/tmp",\n  "proj-b": ${JSON.stringify(repo)}\n}`);

  const killed = await page.run({ action: 'kill' });
  assert.deepEqual(killed.data, { ok: true });
  await waitFor(() => page.events().some((e) => e.type === 'exited'), { what: 'exited event' });
  await waitFor(() => !alive(agentPid), { what: 'the agent to be gone' });

  // A new agent, then the window closes: the agent must not outlive it.
  await page.run({ action: 'spawn', args: [{ projectDir: repo }] });
  await waitFor(async () => (await fs.readFile(agentLog, 'utf8')).match(/pid: \d+/g).length === 2, {
    what: 'second agent',
  });
  const second = Number((await fs.readFile(agentLog, 'utf8')).match(/pid: (\d+)\n$/)[1]);
  assert.ok(alive(second));
  await closeAndExpectExit(app, wid);
  assert.ok(!alive(second), 'the agent ended with its window');
});

test('the folder picker answers the chosen folder, and null when cancelled', async (t) => {
  service.reset();
  const { home, app } = await startWithHome(t, service.origin);
  await waitForWindow(app);
  const page = pageDriver(service);
  await page.waitForBridge('/');
  const chosen = path.join(home.root, 'escolhida');
  await fs.mkdir(chosen);

  // Whatever windows the program has before the picker opens are not the picker.
  const seen = new Set(await findWindows('.*', app.child.pid));
  const pickerWindow = () =>
    waitFor(async () => {
      const ids = await findWindows('.*', app.child.pid);
      const fresh = ids.find((w) => !seen.has(w));
      if (fresh) seen.add(fresh);
      return fresh;
    }, { what: 'the folder picker', timeout: 15000 });

  let id = service.queueCommand({ action: 'pickFolder' });
  let dialog = await pickerWindow();
  await answerPicker(dialog, 'escolhida');
  let answer = await waitFor(() => page.reports().find((r) => r.id === id), { what: 'picker answer' });
  assert.deepEqual([answer.ok, answer.data], [true, { path: chosen }]);

  // Cancelled.
  await waitFor(async () => !(await findWindows('.*', app.child.pid)).includes(dialog), {
    what: 'the picker to close',
  });
  for (const w of await findWindows('.*', app.child.pid)) seen.add(w);
  id = service.queueCommand({ action: 'pickFolder' });
  dialog = await pickerWindow();
  await answerPicker(dialog, null);
  answer = await waitFor(() => page.reports().find((r) => r.id === id), { what: 'cancel answer' });
  assert.deepEqual([answer.ok, answer.data], [true, { path: null }]);
});

test('an agent does not outlive a program that was killed', async (t) => {
  service.reset();
  const home = await makeHome();
  const agentLog = path.join(home.root, 'tarn.log');
  const app = startApp(home, service.origin, {
    PATH: `${FAKE_TARN_DIR}:${process.env.PATH}`,
    FAKE_TARN_LOG: agentLog,
  });
  t.after(async () => {
    await app.kill();
    await home.cleanup();
  });
  await waitForWindow(app);
  const page = pageDriver(service);
  await page.waitForBridge('/');
  const spawned = await page.run({ action: 'spawn', args: [{ projectDir: home.root }] });
  assert.equal(spawned.ok, true);
  const pid = Number(
    (await waitFor(async () => (await fs.readFile(agentLog, 'utf8').catch(() => '')).match(/pid: (\d+)/), {
      what: 'the agent',
    }))[1],
  );
  assert.ok(alive(pid));
  app.child.kill('SIGKILL');
  await app.exited;
  await waitFor(() => !alive(pid), { what: 'the agent to end with the program' });
});
