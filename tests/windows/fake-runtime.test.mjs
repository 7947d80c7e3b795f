// The whole Windows program under Wine on the fake engine: zanfo-desktop.exe beside the fake
// WebView2Loader.dll (build-windows/fake-runtime/), so that its real start-up runs, its windows
// open with the menu bar and the built-in start page, a later launch hands over to it and ends
// with status 0, and closing the last window ends it. Wine has no WebView2 Runtime; the fake
// engine stands in for it at the loader, the one place the program takes it from.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { wine } from './wine.mjs';

const BUILD = process.env.ZANFO_WINDOWS_BUILD_DIR;
const PROGRAM = path.join(BUILD, 'src', 'zanfo-desktop.exe');
const FAKE_LOADER = path.join(BUILD, 'fake-runtime', 'WebView2Loader.dll');
const DIALOG = path.join(BUILD, 'tests/windows/zanfo-test-dialog.exe');
const APP_ID = 'cloud.marvet.zanfo';

async function windows() {
  const { stdout } = await wine([DIALOG, 'windows', 'ZanfoWindow']).ended;
  return stdout.split('\n').filter(Boolean).map((line) => {
    const [title, size] = line.split('\t');
    const [width, height] = size.split(' ').map(Number);
    return { title, width, height };
  });
}

async function until(what, check, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

function userFolders() {
  const users = path.join(process.env.WINEPREFIX, 'drive_c/users', os.userInfo().username);
  return {
    roaming: path.join(users, 'AppData/Roaming', APP_ID),
    local: path.join(users, 'AppData/Local', APP_ID),
  };
}

// The program's own folder, as an installation has it, with the fake engine's loader.
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zanfo-fake-runtime-'));
fs.copyFileSync(PROGRAM, path.join(folder, 'zanfo-desktop.exe'));
fs.copyFileSync(FAKE_LOADER, path.join(folder, 'WebView2Loader.dll'));
const EXE = path.join(folder, 'zanfo-desktop.exe');

after(() => {
  fs.rmSync(folder, { recursive: true, force: true });
  // The other tests of this prefix check that a launch without a runtime writes nothing.
  const { roaming, local } = userFolders();
  fs.rmSync(roaming, { recursive: true, force: true });
  fs.rmSync(local, { recursive: true, force: true });
});

test('the program opens its window on the engine, a later launch hands over and ends with 0, and the last window closed ends it', async () => {
  const first = wine([EXE], 180000);
  const opened = await until('the first window', async () => {
    const open = await windows();
    return open.length === 1 ? open : null;
  });
  assert.equal(opened[0].title, 'Zanfo');
  // The inner size the program asks for, below the menu bar.
  assert.equal(opened[0].width, 1280);
  assert.ok(opened[0].height > 700 && opened[0].height <= 800, `height ${opened[0].height}`);

  // A later launch: presents the running program's window and ends at once.
  const second = await wine([EXE]).ended;
  assert.equal(second.status, 0, second.stderr);
  assert.equal((await windows()).length, 1);

  // "Nova janela" from the launcher: the running program opens a second window.
  const third = await wine([EXE, '--new-window']).ended;
  assert.equal(third.status, 0, third.stderr);
  await until('the second window', async () => (await windows()).length === 2);

  // Something the program does not understand is refused, and the running program is left be.
  const wrong = await wine([EXE, '--bogus']).ended;
  assert.notEqual(wrong.status, 0);
  assert.equal((await windows()).length, 2);

  await wine([DIALOG, 'close', 'ZanfoWindow']).ended;
  const ended = await first.ended;
  assert.equal(ended.status, 0, ended.stderr);
  // Each window's placement was kept as it closed.
  const { roaming } = userFolders();
  const state = JSON.parse(fs.readFileSync(path.join(roaming, '.window-state.json'), 'utf8'));
  assert.ok(state.main, JSON.stringify(state));
});
