// What `cmake --install` puts where, checked by the freedesktop validators, and the Debian
// package that CPack makes of it, checked by lintian.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const BUILD = process.env.ZANFO_BUILD_DIR;
const APP_ID = 'cloud.marvet.zanfo';
const DEB = 'zanfo-desktop_0.8.2_amd64.deb';

let stage;
before(async () => {
  stage = fs.mkdtempSync(path.join(os.tmpdir(), 'zanfo-install-'));
  await run('cmake', ['--install', BUILD, '--prefix', '/usr'], {
    env: { ...process.env, DESTDIR: stage },
  });
});
after(() => fs.rmSync(stage, { recursive: true, force: true }));

const staged = (p) => path.join(stage, p);
const read = (p) => fs.readFileSync(staged(p), 'utf8');

// Key=value lines of the [Desktop Entry] group.
function desktopEntry(text) {
  const [, group] = text.split(/^\[Desktop Entry\]$/m);
  return Object.fromEntries(
    group
      .split(/^\[/m)[0]
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
}

test('the desktop entry is valid and names the program, its icon and its window class', async () => {
  const file = `/usr/share/applications/${APP_ID}.desktop`;
  await run('desktop-file-validate', [staged(file)]);
  const entry = desktopEntry(read(file));
  assert.equal(entry.Type, 'Application');
  assert.equal(entry.Name, 'Zanfo');
  assert.match(entry.Comment, /^Cliente desktop do Zanfo/);
  assert.equal(entry.Exec, 'zanfo-desktop');
  assert.equal(entry.Icon, APP_ID);
  assert.equal(entry.StartupWMClass, APP_ID);
  assert.ok(entry.Categories.split(';').includes('Office'));
  // "Nova janela" in the launcher's menu: a new window in the running program.
  assert.equal(entry.Actions, 'new-window;');
  const action = read(file).split(/^\[Desktop Action new-window\]$/m)[1];
  assert.ok(action, 'the action group');
  assert.match(action, /^Name=Nova janela$/m);
  assert.match(action, /^Exec=zanfo-desktop --new-window$/m);
  // Exec is found on the path the package installs to.
  assert.ok(fs.statSync(staged('/usr/bin/zanfo-desktop')).mode & 0o111, 'executable');
});

test('the icon theme gets every size from 16 to 512 and the scalable icon', () => {
  for (const size of [16, 24, 32, 48, 64, 128, 256, 512]) {
    const png = fs.readFileSync(staged(`/usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`));
    assert.equal(png.readUInt32BE(16), size, `${size}: width`);
    assert.equal(png.readUInt32BE(20), size, `${size}: height`);
  }
  assert.match(read(`/usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`), /<svg /);
});

test('the AppStream metainfo is valid, with the release, a screenshot and the content rating', async () => {
  const file = staged(`/usr/share/metainfo/${APP_ID}.metainfo.xml`);
  // Offline: the screenshot's address is only checked for its form.
  await run('appstreamcli', ['validate', '--no-net', file]);
  const xml = read(`/usr/share/metainfo/${APP_ID}.metainfo.xml`);
  assert.match(xml, new RegExp(`<id>${APP_ID.replace(/\./g, '\\.')}</id>`));
  assert.match(xml, /<release version="0\.8\.2" date="\d{4}-\d\d-\d\d"\/>/);
  assert.match(xml, /<screenshot type="default">[\s\S]*<image[^>]*>https:\/\/[^<]+\.png<\/image>/);
  assert.match(xml, /<content_rating type="oars-1\.1"\/>/);
  assert.match(xml, new RegExp(`<launchable type="desktop-id">${APP_ID.replace(/\./g, '\\.')}\\.desktop</launchable>`));
});

test('the Debian package: computed dependencies, the sandbox helpers, git and the spelling dictionaries recommended; lintian finds no error', async () => {
  await run('cpack', ['-G', 'DEB'], { cwd: BUILD, maxBuffer: 16 << 20 });
  const deb = path.join(BUILD, DEB);
  const field = async (name) => (await run('dpkg-deb', ['-f', deb, name])).stdout.trim();
  assert.equal(await field('Package'), 'zanfo-desktop');
  assert.equal(await field('Version'), '0.8.2');
  const depends = (await field('Depends')).split(/,\s*/).map((d) => d.split(' ')[0]);
  // From dpkg-shlibdeps: the libraries the binary links.
  for (const lib of ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libglib2.0-0', 'libbrotli1']) {
    assert.ok(depends.includes(lib), `Depends has ${lib}: ${depends}`);
  }
  // What the web process's sandbox starts.
  assert.ok(depends.includes('bubblewrap') && depends.includes('xdg-dbus-proxy'), String(depends));
  assert.deepEqual((await field('Recommends')).split(/,\s*/), ['git', 'hunspell-pt-br', 'hunspell-en-us']);

  const { stdout } = await run('lintian', ['--no-tag-display-limit', deb]).catch((e) => e);
  const errors = stdout.split('\n').filter((l) => l.startsWith('E:'));
  assert.deepEqual(errors, [], stdout);
  console.log(`lintian: ${stdout.trim() || 'no tags'}`);
});
