// The front end's development server: a development build (ZANFO_DEV_SERVER=ON, its build
// folder in ZANFO_DEV_BUILD_DIR) opens its windows on the Vite server at http://localhost:1420/
// with live reload, and lets that origin's pages use the bridge; the release build contains
// no trace of the address and gives that origin no bridge.
import { before, after } from 'node:test';
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { startStandIn } from '../../dev/stand-in.mjs';
import {
  BINARY,
  makeHome,
  startApp,
  waitFor,
  waitForWindow,
  openServicePage,
  pageDriver,
  screenshot,
  meanColour,
  SPLASH_MIDDLE,
  startWithHome,
} from './lib/harness.mjs';

const FRONTEND = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../frontend');
const DEV_ORIGIN = 'http://localhost:1420';
const DEV_BUILD = process.env.ZANFO_DEV_BUILD_DIR;
const DEV_BINARY = DEV_BUILD && path.join(DEV_BUILD, 'src', 'zanfo-desktop');

// A page of the development server that asks the bridge for a binding and reports whether it
// found the bridge and whether an answer came.
const PROBE = `<!doctype html><title>probe</title><script>
  const report = (answer) => fetch('/__report', { method: 'POST', body: JSON.stringify(answer) });
  const start = Date.now();
  const ask = () => {
    if (!window.__zanfoCode) {
      return Date.now() - start > 3000 ? report({ result: 'no bridge' }) : setTimeout(ask, 50);
    }
    const timeout = new Promise((resolve) => setTimeout(() => resolve('no answer'), 3000));
    Promise.race([window.__zanfoCode.getBinding('probe').then(() => 'answered', () => 'refused'), timeout])
      .then((result) => report({ result }));
  };
  ask();
</script>`;

let service;
let vite;
const requests = [];
const reports = [];
const hmrClients = [];

before(async () => {
  service = await startStandIn();
  const { createServer } = await import(pathToFileURL(path.join(FRONTEND, 'node_modules/vite/dist/node/index.js')));
  vite = await createServer({
    root: FRONTEND,
    configFile: path.join(FRONTEND, 'vite.config.js'),
    logLevel: 'silent',
    plugins: [{
      name: 'zanfo-test-recorder',
      configureServer(server) {
        server.middlewares.use((req, res, next) => {
          requests.push(req.url);
          if (req.url === '/__probe.html') {
            res.setHeader('content-type', 'text/html');
            return res.end(PROBE);
          }
          if (req.url === '/__report' && req.method === 'POST') {
            let body = '';
            req.on('data', (d) => (body += d));
            return req.on('end', () => {
              reports.push(JSON.parse(body));
              res.end('{}');
            });
          }
          return next();
        });
        server.ws.on('connection', (socket) => hmrClients.push(socket));
      },
    }],
  });
  // The port the program knows: a busy port fails here rather than serving elsewhere.
  await vite.listen();
});
after(async () => {
  await vite?.close();
  await service?.close();
});

const strings = (file) => fs.readFileSync(file).toString('latin1');

test('the release build carries no trace of the development server', () => {
  assert.ok(!strings(BINARY).includes('localhost:1420'), BINARY);
  assert.ok(!/:1420\b/.test(strings(BINARY)));
});

const skipDev = DEV_BINARY ? false : 'no development build (ZANFO_DEV_BUILD_DIR)';
const pageLoads = () => requests.filter((u) => u === '/' || u === '/index.html').length;

// Starts the development build with a fresh home and waits for its window.
async function startDevApp(t) {
  const { home, app } = await startWithHome(t, service.origin, {}, { command: [DEV_BINARY] });
  await waitForWindow(app);
  return app;
}

// Sends the window on the service's page to the probe page and returns its report.
async function probeFromServicePage() {
  reports.length = 0;
  service.queueCommand({ action: 'navigate', url: `${DEV_ORIGIN}/__probe.html` });
  const [answer] = await waitFor(() => (reports.length ? reports : null), { what: 'the probe', timeout: 20000 });
  return answer;
}

test('a development build opens the splash from the development server, with live reload', { skip: skipDev }, async (t) => {
  assert.ok(strings(DEV_BINARY).includes(DEV_ORIGIN));
  service.reset();
  // A slow service keeps the splash on screen.
  service.setMode('slow', { ms: 60000 });
  requests.length = 0;
  await startDevApp(t);
  // The page, Vite's client and the splash's module come from the development server...
  await waitFor(() => requests.includes('/@vite/client') && requests.some((u) => u.startsWith('/src/')), {
    what: 'the splash from the development server',
  });
  assert.ok(pageLoads() > 0, String(requests));
  // ...and the page holds the live-reload channel: a reload from the server reloads it.
  await waitFor(() => hmrClients.length > 0, { what: 'the live-reload connection' });
  // The style sheet arrives as a module of the development server; then the splash is dressed.
  await waitFor(() => requests.some((u) => u.startsWith('/src/style.css')), { what: 'the style sheet' });
  await new Promise((r) => setTimeout(r, 1500));
  const mean = await meanColour(await screenshot('dev-server-splash.png'), SPLASH_MIDDLE);
  assert.ok(mean.every((channel) => channel < 48), `the splash's dark page, got ${mean}`);
  const loads = pageLoads();
  vite.ws.send({ type: 'full-reload' });
  await waitFor(() => pageLoads() > loads, { what: 'the reload' });
  // The splash still probes the service it was given.
  assert.ok(service.requests().some((r) => r.path === '/api/v1/health'));
});

test("a development build's bridge answers the development server's pages", { skip: skipDev }, async (t) => {
  service.reset();
  await startDevApp(t);
  await pageDriver(service).waitForBridge('/');
  assert.deepEqual(await probeFromServicePage(), { result: 'answered' });
});

test('in the release build the same origin gets no bridge', async (t) => {
  service.reset();
  await openServicePage(t, service);
  // The relay is not injected there, so the page finds no channel at all.
  assert.deepEqual(await probeFromServicePage(), { result: 'no bridge' });
});
