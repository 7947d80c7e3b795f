#!/usr/bin/env node
// Generates the embedded asset table from the front-end build output.
//
//   node generate.mjs --dist <front-end output folder> --out <C++ source> [--frontend <folder>]
//                     [--served <folder>] [--manifest <file.json>]
//
// Every file becomes one entry keyed by its path below the output folder ("/" separators and a
// leading "/"), stored as one Brotli stream. HTML pages are stored as the HTML parser serializes
// them, and the hashes of their inline scripts go into the page hash map; every .js file adds the
// hash of its bytes to the global hash list. The shell adds both to the page's security policy.
// The parser comes from the front end's own dependencies (--frontend, default ../../frontend).
// --served writes every entry's bytes as the program serves them, and --manifest the keys, sizes
// and hashes as JSON, for inspection and tests.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));

function fail(message) {
  console.error(`generate.mjs: ${message}`);
  process.exit(1);
}

const { values: args } = parseArgs({
  options: {
    dist: { type: 'string' },
    out: { type: 'string' },
    frontend: { type: 'string', default: path.resolve(here, '../../frontend') },
    served: { type: 'string' },
    manifest: { type: 'string' },
  },
});
if (!args.dist || !args.out) fail('usage: generate.mjs --dist <folder> --out <file.cpp>');

async function loadParser(frontendDir) {
  const require = createRequire(path.join(path.resolve(frontendDir), 'package.json'));
  let entry;
  try {
    entry = require.resolve('parse5');
  } catch {
    fail(`parse5 is not installed in ${frontendDir}; run scripts/setup.sh (npm ci there)`);
  }
  return import(pathToFileURL(entry).href);
}

function walk(dir, base = dir) {
  const files = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) files.push(...walk(full, base));
    else if (entry.isFile()) files.push(full);
  }
  return files;
}

function keyOf(file, base) {
  return '/' + path.relative(base, file).split(path.sep).join('/');
}

function cspHash(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

// Inline scripts are those without a src attribute; template contents count too, since
// script in them runs once the template is instantiated.
function inlineScriptTexts(node, found = []) {
  if (node.nodeName === 'script' && !node.attrs.some((a) => a.name === 'src')) {
    const text = node.childNodes
      .filter((c) => c.nodeName === '#text')
      .map((c) => c.value)
      .join('');
    if (text.length > 0) found.push(text);
  }
  for (const child of node.childNodes ?? []) inlineScriptTexts(child, found);
  if (node.content) inlineScriptTexts(node.content, found);
  return found;
}

function isHtml(key) {
  return /\.html?$/i.test(key);
}

function compress(bytes) {
  return zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY,
      [zlib.constants.BROTLI_PARAM_LGWIN]: 22,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

function cppString(text) {
  // Keys and hashes are plain ASCII in practice; anything else is written as escapes.
  let out = '"';
  for (const byte of Buffer.from(text, 'utf8')) {
    const c = String.fromCharCode(byte);
    if (c === '"' || c === '\\') out += '\\' + c;
    else if (byte >= 0x20 && byte < 0x7f && c !== '?') out += c;
    else out += '\\' + byte.toString(8).padStart(3, '0');
  }
  return out + '"';
}

function cppBytes(buffer) {
  const hex = (b) => '0x' + b.toString(16).padStart(2, '0');
  const lines = [];
  for (let i = 0; i < buffer.length; i += 20) {
    lines.push('    ' + Array.from(buffer.subarray(i, i + 20), hex).join(',') + ',');
  }
  return lines.join('\n');
}

async function main() {
  const dist = path.resolve(args.dist);
  if (!fs.existsSync(dist) || !fs.statSync(dist).isDirectory()) fail(`no folder ${dist}`);
  const parse5 = await loadParser(args.frontend);

  const entries = [];
  const globalHashes = [];
  const pageHashes = [];
  for (const file of walk(dist)) {
    const key = keyOf(file, dist);
    let plain = fs.readFileSync(file);
    if (isHtml(key)) {
      const document = parse5.parse(plain.toString('utf8'));
      plain = Buffer.from(parse5.serialize(document), 'utf8');
      const hashes = inlineScriptTexts(document).map((text) => cspHash(Buffer.from(text, 'utf8')));
      pageHashes.push({ key, hashes });
    }
    if (key.endsWith('.js')) globalHashes.push(cspHash(plain));
    entries.push({ key, plain, stored: compress(plain) });
  }
  if (!entries.some((e) => e.key === '/index.html')) fail(`${dist} has no index.html`);

  const byKey = (a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
  entries.sort(byKey);
  pageHashes.sort(byKey);
  globalHashes.sort();

  const out = [];
  out.push('// Generated by config/assets/generate.mjs from the front-end build; do not edit.');
  out.push('#include "assets/asset_table.hpp"');
  out.push('');
  out.push('namespace zanfo::assets::detail {');
  out.push('namespace {');
  entries.forEach((e, i) => {
    out.push(`// ${e.key}: ${e.stored.length} bytes stored, ${e.plain.length} served.`);
    out.push(`constexpr unsigned char kData${i}[] = {`);
    out.push(cppBytes(e.stored));
    out.push('};');
  });
  pageHashes.forEach((p, i) => {
    if (p.hashes.length === 0) return;
    out.push(`constexpr std::string_view kPageHashes${i}[] = {`);
    for (const h of p.hashes) out.push(`    ${cppString(h)},`);
    out.push('};');
  });
  out.push('constexpr StoredAsset kAssets[] = {');
  entries.forEach((e, i) => {
    out.push(`    {${cppString(e.key)}, kData${i}, sizeof kData${i}, ${e.plain.length}},`);
  });
  out.push('};');
  if (globalHashes.length > 0) {
    out.push('constexpr std::string_view kGlobalHashes[] = {');
    for (const h of globalHashes) out.push(`    ${cppString(h)},`);
    out.push('};');
  }
  out.push('constexpr PageHashes kPages[] = {');
  pageHashes.forEach((p, i) => {
    const list = p.hashes.length === 0 ? '{}' : `kPageHashes${i}`;
    out.push(`    {${cppString(p.key)}, ${list}},`);
  });
  out.push('};');
  out.push('}  // namespace');
  out.push('');
  out.push('std::span<const StoredAsset> stored_assets() { return kAssets; }');
  out.push(
    globalHashes.length > 0
      ? 'std::span<const std::string_view> global_hashes() { return kGlobalHashes; }'
      : 'std::span<const std::string_view> global_hashes() { return {}; }',
  );
  out.push('std::span<const PageHashes> page_hashes() { return kPages; }');
  out.push('');
  out.push('}  // namespace zanfo::assets::detail');
  out.push('');

  fs.mkdirSync(path.dirname(path.resolve(args.out)), { recursive: true });
  fs.writeFileSync(args.out, out.join('\n'));
  for (const e of entries) {
    console.log(`asset ${e.key}: ${e.stored.length} stored, ${e.plain.length} served`);
  }
  if (args.served) {
    for (const e of entries) {
      const file = path.join(path.resolve(args.served), ...e.key.split('/'));
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, e.plain);
    }
  }
  if (args.manifest) {
    const manifest = {
      entries: entries.map((e) => ({ key: e.key, stored: e.stored.length, served: e.plain.length })),
      globalScriptHashes: globalHashes,
      pageScriptHashes: Object.fromEntries(pageHashes.map((p) => [p.key, p.hashes])),
    };
    fs.writeFileSync(args.manifest, JSON.stringify(manifest, null, 2) + '\n');
  }
}

await main();
