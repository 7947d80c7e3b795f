// Shared fixture of the splash tests: a fresh build of the splash, a loopback server that serves
// it with the security policy the program sends, the stand-in service as the probe target, and
// helpers to drive the page under a controlled clock.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { startStandIn } from '../../../dev/stand-in.mjs';
import { REPO, sleep, waitFor } from '../../lib/wait.mjs';
import { launchBrowser, serve } from '../lib/browser.mjs';

export { REPO, sleep, waitFor };
const FRONTEND = path.join(REPO, 'frontend');
const VITE = path.join(FRONTEND, 'node_modules/vite/bin/vite.js');

export const CONNECTING_TEXT = 'Conectando ao Zanfo…';
export const OFFLINE_TEXT = 'Sem conexão com o servidor — reconectando…';
export const HEALTH = '/api/v1/health';

// Builds the splash into a temporary folder, as the native build does. `env` may set
// ZANFO_SERVICE_ORIGIN_DEFAULT.
export async function buildSplash(env = {}) {
  await fs.access(VITE).catch(() => {
    throw new Error('frontend/node_modules is missing: run scripts/setup.sh');
  });
  const outDir = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-splash-'));
  try {
    await promisify(execFile)(
      process.execPath,
      [VITE, 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'],
      { cwd: FRONTEND, env: { ...process.env, ...env } },
    );
  } catch (error) {
    await fs.rm(outDir, { recursive: true, force: true });
    throw error;
  }
  return { dir: outDir, remove: () => fs.rm(outDir, { recursive: true, force: true }) };
}

export async function scriptHash(dist) {
  const [js] = (await fs.readdir(path.join(dist, 'assets'))).filter((f) => f.endsWith('.js'));
  const bytes = await fs.readFile(path.join(dist, 'assets', js));
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

// The local origin's policy with the splash script's hash; `connect` is the service origin that
// "connect-src" admits.
export async function policyFor(dist, connect) {
  const connectSources = ["'self'", connect].filter(Boolean).join(' ');
  return [
    "default-src 'self'",
    `connect-src ${connectSources}`,
    "img-src 'self' data:",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    `script-src 'self' ${await scriptHash(dist)}`,
  ].join('; ');
}

// Serves the built splash on loopback; the start page goes out with `policy`.
export async function serveSplash(dist, policy) {
  const page = async (req, res) => {
    const body = await fs.readFile(path.join(dist, 'index.html'));
    res.writeHead(200, { 'content-type': 'text/html', 'content-security-policy': policy });
    res.end(body);
  };
  return serve(dist, { '/': page, '/index.html': page });
}

// Everything a suite needs: the stand-in service, a fresh splash build served with its policy,
// and a browser. `buildEnv(standIn)` adds build-time settings; `connect(standIn)` names the
// origin the policy admits (null: none). close() tears it all down.
export async function setUpSplash({ buildEnv = () => ({}), connect = (s) => s.origin } = {}) {
  const env = { close: async () => {} };
  env.standIn = await startStandIn();
  env.build = await buildSplash(buildEnv(env.standIn));
  env.splash = await serveSplash(env.build.dir, await policyFor(env.build.dir, connect(env.standIn)));
  env.browser = await launchBrowser();
  env.close = async () => {
    await env.browser?.close();
    await env.splash?.close();
    await env.build?.remove();
    await env.standIn?.close();
  };
  return env;
}

// A new page on the splash with a paused clock, so that the probe's time-out and the retry delay
// pass only when a test says so (`clock: false` keeps the real one, and the real performance
// timeline with it). `serviceOrigin` is what the shell would tell the page.
export async function openSplash(browser, splashOrigin, { serviceOrigin, query = '', reducedMotion, viewport, clock = true } = {}) {
  const context = await browser.newContext({
    viewport: viewport ?? { width: 1280, height: 800 },
    reducedMotion: reducedMotion ?? 'no-preference',
  });
  const page = await context.newPage();
  if (serviceOrigin !== undefined) {
    await page.addInitScript((origin) => {
      window.__zanfoServiceOrigin = origin;
    }, serviceOrigin);
  }
  if (clock) {
    const start = new Date('2025-03-01T12:00:00Z');
    await page.clock.install({ time: start });
    await page.clock.pauseAt(new Date(start.getTime() + 1000));
  }
  const inflight = trackRequests(page);
  await page.goto(`${splashOrigin}/index.html${query}`);
  return { context, page, inflight };
}

function trackRequests(page) {
  const open = new Set();
  page.on('request', (r) => open.add(r));
  page.on('requestfinished', (r) => open.delete(r));
  page.on('requestfailed', (r) => open.delete(r));
  return open;
}

// Waits until no request of the page is open (but `kept`, a slow probe still under way) and the
// page has handled the outcome.
export async function requestsSettled(session, { kept = 0 } = {}) {
  await waitFor(() => session.inflight.size === kept, { what: 'open requests to end' });
  await sleep(150);
}

export function splashState(page) {
  return page.evaluate(() => ({
    state: document.getElementById('bootstrap').dataset.state,
    status: document.getElementById('status').textContent,
    actions: getComputedStyle(document.querySelector('.actions')).display,
  }));
}

export async function waitForState(page, state) {
  await waitFor(async () => (await splashState(page)).state === state, { what: `state ${state}` });
}

export async function waitForHandOver(page, serviceOrigin) {
  await waitFor(() => page.url() === `${serviceOrigin}/`, { what: `hand-over to ${serviceOrigin}/` });
  await page.waitForLoadState('domcontentloaded');
}

export function healthProbes(standIn) {
  return standIn.requests().filter((r) => r.path === HEALTH).length;
}
