// The Windows resources: the configured resource script compiled with mingw-w64's windres,
// linked into a small Windows GUI program with the image options of the real one, and read
// back here: the resource list, the icon group, the version block, the manifest and the image
// header.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

import { readIco, readVersionBlock, readFixedFileInfo } from './lib/readers.mjs';

const run = promisify(execFile);
const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = process.env.ZANFO_BUILD_DIR;

// The image options of the program: no console, high-entropy address randomisation,
// relocatable, no-execute data, terminal-server aware, a 1 MiB main-thread stack.
const IMAGE_OPTIONS = [
  '-mwindows',
  '-Wl,--high-entropy-va,--dynamicbase,--nxcompat,--tsaware,--stack,1048576',
  '-static',
];

let work;
let exe;
before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zanfo-winres-'));
  const res = path.join(work, 'resources.o');
  await run('x86_64-w64-mingw32-windres', [
    '-I', SOURCE, '-i', path.join(BUILD, 'windows/zanfo.rc'), '-o', res,
  ]);
  const main = path.join(work, 'main.cpp');
  fs.writeFileSync(main, '#include <windows.h>\nint WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }\n');
  exe = path.join(work, 'zanfo.exe');
  await run('x86_64-w64-mingw32-g++-posix', [main, res, '-o', exe, ...IMAGE_OPTIONS]);
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// One resource out of the executable, as raw bytes.
async function resource(type, name) {
  const out = path.join(work, `res-${type}-${name}`);
  await run('wrestool', ['-x', '--raw', `--type=${type}`, `--name=${name}`, '-o', out, exe]);
  return fs.readFileSync(out);
}

test('the executable holds six icons, the icon group 32512, version 1 and manifest 1, all in language 1033', async () => {
  const { stdout } = await run('wrestool', ['-l', exe]);
  const listed = stdout
    .trim()
    .split('\n')
    .map((l) => l.match(/^--type=(\d+) --name=(\d+) --language=(\d+)/).slice(1).join(' '));
  assert.deepEqual(listed, [
    '3 1 1033', '3 2 1033', '3 3 1033', '3 4 1033', '3 5 1033', '3 6 1033',
    '14 32512 1033',
    '16 1 1033',
    '24 1 1033',
  ]);
});

test('the icon group is icons/icon.ico unchanged: the same images in the same order', async () => {
  const out = path.join(work, 'group.ico');
  await run('wrestool', ['-x', '--type=14', '--name=32512', '-o', out, exe]);
  const fromExe = readIco(fs.readFileSync(out));
  const committed = readIco(fs.readFileSync(path.join(SOURCE, 'icons/icon.ico')));
  assert.deepEqual(fromExe.map((i) => i.width), [32, 16, 24, 48, 64, 256]);
  assert.equal(fromExe.length, committed.length);
  fromExe.forEach((image, n) => {
    assert.equal(image.bitCount, 32, `image ${n + 1}: 32 bits`);
    assert.ok(image.data.equals(committed[n].data), `image ${n + 1} unchanged`);
  });
  // The group directory names the image resources 1 to 6 in order (GRPICONDIRENTRY ids).
  const group = await resource(14, 32512);
  assert.equal(group.readUInt16LE(4), 6);
  const ids = [0, 1, 2, 3, 4, 5].map((i) => group.readUInt16LE(6 + 14 * i + 12));
  assert.deepEqual(ids, [1, 2, 3, 4, 5, 6]);
});

test('the version block: 0.8.2.0, flags, OS and type; exactly the five texts; the translation', async () => {
  const root = readVersionBlock(await resource(16, 1));
  assert.equal(root.key, 'VS_VERSION_INFO');
  assert.deepEqual(readFixedFileInfo(root.value), {
    fileVersion: '0.8.2.0',
    productVersion: '0.8.2.0',
    flagsMask: 0x3f,
    flags: 0,
    os: 0x40004,
    type: 1,
    subtype: 0,
    date: [0, 0],
  });
  const byKey = Object.fromEntries(root.children.map((c) => [c.key, c]));
  assert.deepEqual(Object.keys(byKey).sort(), ['StringFileInfo', 'VarFileInfo']);

  const tables = byKey.StringFileInfo.children;
  assert.deepEqual(tables.map((t) => t.key), ['000004b0']);
  const text = (v) => v.toString('utf16le').replace(/\0+$/, '');
  assert.deepEqual(
    tables[0].children.map((s) => [s.key, s.type, text(s.value)]),
    [
      ['CompanyName', 1, 'marvet'],
      ['FileDescription', 1, 'Zanfo'],
      ['FileVersion', 1, '0.8.2'],
      ['ProductName', 1, 'Zanfo'],
      ['ProductVersion', 1, '0.8.2'],
    ],
  );

  const vars = byKey.VarFileInfo.children;
  assert.deepEqual(vars.map((v) => v.key), ['Translation']);
  assert.equal(vars[0].value.length, 4);
  assert.deepEqual([vars[0].value.readUInt16LE(0), vars[0].value.readUInt16LE(2)], [0x0000, 0x04b0]);
});

test('the manifest asks only for Common Controls 6.0.0.0', async () => {
  const text = (await resource(24, 1)).toString('utf8');
  assert.equal(text, fs.readFileSync(path.join(SOURCE, 'windows/zanfo.manifest'), 'utf8'));
  assert.match(text, /<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">/);
  const identities = [...text.matchAll(/<assemblyIdentity ([^>]*)\/>/g)].map((m) =>
    Object.fromEntries([...m[1].matchAll(/(\w+)="([^"]*)"/g)].map((a) => [a[1], a[2]])),
  );
  assert.deepEqual(identities, [{
    type: 'win32',
    name: 'Microsoft.Windows.Common-Controls',
    version: '6.0.0.0',
    processorArchitecture: '*',
    publicKeyToken: '6595b64144ccf1df',
    language: '*',
  }]);
  // No execution level, DPI awareness or supported systems.
  for (const absent of ['trustInfo', 'requestedExecutionLevel', 'dpiAware', 'compatibility', 'supportedOS']) {
    assert.ok(!text.includes(absent), absent);
  }
});

test('the image: 64-bit GUI program, DllCharacteristics 0x8160, 1 MiB stack reserve', async () => {
  const { stdout } = await run('x86_64-w64-mingw32-objdump', ['-p', exe], { maxBuffer: 64 << 20 });
  const field = (name) => stdout.match(new RegExp(`^${name}\\s+(\\S+)`, 'm'))[1];
  assert.equal(field('Magic'), '020b'); // PE32+
  assert.equal(parseInt(field('Subsystem'), 16), 2); // Windows GUI
  // High-entropy VA 0x20, dynamic base 0x40, NX 0x100, terminal-server aware 0x8000.
  assert.equal(parseInt(field('DllCharacteristics'), 16), 0x8160);
  assert.equal(parseInt(field('SizeOfStackReserve'), 16), 1 << 20);
});
