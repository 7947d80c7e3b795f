// Shared helpers of the page-script tests: the script texts as the program embeds them, the about
// script prepared the way native code prepares it, stub native channels, and small waits.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';

import { ARTIFACTS, REPO } from '../../lib/wait.mjs';

export { ARTIFACTS, REPO, waitFor, settle } from '../../lib/wait.mjs';

// A script as the build embeds it: each include line replaced by the file it names.
export function scriptText(file) {
  const folder = path.join(REPO, 'src/scripts');
  return fs
    .readFileSync(path.join(folder, file), 'utf8')
    .replace(/^[ ]*\/\/ @include ([A-Za-z0-9_-]+\.js)\n/gm, (line, name) =>
      fs.readFileSync(path.join(folder, name), 'utf8'),
    );
}

// Literal replacement of every occurrence, left to right, never rescanning inserted text.
function replaceAll(text, placeholder, value) {
  return text.split(placeholder).join(value);
}

function occurrences(text, placeholder) {
  return text.split(placeholder).length - 1;
}

// The about script as the menu command evaluates it: the settings object literal first, then the
// build version, then the shell version.
export function prepareAbout(settings, build = '0.8.2', shell = '3.24.38') {
  const raw = scriptText('about.js');
  assert.equal(occurrences(raw, '__ZANFO_SETTINGS__'), 1, 'settings placeholder');
  assert.equal(occurrences(raw, '__ZANFO_BUILD__'), 2, 'build placeholder');
  assert.equal(occurrences(raw, '__ZANFO_SHELL__'), 1, 'shell placeholder');
  let text = replaceAll(raw, '__ZANFO_SETTINGS__', JSON.stringify(settings));
  text = replaceAll(text, '__ZANFO_BUILD__', build);
  return replaceAll(text, '__ZANFO_SHELL__', shell);
}

// Init scripts standing in for the native channels. Each records the posted texts in
// window.__posts, in order.
export const WEBKIT_CHANNEL = `
  window.__posts = window.__posts || [];
  window.webkit = { messageHandlers: { zanfoCode: { postMessage: function (t) { window.__posts.push({ via: 'webkit', text: t }); } } } };
`;
export const WEBVIEW2_CHANNEL = `
  window.__posts = window.__posts || [];
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage: function (t) { window.__posts.push({ via: 'webview2', text: t }); } };
`;
// The isolated-world relay's contract, played by a page-world listener.
export const RELAY_CHANNEL = `
  window.__posts = window.__posts || [];
  document.addEventListener('zanfo-relay-ping', function (e) { e.preventDefault(); });
  document.addEventListener('zanfo-relay-post', function (e) { window.__posts.push({ via: 'relay', text: e.detail }); });
`;

// Fake timers that move only when the test moves them.
export async function stopClock(page) {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(60000);
}

export async function posts(page) {
  return page.evaluate(() => (window.__posts || []).slice());
}

export function html(body, head = '') {
  return `<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>Zanfo</title>${head}</head><body>${body}</body></html>`;
}

export function sendHtml(markup) {
  return (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(markup);
  };
}

export function sendJson(res, status, value, headers = {}) {
  res.writeHead(status, { 'content-type': 'application/json', ...headers });
  res.end(typeof value === 'string' ? value : JSON.stringify(value));
}

export function ensureArtifacts() {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return ARTIFACTS;
}

// The shell's relay itself, in an isolated world of the page as in the desktop's web view, with
// stand-ins for the native handlers that only that world sees. Install it before the page
// scripts, which look for a channel once.
export async function installRelay(page, origins) {
  const source = scriptText('relay-webkit.js').replace(
    '__ZANFO_BRIDGE_ORIGINS__',
    JSON.stringify(origins),
  );
  const cdp = await page.context().newCDPSession(page);
  const { frameTree } = await cdp.send('Page.getFrameTree');
  const { executionContextId: contextId } = await cdp.send('Page.createIsolatedWorld', {
    frameId: frameTree.frame.id,
    worldName: 'zanfo-bridge',
  });
  const inWorld = async (expression) => {
    const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
      expression,
      contextId,
      returnByValue: true,
      awaitPromise: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || 'relay error');
    return result.value;
  };
  await inWorld(`
    window.__native = { code: [], paste: [], answering: false, answers: [] };
    window.webkit = { messageHandlers: {
      zanfoCode: { postMessage: function (t) {
        window.__native.code.push(t);
        // Like WebKit's handlers with reply: the message's answer, settled by native code.
        if (window.__native.answering) return new Promise((r) => window.__native.answers.push(r));
      } },
      zanfoPaste: { postMessage: function (t) { window.__native.paste.push(t); } },
    } };
  `);
  await inWorld(source);
  return {
    // What native code received: [document token, text] per message, and the pastes' tokens.
    messages: async () =>
      (await inWorld('window.__native.code')).map((t) => [t.slice(0, t.indexOf('\n')), t.slice(t.indexOf('\n') + 1)]),
    pastes: () => inWorld('window.__native.paste'),
    // From now on every message waits for an answer; answer(i, entries) gives the i-th its batch.
    answering: () => inWorld('window.__native.answering = true'),
    answer: (i, entries) =>
      inWorld(`window.__native.answers[${i}](${JSON.stringify(JSON.stringify(entries))})`),
    token: async () => inWorld(`(window.__native.code[0] || window.__native.paste[0] || '').slice(0, 32)`),
    // What native code hands the relay: a batch of entries as one JSON text, the documents its
    // replies and images name, and whether it holds an image.
    deliver: (entries, documents = null, images = 'no') =>
      inWorld(
        `window.__zanfoRelay && window.__zanfoRelay.deliver(${JSON.stringify(JSON.stringify(entries))}, ${JSON.stringify(documents && documents.join('\n'))}, ${JSON.stringify(images)})`,
      ),
    pageSees: (name) => page.evaluate((n) => typeof window[n], name),
  };
}
