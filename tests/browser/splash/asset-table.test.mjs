// The asset table generator: the pages it stores and the script hashes it computes must be
// exactly what a browser accepts under the policy the program sends.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { launchBrowser, serve } from '../lib/browser.mjs';
import { REPO } from './fixture.mjs';

const GENERATOR = path.join(REPO, 'config/assets/generate.mjs');

// Line ends as a Windows editor would leave them; the parser turns them into plain newlines.
const PAGE = [
  '<!doctype html>',
  '<html lang="pt-BR"><head><meta charset="UTF-8"><title>antes</title>',
  '<script type="module" crossorigin src="/assets/app.js"></script>',
  '<script>',
  '  document.title = "inline " + "ok";',
  '</script>',
  '<script></script>',
  '</head><body>',
  '<template id="t"><script>window.fromTemplate = true;</script></template>',
  '<p id="out">…</p>',
  '</body></html>',
].join('\r\n');

const sha = (text) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;

describe('asset table generator', { timeout: 60000 }, () => {
  let work, manifest, browser;

  before(async () => {
    work = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-assets-'));
    await fs.mkdir(path.join(work, 'dist/assets'), { recursive: true });
    await fs.mkdir(path.join(work, 'dist/sub'), { recursive: true });
    await fs.writeFile(path.join(work, 'dist/index.html'), PAGE);
    await fs.writeFile(path.join(work, 'dist/sub/index.html'), '<p>sem scripts</p>');
    await fs.writeFile(path.join(work, 'dist/assets/app.js'), 'document.getElementById("out").textContent = "módulo";\n');
    await promisify(execFile)(process.execPath, [
      GENERATOR,
      '--dist', path.join(work, 'dist'),
      '--out', path.join(work, 'table.cpp'),
      '--served', path.join(work, 'served'),
      '--manifest', path.join(work, 'manifest.json'),
    ]);
    manifest = JSON.parse(await fs.readFile(path.join(work, 'manifest.json'), 'utf8'));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    if (work) await fs.rm(work, { recursive: true, force: true });
  });

  it('keys every file and hashes every script', async () => {
    assert.deepEqual(manifest.entries.map((e) => e.key), ['/assets/app.js', '/index.html', '/sub/index.html']);
    const js = await fs.readFile(path.join(work, 'dist/assets/app.js'));
    assert.deepEqual(manifest.globalScriptHashes, [sha(js)]);
    assert.deepEqual(manifest.pageScriptHashes['/sub/index.html'], []);
    assert.deepEqual(manifest.pageScriptHashes['/index.html'], [
      sha('\n  document.title = "inline " + "ok";\n'),
      sha('window.fromTemplate = true;'),
    ]);
    const table = await fs.readFile(path.join(work, 'table.cpp'), 'utf8');
    for (const { key } of manifest.entries) assert.ok(table.includes(`"${key}"`), key);
  });

  it('stores pages as the parser writes them', async () => {
    const served = await fs.readFile(path.join(work, 'served/index.html'), 'utf8');
    assert.ok(served.startsWith('<!DOCTYPE html><html lang="pt-BR"><head>'));
    assert.ok(served.includes('crossorigin=""'));
    assert.ok(!served.includes('\r'));
    const sub = await fs.readFile(path.join(work, 'served/sub/index.html'), 'utf8');
    assert.equal(sub, '<html><head></head><body><p>sem scripts</p></body></html>');
  });

  it('gives hashes that a browser accepts for the stored page', async () => {
    const hashes = [...manifest.globalScriptHashes, ...manifest.pageScriptHashes['/index.html']];
    const policy = `default-src 'self'; script-src 'self' ${hashes.join(' ')}`;
    const page = async (req, res) => {
      res.writeHead(200, { 'content-type': 'text/html', 'content-security-policy': policy });
      res.end(await fs.readFile(path.join(work, 'served/index.html')));
    };
    const server = await serve(path.join(work, 'served'), { '/': page });
    const context = await browser.newContext();
    const tab = await context.newPage();
    const refused = [];
    tab.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) refused.push(m.text());
    });
    try {
      await tab.goto(`${server.origin}/`);
      await tab.waitForFunction(() => document.getElementById('out').textContent === 'módulo');
      assert.equal(await tab.title(), 'inline ok');
      assert.equal(
        await tab.evaluate(() => {
          document.body.append(document.getElementById('t').content.cloneNode(true));
          return window.fromTemplate === true;
        }),
        true,
      );
      assert.deepEqual(refused, []);
    } finally {
      await context.close();
      await server.close();
    }
  });
});
