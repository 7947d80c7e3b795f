// Replies and agent events reach only the document they are for: a page of another origin that
// takes the window's place while an agent streams gets none of them, and an answer to a request
// of a document that has gone settles nothing in its successor.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  openServicePage,
  waitFor,
  answerPicker,
  findWindows,
  standInForEveryTest,
} from './lib/harness.mjs';

const service = standInForEveryTest();

// Opens the service page with `script` as the agent on the path, and has the page start it.
async function openWithAgent(t, script) {
  const bin = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-agent-'));
  t.after(() => fs.rm(bin, { recursive: true, force: true }));
  await fs.writeFile(path.join(bin, 'tarn'), script, { mode: 0o755 });
  const opened = await openServicePage(t, service, { PATH: `${bin}:${process.env.PATH}` });
  const spawned = await opened.page.run({ action: 'spawn', args: [{ projectDir: opened.home.root }] });
  assert.equal(spawned.ok, true);
  return opened;
}

// An internal page of another origin (same host, another port: the relay's address patterns
// cannot tell them apart) that lies in wait for the bridge's traffic from the top of its head.
async function startListeningPage() {
  const counts = [];
  const page = `<!doctype html><html><head><meta charset="utf-8"><script>
    window.__seen = { emit: 0, reply: 0, deliver: 0, image: 0 };
    window.__zanfoCode = {
      _emit: function () { window.__seen.emit++; },
      _reply: function () { window.__seen.reply++; },
    };
    document.addEventListener('zanfo-relay-deliver', function () { window.__seen.deliver++; }, true);
    document.addEventListener('zanfo-relay-paste-image', function () { window.__seen.image++; }, true);
    setInterval(function () {
      fetch('/seen', { method: 'POST', body: JSON.stringify(window.__seen) });
    }, 200);
  </script></head><body>outra origem</body></html>`;
  const server = http.createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/seen') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        counts.push(JSON.parse(body));
        res.end();
      });
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(page);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    counts,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

test('agent events never reach a page of another origin that took the window over', async (t) => {
  service.reset();
  const other = await startListeningPage();
  t.after(() => other.close());
  // An agent that streams for as long as it runs.
  const { page } = await openWithAgent(
    t,
    '#!/bin/sh\ni=0\nwhile :; do i=$((i+1)); printf \'{"type":"tick","n":%d,"text":"segredo do agente"}\\n\' "$i"; sleep 0.005; done\n',
  );
  await waitFor(() => page.events().filter((e) => e.type === 'tick').length >= 20, {
    what: 'the agent streaming into the service page',
  });

  service.queueCommand({ action: 'navigate', url: `${other.origin}/` });
  await waitFor(() => other.counts.length >= 10, { what: 'the other page to report' });
  const last = other.counts.at(-1);
  assert.deepEqual(last, { emit: 0, reply: 0, deliver: 0, image: 0 });
});

test('an answer for a document that has gone settles nothing in the next one', async (t) => {
  service.reset();
  const { home, app, page } = await openServicePage(t, service);
  const chosen = path.join(home.root, 'escolhida');
  await fs.mkdir(chosen);
  const seen = new Set(await findWindows('.*', app.child.pid));
  // The picker's window once it has settled (GTK may map a short-lived window first).
  const newWindow = async () => {
    const fresh = async () => (await findWindows('.*', app.child.pid)).filter((w) => !seen.has(w));
    await waitFor(async () => (await fresh()).length > 0, { what: 'a folder picker', timeout: 15000 });
    await sleep(1500);
    const settled = await fresh();
    for (const w of settled) seen.add(w);
    return settled.at(-1);
  };

  // The first document asks (its request "r1") and leaves the picker open across a reload.
  service.queueCommand({ action: 'pickFolder', detach: true });
  const first = await newWindow();
  const reports = () => page.reports().filter((r) => r.kind === 'bridge' && r.page === '/');
  const before = reports().length;
  service.queueCommand({ action: 'navigate', url: `${service.origin}/` });
  await waitFor(() => reports().length > before, { what: 'the reloaded page' });

  // The new document's own first request is "r1" too.
  const second = service.queueCommand({ action: 'pickFolder', detach: true });
  const secondDialog = await newWindow();

  // The user answers the old picker: the new document must not take it for its own.
  await answerPicker(first, 'escolhida');
  await waitFor(async () => !(await findWindows('.*', app.child.pid)).includes(first), {
    what: 'the old picker to close',
  });
  await sleep(1500);
  assert.equal(page.reports().find((r) => r.id === second), undefined, 'settled by a stale answer');

  await answerPicker(secondDialog, null);
  const answer = await waitFor(() => page.reports().find((r) => r.id === second), {
    what: "the new document's own answer",
  });
  assert.deepEqual([answer.ok, answer.data], [true, { path: null }]);
});

test('a flood of 200,000 agent lines arrives complete and in order, and the exited event last', async (t) => {
  service.reset();
  const { page } = await openWithAgent(
    t,
    '#!/bin/sh\nexec awk \'BEGIN { for (i = 1; i <= 200000; i++) printf "{\\"type\\":\\"seq\\",\\"n\\":%d,\\"pad\\":\\"%0150d\\"}\\n", i, i }\'\n',
  );
  await waitFor(() => page.events().some((e) => e.type === 'exited'), {
    what: 'the end of the flood',
    timeout: 120000,
  });
  const tally = await page.run({ action: 'flood' });
  assert.deepEqual([tally.count, tally.inOrder], [200000, true]);
});

