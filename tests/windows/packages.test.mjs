// The packages a Windows user gets, under Wine: the per-user installer run silently (/S) as a
// deployment tool would, what it leaves (files, the Start-menu shortcut and its target, the
// registry entries), its uninstaller, which keeps the user's data unless asked, and the
// portable zip. What Wine cannot show (the shortcut's AppUserModelID: its property store there
// is a stub; notifications under that ID) is on docs/windows-smoke.md.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const BUILD = process.env.ZANFO_WINDOWS_BUILD_DIR;
const PROGRAM_DIR = path.join(BUILD, 'src');
const SHORTCUT_TOOL = path.join(BUILD, 'tests/windows/zanfo-test-shortcut.exe');
const VERSION = fs.readFileSync(path.join(BUILD, 'CMakeCache.txt'), 'utf8').match(/^CMAKE_PROJECT_VERSION:STATIC=(.+)$/m)[1];
const INSTALLER = path.join(BUILD, `zanfo-desktop-${VERSION}-setup.exe`);
const PORTABLE = path.join(BUILD, `zanfo-desktop-${VERSION}-portable.zip`);
const APP_ID = 'cloud.marvet.zanfo';
const UNINSTALL_KEY = `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${APP_ID}`;
const APP_ID_KEY = `HKCU\\Software\\Classes\\AppUserModelId\\${APP_ID}`;
const FILES = ['zanfo-desktop.exe', 'WebView2Loader.dll', 'WebView2Loader.LICENSE.txt'];

async function wine(...args) {
  return (await run('wine', args, { encoding: 'utf8' })).stdout;
}

// A folder of the Wine user's, named as Windows names it (%LOCALAPPDATA%), on this machine.
async function userFolder(variable) {
  const windows = (await wine('cmd', '/c', `echo ${variable}`)).trim();
  return (await run('winepath', ['-u', windows], { encoding: 'utf8' })).stdout.trim();
}

// The values of a registry key (name -> data), or null when there is no such key.
async function registryKey(key) {
  try {
    const out = await wine('reg', 'query', key);
    return Object.fromEntries(
      [...out.matchAll(/^\s+(\S+)\s+REG_\w+\s+(.*?)\s*$/gm)].map((m) => [m[1], m[2]]),
    );
  } catch {
    return null;
  }
}

async function waitUntil(check, what, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 250));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('the installer installs for the user alone, with its shortcut and registration; the uninstaller removes them and keeps the user\'s data unless asked', async () => {
  const local = await userFolder('%LOCALAPPDATA%');
  const roaming = await userFolder('%APPDATA%');
  const installed = path.join(local, 'Programs', 'Zanfo');
  const shortcut = path.join(roaming, 'Microsoft/Windows/Start Menu/Programs/Zanfo.lnk');
  const data = [path.join(roaming, APP_ID, 'modo-code-bindings.json'), path.join(local, APP_ID, 'webview', 'Cookies')];

  for (const purge of [false, true]) {
    await wine(INSTALLER, '/S');
    for (const name of FILES) {
      assert.ok(fs.readFileSync(path.join(installed, name)).equals(fs.readFileSync(path.join(PROGRAM_DIR, name))), name);
    }
    assert.ok(fs.existsSync(path.join(installed, 'uninstall.exe')));
    const link = await wine(SHORTCUT_TOOL, shortcut);
    const target = link.match(/^target\t(.*)$/m)[1].trim();
    assert.equal((await run('winepath', ['-u', target], { encoding: 'utf8' })).stdout.trim(), path.join(installed, 'zanfo-desktop.exe'));

    const uninstall = await registryKey(UNINSTALL_KEY);
    assert.equal(uninstall.DisplayName, 'Zanfo');
    assert.equal(uninstall.DisplayVersion, VERSION);
    assert.equal(uninstall.Publisher, 'marvet');
    assert.match(uninstall.UninstallString, /\\Programs\\Zanfo\\uninstall\.exe"$/i);
    const appId = await registryKey(APP_ID_KEY);
    assert.equal(appId.DisplayName, 'Zanfo');
    assert.ok(fs.existsSync((await run('winepath', ['-u', appId.IconUri], { encoding: 'utf8' })).stdout.trim()), appId.IconUri);

    // What the program keeps for the user, as if it had run.
    for (const file of data) {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, 'dados do usuário');
    }
    await wine(path.join(installed, 'uninstall.exe'), '/S', ...(purge ? ['/PURGE'] : []));
    // The uninstaller runs on from a copy of itself, so that it can remove its own file.
    await waitUntil(() => !fs.existsSync(installed), 'the installed folder to go');
    assert.ok(!fs.existsSync(shortcut), 'the shortcut is gone');
    assert.equal(await registryKey(UNINSTALL_KEY), null);
    assert.equal(await registryKey(APP_ID_KEY), null);
    for (const file of data) assert.equal(fs.existsSync(file), !purge, `${file} after ${purge ? '/PURGE' : 'a plain uninstall'}`);
  }
});

test('the portable zip holds the program, its loader and the loader\'s licence in one folder', async () => {
  const { stdout } = await run('cmake', ['-E', 'tar', 'tf', PORTABLE], { encoding: 'utf8' });
  const listed = stdout.split('\n').filter((l) => l && !l.endsWith('/')).sort();
  assert.deepEqual(listed, FILES.map((f) => `Zanfo/${f}`).sort());
});
