#!/usr/bin/env node
// A local stand-in for the hosted Zanfo service, for development and tests.
//
//   node dev/stand-in.mjs [--port N] [--host 127.0.0.1]
//
// It prints its origin as the first line of standard output and serves until it is stopped.
// Tests in the same process call startStandIn() instead.
//
// Service: "/" (the app page: sidebar with the version element, code-mode panel, links),
// "/outra", "/frame" (frames "/embed" of a second, foreign loopback origin), "/simples" (a page
// that paints no background and sets no colours),
// "/api/v1/health" and "/api/v1/price-alerts?unread=1" (bearer token or session cookie).
//
// Control, for tests in another process; these answer in every mode and are not logged:
//   POST   /__test/mode            {"mode":"up"|"down"|"unauthorized"} | {"mode":"slow","ms":N}
//                                  | {"mode":"status","status":N} | {"mode":"redirect","to":URL}
//                                  (or the same as a query)
//   POST   /__test/alerts          [alert, ...]
//   POST   /__test/version         {"app":"2.4.0"}   (null leaves the version out)
//   POST   /__test/footer-version  {"text":"v2.3.1"} (null leaves the element out)
//   GET    /__test/requests        what the service received; DELETE clears it
//   POST   /__test/report          what a page reports; GET /__test/reports reads them,
//                                  DELETE clears them
//   POST   /__test/commands        {"action":...} queued for the app page, which runs it:
//                                  a bridge method with "args" (with "summary": true only
//                                  counts and the page's send and answer times), or "inspect", "readStorage"
//                                  ("key"), "navigate" ("url"), "click" ("selector"), "hang"
//                                  (an endless loop), "watched" ("call", "args": one bridge call
//                                  timed by the page, with its answer's SHA-256)
//   GET    /__test/state           mode, data, access token and origins
//   POST   /__test/reset           back to the defaults, logs emptied
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const PAGES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pages');
const MAX_BODY = 1024 * 1024;

const DEFAULT_ALERTS = [
  { id: 101, item: { name: 'Escavadeira CAT 320' }, price: 489900, currency: 'BRL', store: 'Leilões Sul' },
  { id: 102, item: { name: 'Trator John Deere 5078E' }, price: '215000.5', store: '' },
];

const STATIC = {
  '/': { file: 'app.html', type: 'text/html; charset=utf-8' },
  '/outra': { file: 'outra.html', type: 'text/html; charset=utf-8' },
  '/frame': { file: 'frame.html', type: 'text/html; charset=utf-8' },
  '/leitura': { file: 'leitura.html', type: 'text/html; charset=utf-8' },
  '/simples': { file: 'simples.html', type: 'text/html; charset=utf-8' },
  '/embed': { file: 'embed.html', type: 'text/html; charset=utf-8' },
  '/static/app.css': { file: 'app.css', type: 'text/css; charset=utf-8' },
  '/static/app.js': { file: 'app.js', type: 'text/javascript; charset=utf-8' },
  '/static/embed.js': { file: 'embed.js', type: 'text/javascript; charset=utf-8' },
};

const MODES = new Set(['up', 'down', 'slow', 'status', 'unauthorized', 'redirect']);

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function normaliseMode(mode, options = {}) {
  const name = typeof mode === 'object' && mode !== null ? mode.mode : mode;
  const extra = typeof mode === 'object' && mode !== null ? mode : options;
  if (!MODES.has(name)) throw new Error(`unknown mode '${name}'`);
  if (name === 'slow') {
    const ms = Number(extra.ms);
    if (!Number.isFinite(ms) || ms < 0) throw new Error('mode slow needs ms >= 0');
    return { mode: name, ms };
  }
  if (name === 'redirect') {
    // The root answers with a redirect to this address (a login on another domain, or a
    // downgrade to plain http); every other path is served as usual.
    let to;
    try {
      to = new URL(String(extra.to)).href;
    } catch {
      throw new Error('mode redirect needs an absolute address in "to"');
    }
    return { mode: name, to };
  }
  if (name === 'status') {
    const status = Number(extra.status);
    if (!Number.isInteger(status) || status < 200 || status > 599) {
      throw new Error('mode status needs a status between 200 and 599');
    }
    return { mode: name, status };
  }
  return { mode: name };
}

function cookieValue(header, name) {
  for (const part of (header || '').split(';')) {
    const [key, ...rest] = part.trim().split('=');
    if (key === name) return rest.join('=');
  }
  return undefined;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function parseJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false, value: text };
  }
}

function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'cache-control': 'no-store',
    ...headers,
  });
  res.end(body);
}

// `tls`, when given, serves https with { key, cert } (PEM) under the name `tls.hostname`, which
// the client must resolve to `host`; the service's root then also sets a persistent login
// cookie, as a service over https would.
export async function startStandIn({ port = 0, host = '127.0.0.1', foreignHost = '127.0.0.2', tls = null } = {}) {
  const accessToken = 'dev-' + randomBytes(12).toString('hex');
  const state = {
    mode: { mode: 'up' },
    alerts: structuredClone(DEFAULT_ALERTS),
    version: '2.4.0',
    footerVersion: 'v2.3.1',
  };
  const requestLog = [];
  const reportLog = [];
  const commandQueue = [];
  let commandCounter = 0;
  const sockets = new Set();
  const timers = new Set();
  let origin = '';
  let foreignOrigin = null;

  function template(file) {
    const text = fs.readFileSync(path.join(PAGES, file), 'utf8');
    const footer =
      state.footerVersion === null
        ? ''
        : `<span class="account-mini__version">${escapeHtml(state.footerVersion)}</span>`;
    return text
      .replaceAll('{{ORIGIN}}', escapeHtml(origin))
      .replaceAll('{{FOREIGN_ORIGIN}}', escapeHtml(foreignOrigin ?? origin))
      .replaceAll('{{ACCESS_TOKEN}}', escapeHtml(accessToken))
      .replaceAll('{{FOOTER_VERSION}}', footer);
  }

  function authorised(req) {
    const auth = req.headers.authorization || '';
    if (auth === `Bearer ${accessToken}`) return true;
    return cookieValue(req.headers.cookie, 'zanfo_session') === accessToken;
  }

  function serveService(req, res, url) {
    const mode = state.mode;
    if (url.pathname.startsWith('/api/')) {
      if (mode.mode === 'status') {
        sendJson(res, mode.status, { error: `status ${mode.status}` }, { 'access-control-allow-origin': '*' });
        return;
      }
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { allow: 'GET, HEAD' }).end();
      return;
    }
    if (url.pathname === '/api/v1/health') {
      const version = state.version === null ? {} : { app: state.version };
      // The about card asks from the local origin too, so anyone may read the answer.
      sendJson(res, 200, { version }, { 'access-control-allow-origin': '*' });
      return;
    }
    if (url.pathname === '/api/v1/price-alerts') {
      if (mode.mode === 'unauthorized' || !authorised(req)) {
        sendJson(res, 401, { error: 'não autenticado' });
        return;
      }
      sendJson(res, 200, { data: state.alerts });
      return;
    }
    const page = STATIC[url.pathname];
    if (!page) {
      res.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
      res.end('Página não encontrada\n');
      return;
    }
    const headers = { 'content-type': page.type, 'cache-control': 'no-store' };
    if (url.pathname === '/') {
      // The session cookie stands for a login; the price alerts accept it like the token.
      headers['set-cookie'] = [`zanfo_session=${accessToken}; Path=/; HttpOnly; SameSite=Lax`];
      if (tls) {
        headers['set-cookie'].push(`zanfo_login=${accessToken}; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=86400`);
      }
    }
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : template(page.file));
  }

  async function serveControl(req, res, url) {
    const route = `${req.method} ${url.pathname}`;
    let body;
    if (req.method === 'POST') {
      try {
        body = parseJson(await readBody(req));
      } catch {
        res.writeHead(413).end();
        return;
      }
    }
    const want = (ok) => {
      if (!ok) sendJson(res, 400, { error: 'bad request' });
      return ok;
    };
    try {
      switch (route) {
        case 'GET /__test/state':
          return sendJson(res, 200, { ...state, accessToken, origin, foreignOrigin });
        case 'POST /__test/mode': {
          const fromQuery = Object.fromEntries(url.searchParams);
          const wanted = body.ok && body.value && typeof body.value === 'object' ? body.value : fromQuery;
          controller.setMode(wanted);
          return sendJson(res, 200, state.mode);
        }
        case 'POST /__test/alerts':
          if (!want(body.ok && Array.isArray(body.value))) return;
          controller.setAlerts(body.value);
          return sendJson(res, 200, { ok: true });
        case 'POST /__test/version':
          if (!want(body.ok && body.value && 'app' in body.value)) return;
          controller.setVersion(body.value.app);
          return sendJson(res, 200, { ok: true });
        case 'POST /__test/footer-version':
          if (!want(body.ok && body.value && 'text' in body.value)) return;
          controller.setFooterVersion(body.value.text);
          return sendJson(res, 200, { ok: true });
        case 'POST /__test/report':
          reportLog.push({ at: Date.now(), from: req.headers.origin ?? null, body: body.value });
          return sendJson(res, 200, { ok: true }, { 'access-control-allow-origin': '*' });
        case 'GET /__test/reports':
          return sendJson(res, 200, reportLog);
        case 'DELETE /__test/reports':
          reportLog.length = 0;
          return sendJson(res, 200, { ok: true });
        case 'GET /__test/requests':
          return sendJson(res, 200, requestLog);
        case 'DELETE /__test/requests':
          requestLog.length = 0;
          return sendJson(res, 200, { ok: true });
        case 'POST /__test/commands':
          if (!want(body.ok && body.value && typeof body.value.action === 'string')) return;
          return sendJson(res, 200, { id: controller.queueCommand(body.value) });
        case 'GET /__test/commands/next': {
          const next = commandQueue.shift();
          if (!next) return res.writeHead(204, { 'cache-control': 'no-store' }).end();
          return sendJson(res, 200, next);
        }
        case 'POST /__test/reset':
          controller.reset();
          return sendJson(res, 200, { ok: true });
        default:
          return sendJson(res, 404, { error: 'no such control endpoint' });
      }
    } catch (error) {
      return sendJson(res, 400, { error: String(error.message || error) });
    }
  }

  function handle(req, res) {
    const url = new URL(req.url, 'http://stand-in.invalid');
    if (url.pathname.startsWith('/__test/')) {
      serveControl(req, res, url);
      return;
    }
    const mode = state.mode;
    requestLog.push({
      at: Date.now(),
      method: req.method,
      host: req.headers.host ?? '',
      path: url.pathname,
      search: url.search,
      headers: { ...req.headers },
      dropped: mode.mode === 'down',
    });
    if (mode.mode === 'down') {
      // Down means nobody answers: the connection fails instead of carrying an error status.
      req.socket.destroy();
      return;
    }
    if (mode.mode === 'redirect' && url.pathname === '/') {
      res.writeHead(302, { location: mode.to, 'cache-control': 'no-store' }).end();
      return;
    }
    if (mode.mode === 'slow') {
      const timer = setTimeout(() => {
        timers.delete(timer);
        if (!res.destroyed && !res.writableEnded) serveService(req, res, url);
      }, mode.ms);
      timers.add(timer);
      res.on('close', () => {
        clearTimeout(timer);
        timers.delete(timer);
      });
      return;
    }
    serveService(req, res, url);
  }

  function track(server) {
    server.on('connection', (socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    });
    return server;
  }

  const main = track(tls ? https.createServer({ key: tls.key, cert: tls.cert }, handle) : http.createServer(handle));
  // Connections whose TLS handshake failed: a client that refused the certificate.
  let refusedHandshakes = 0;
  main.on('tlsClientError', () => {
    refusedHandshakes += 1;
  });
  await new Promise((resolve, reject) => {
    main.once('error', reject);
    main.listen(port, host, resolve);
  });
  const address = main.address();
  const name = tls ? tls.hostname : address.family === 'IPv6' ? `[${address.address}]` : address.address;
  origin = `${tls ? 'https' : 'http'}://${name}:${address.port}`;

  // A second listener on another loopback address gives the pages a foreign origin to frame,
  // without anything leaving the machine.
  let foreign = null;
  if (foreignHost && !tls) {
    const candidate = track(http.createServer(handle));
    try {
      await new Promise((resolve, reject) => {
        candidate.once('error', reject);
        candidate.listen(0, foreignHost, resolve);
      });
      foreign = candidate;
      foreignOrigin = `http://${foreignHost}:${candidate.address().port}`;
    } catch {
      foreign = null;
    }
  }

  const controller = {
    origin,
    foreignOrigin,
    accessToken,
    // 'up', 'down' (connections fail), 'slow' with { ms }, 'status' with { status } (the API
    // answers with that status), 'unauthorized' (the price alerts answer 401).
    setMode(mode, options) {
      state.mode = normaliseMode(mode, options);
      if (state.mode.mode === 'down') {
        // Kept-alive connections would otherwise still carry answers.
        main.closeIdleConnections();
        foreign?.closeIdleConnections();
      }
      return state.mode;
    },
    setAlerts(list) {
      if (!Array.isArray(list)) throw new Error('alerts must be an array');
      state.alerts = structuredClone(list);
    },
    // The version the health endpoint reports; null leaves it out.
    setVersion(version) {
      state.version = version === null ? null : String(version);
    },
    // The text of the sidebar's version element; null leaves the element out.
    setFooterVersion(text) {
      state.footerVersion = text === null ? null : String(text);
    },
    requests: () => structuredClone(requestLog),
    refusedHandshakes: () => refusedHandshakes,
    clearRequests() {
      requestLog.length = 0;
    },
    reports: () => structuredClone(reportLog),
    clearReports() {
      reportLog.length = 0;
    },
    // Queues an action for the app page, which polls for it and reports the outcome.
    queueCommand(command) {
      const id = `c${++commandCounter}`;
      commandQueue.push({ ...structuredClone(command), id });
      return id;
    },
    reset() {
      state.mode = { mode: 'up' };
      state.alerts = structuredClone(DEFAULT_ALERTS);
      state.version = '2.4.0';
      state.footerVersion = 'v2.3.1';
      requestLog.length = 0;
      reportLog.length = 0;
      commandQueue.length = 0;
    },
    async close() {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      const servers = [main, foreign].filter(Boolean);
      await Promise.all(
        servers.map(
          (server) =>
            new Promise((resolve) => {
              server.close(() => resolve());
              server.closeAllConnections();
            }),
        ),
      );
      for (const socket of sockets) socket.destroy();
    },
  };
  return controller;
}

async function runAsProgram() {
  const { values } = parseArgs({
    options: {
      port: { type: 'string', default: '0' },
      host: { type: 'string', default: '127.0.0.1' },
    },
  });
  const port = Number(values.port);
  if (!/^(127\.\d+\.\d+\.\d+|localhost|::1)$/.test(values.host)) {
    console.error(`stand-in: '${values.host}' is not a loopback address`);
    process.exit(2);
  }
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`stand-in: invalid port '${values.port}'`);
    process.exit(2);
  }
  const standIn = await startStandIn({ port, host: values.host });
  process.stdout.write(`${standIn.origin}\n`);
  const stop = async () => {
    await standIn.close();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  runAsProgram().catch((error) => {
    console.error(`stand-in: ${error.message}`);
    process.exit(1);
  });
}
