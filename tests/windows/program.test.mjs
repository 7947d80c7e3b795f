// The Windows program, zanfo-desktop.exe, as built: its image read back on Linux, and launches
// under Wine, which has no WebView2 Runtime, so every launch ends in the message that says so.
// tests/windows/run.sh provides the display (Wine's X11 driver on a private Xvfb) and the Wine
// prefix; the message boxes are found and pressed through dialog.exe, as another program on the
// desktop would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { wine } from './wine.mjs';

const run = promisify(execFile);
const BUILD = process.env.ZANFO_WINDOWS_BUILD_DIR;
const PROGRAM_DIR = path.join(BUILD, 'src');
const PROGRAM = path.join(PROGRAM_DIR, 'zanfo-desktop.exe');
const DIALOG = path.join(BUILD, 'tests/windows/zanfo-test-dialog.exe');
const RUNTIME_MISSING_STATUS = 3;

// Windows' own DLLs that the program may import; everything else must be linked in or, like
// the WebView2 loader, loaded at run time from the program's folder.
const SYSTEM_DLLS = new Set([
  'kernel32.dll', 'user32.dll', 'gdi32.dll', 'ole32.dll', 'oleaut32.dll', 'shell32.dll',
  'shlwapi.dll', 'advapi32.dll', 'comctl32.dll', 'comdlg32.dll', 'msvcrt.dll', 'shcore.dll',
  'uxtheme.dll', 'dwmapi.dll', 'ws2_32.dll', 'bcrypt.dll', 'version.dll', 'userenv.dll',
  'crypt32.dll', 'windowscodecs.dll',
]);

test('the program is a 64-bit GUI image that imports only Windows DLLs, the loader beside it with its licence', async () => {
  const { stdout } = await run('x86_64-w64-mingw32-objdump', ['-p', PROGRAM], {
    maxBuffer: 64 << 20,
  });
  assert.match(stdout, /file format pei-x86-64/);
  assert.match(stdout, /^Subsystem\s+00000002\s+\(Windows GUI\)/m);
  const characteristics = parseInt(stdout.match(/^DllCharacteristics\s+([0-9a-f]+)/m)[1], 16);
  // High-entropy VA, dynamic base, NX compatible, terminal-server aware.
  for (const flag of [0x20, 0x40, 0x100, 0x8000]) assert.ok(characteristics & flag, `flag ${flag}`);
  assert.equal(parseInt(stdout.match(/^SizeOfStackReserve\s+([0-9a-f]+)/m)[1], 16), 1 << 20);
  const imports = [...stdout.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
  assert.ok(imports.includes('kernel32.dll'));
  for (const dll of imports) {
    assert.ok(SYSTEM_DLLS.has(dll) || dll.startsWith('api-ms-win-'), `imports ${dll}`);
  }
  assert.ok(fs.statSync(path.join(PROGRAM_DIR, 'WebView2Loader.dll')).size > 0);
  assert.match(fs.readFileSync(path.join(PROGRAM_DIR, 'WebView2Loader.LICENSE.txt'), 'utf8'),
    /Copyright \(C\) Microsoft Corporation/);
  // The resources of the program itself (the resource script's own test reads them in detail).
  const listed = (await run('wrestool', ['-l', PROGRAM])).stdout;
  for (const r of ['--type=14 --name=32512', '--type=16 --name=1', '--type=24 --name=1']) {
    assert.ok(listed.includes(r), r);
  }
});

const launch = (exe) => wine([exe]);

async function dialog(...args) {
  const { status, stdout } = await wine([DIALOG, ...args]).ended;
  return { status, out: stdout };
}

// Whatever the Wine user's folders hold that is named after the program (the data folder in
// Roaming, the web view's in Local).
function traces() {
  const users = path.join(process.env.WINEPREFIX, 'drive_c/users');
  const found = [];
  const walk = (dir, depth) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.name.toLowerCase().includes('zanfo')) found.push(full);
      if (entry.isDirectory() && !entry.isSymbolicLink() && depth < 4) walk(full, depth + 1);
    }
  };
  walk(users, 0);
  return found;
}

// The box the launch shows: its text, then pressed the way a user would close it.
async function answerBox() {
  const shown = await dialog('wait', 'Zanfo', '60000');
  assert.equal(shown.status, 0, 'no message box appeared');
  const pressed = await dialog('press', 'Zanfo');
  assert.equal(pressed.status, 0);
  return shown.out;
}

const CASES = [
  {
    name: 'the WebView2 Runtime is not installed (as under Wine)',
    folder: () => PROGRAM_DIR,
    text: /^O Zanfo Desktop precisa do Microsoft Edge WebView2 Runtime, que não está instalado neste computador\.\n\nPara instalá-lo, abra https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\/ .*Evergreen Bootstrapper/s,
  },
  {
    name: 'the WebView2 loader is missing from the program\'s folder',
    folder: () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanfo-noloader-'));
      fs.copyFileSync(PROGRAM, path.join(dir, 'zanfo-desktop.exe'));
      return dir;
    },
    text: /^O Zanfo Desktop está incompleto: o arquivo WebView2Loader\.dll não está na pasta do programa\.\n\nInstale o Zanfo Desktop de novo/,
  },
];

for (const c of CASES) {
  test(`${c.name}: a native box says so, the same text goes to standard error, the status is non-zero and nothing is written`, async () => {
    const before = traces();
    const { ended } = launch(path.join(c.folder(), 'zanfo-desktop.exe'));
    const text = await answerBox();
    assert.match(text, c.text);
    const { status, stderr } = await ended;
    assert.equal(status, RUNTIME_MISSING_STATUS);
    assert.ok(stderr.startsWith(`zanfo-desktop: ${text}\n`), stderr);
    assert.deepEqual(traces(), before);
    assert.deepEqual(before, []);
  });
}

test('a launch while the box shows brings that box forward and ends; a launch after it closed shows the box again', async () => {
  const first = launch(PROGRAM);
  const text = await dialog('wait', 'Zanfo', '60000');
  assert.equal(text.status, 0);

  const second = await launch(PROGRAM).ended;
  assert.equal(second.status, RUNTIME_MISSING_STATUS);
  assert.ok(second.stderr.startsWith(`zanfo-desktop: ${text.out}\n`));
  assert.equal((await dialog('count', 'Zanfo')).out, '1');
  // The first launch still waits for its user.
  assert.equal(first.child.exitCode, null);

  assert.equal((await dialog('press', 'Zanfo')).status, 0);
  assert.equal((await first.ended).status, RUNTIME_MISSING_STATUS);
  assert.equal((await dialog('count', 'Zanfo')).out, '0');

  const later = launch(PROGRAM);
  assert.match(await answerBox(), CASES[0].text);
  assert.equal((await later.ended).status, RUNTIME_MISSING_STATUS);
  assert.deepEqual(traces(), []);
});
