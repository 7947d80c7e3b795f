// The web process of the real program: it runs confined in its sandbox, and top-level
// navigations to foreign hosts are decided in it before any request leaves the machine.
import { before, after } from 'node:test';
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startStandIn } from '../../dev/stand-in.mjs';
import { descendsFrom, waitFor, openServicePage, geometry, processTable, xdotool } from './lib/harness.mjs';

// A foreign host that records every request it receives; its pages are plain.
async function listen(host, handler) {
  const server = http.createServer(handler);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, resolve);
  });
  return server;
}

let service;
let foreign;
let foreignOrigin;
let internal;
let internalOrigin;
const foreignLog = [];

before(async () => {
  service = await startStandIn();
  foreign = await listen('127.0.0.3', (req, res) => {
    foreignLog.push({ method: req.method, path: req.url, dest: req.headers['sec-fetch-dest'] ?? null });
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end('<p>fora</p>');
  });
  foreignOrigin = `http://127.0.0.3:${foreign.address().port}`;
  // Internal pages ("localhost" is an internal host) that lead to the foreign host: a redirect,
  // a form that posts itself, a frame and a link that covers the whole page.
  internal = await listen('127.0.0.1', (req, res) => {
    if (req.url === '/redirect') {
      res.writeHead(302, { location: `${foreignOrigin}/redirected` }).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(`<!doctype html>
<style>body{margin:0} a{display:block;width:100vw;height:100vh}</style>
<iframe src="${foreignOrigin}/frame" width="200" height="50"></iframe>
<form method="post" action="${foreignOrigin}/post"><input name="segredo" value="s3"></form>
<a id="all" href="${foreignOrigin}/click">fora</a>
<script>addEventListener('load', () => setTimeout(() => document.forms[0].submit(), 200))</script>`);
  });
  internalOrigin = `http://localhost:${internal.address().port}`;
});
after(async () => {
  await service.close();
  for (const s of [foreign, internal]) {
    s.closeAllConnections();
    await new Promise((resolve) => s.close(resolve));
  }
});

test('top-level navigations to a foreign host send nothing there and are handed over once', async (t) => {
  service.reset();
  const { home, wid, page } = await openServicePage(t, service);
  const expectOpened = (address) =>
    waitFor(async () => (await home.opened()).includes(address), { what: `system handler to get ${address}` });

  // A script's navigation and a redirect of an internal address: the service page stays.
  await page.run({ action: 'navigate', url: `${foreignOrigin}/loc` });
  await expectOpened(`${foreignOrigin}/loc`);
  await page.run({ action: "navigate", url: `${internalOrigin}/redirect` });
  await expectOpened(`${foreignOrigin}/redirected`);
  assert.equal((await page.run({ action: 'inspect' })).href, `${service.origin}/`);

  // An internal page whose form posts itself to the foreign host, with a foreign frame that
  // loads in place, then the user's click on a link to the foreign host.
  await page.run({ action: 'navigate', url: `${internalOrigin}/form` });
  await expectOpened(`${foreignOrigin}/post`);
  await waitFor(() => foreignLog.some((r) => r.path === '/frame'), { what: 'the foreign frame' });
  const g = await geometry(wid);
  await xdotool('mousemove', g.x + Math.round(g.width / 2), g.y + Math.round(g.height / 2));
  await xdotool('click', 1);
  await expectOpened(`${foreignOrigin}/click`);

  await sleep(1000);
  const opened = await home.opened();
  for (const p of ['/loc', '/redirected', '/post', '/click']) {
    assert.equal(opened.filter((a) => a === `${foreignOrigin}${p}`).length, 1, `${p} handed over once`);
  }
  // The frame is the only thing the window asked the foreign host for.
  assert.deepEqual(
    foreignLog.filter((r) => r.path !== '/frame'),
    [],
    `the foreign host got ${JSON.stringify(foreignLog)}`,
  );
});

function descendants(table, root) {
  const found = [];
  for (const [pid, p] of table) {
    if (descendsFrom(table, pid, root)) found.push({ pid, ...p, parent: table.get(p.ppid)?.comm });
  }
  return found;
}

test('the web process runs in the sandbox and cannot see the user\'s files', async (t) => {
  service.reset();
  const { home, app } = await openServicePage(t, service);
  const marker = path.join(home.root, 'marcador');
  await fs.writeFile(marker, 'segredo');
  const web = await waitFor(async () => {
    const all = descendants(await processTable(), app.child.pid);
    return all.find((p) => p.comm.startsWith('WebKitWebProces'));
  }, { what: 'the web process' });
  assert.equal(web.parent, 'bwrap', 'started by bubblewrap');
  const ns = (pid) => fs.readlink(`/proc/${pid}/ns/mnt`);
  assert.notEqual(await ns(web.pid), await ns(app.child.pid), 'a mount namespace of its own');
  // The home folder, seen from inside the web process's file system view.
  await fs.access(marker);
  await assert.rejects(fs.access(path.join(`/proc/${web.pid}/root`, marker)), { code: 'ENOENT' });
});
