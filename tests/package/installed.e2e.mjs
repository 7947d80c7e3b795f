// The Debian package on a clean Debian 12 root: installed with apt from nothing but a minimal
// debootstrap, so the package's dependencies alone must bring everything the program needs;
// started from the installed path on the test display; its notifications as the session's
// daemon receives them; and removed again, leaving nothing but the user's data.
// Needs root (debootstrap, chroot, mounts); skipped otherwise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

import { startStandIn } from '../../dev/stand-in.mjs';
import {
  BUILD,
  makeHome,
  startApp,
  waitFor,
  waitForWindow,
  screenshot,
  pageDriver,
  meanColour,
  SPLASH_MIDDLE,
} from '../e2e/lib/harness.mjs';

const run = promisify(execFile);
const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const CLEAN_ROOT = path.join(SOURCE, 'tests/package/clean-root.sh');
const APP_ID = 'cloud.marvet.zanfo';
const DEB = 'zanfo-desktop_0.8.2_amd64.deb';

const canRun = process.getuid?.() === 0 && fs.existsSync('/usr/sbin/debootstrap');
const skip = canRun ? false : 'needs root and debootstrap';

// The clean root lives in the build folder, next to a cache of the base system and of apt's
// downloads.
const cache = path.join(BUILD || os.tmpdir(), 'package-test');
const root = path.join(cache, 'root');
const inRoot = (...cmd) =>
  run(CLEAN_ROOT, ['run', root, cache, ...cmd], { maxBuffer: 16 << 20, timeout: 600000 });

let service;
let installedFiles = [];
before(async () => {
  if (skip) return;
  service = await startStandIn();
  await run('cpack', ['-G', 'DEB'], { cwd: BUILD, maxBuffer: 16 << 20 });
  await run(CLEAN_ROOT, ['create', root, cache], { timeout: 900000 });
  fs.copyFileSync(path.join(BUILD, DEB), path.join(root, 'tmp', DEB));
  await inRoot('apt-get', 'update', '-qq');
  await inRoot('apt-get', 'install', '-y', '-qq', `/tmp/${DEB}`);
  const { stdout } = await inRoot('dpkg', '-L', 'zanfo-desktop');
  installedFiles = stdout.split('\n').filter(Boolean);
});
after(async () => {
  if (skip) return;
  await service?.close();
  await run(CLEAN_ROOT, ['remove', root]).catch((e) => console.error(e.stderr || e.message));
});

const rootPath = (p) => path.join(root, p);
const isFile = (p) => fs.lstatSync(rootPath(p), { throwIfNoEntry: false })?.isFile();

test('the package installs its files in the standard places', { skip }, () => {
  const files = installedFiles.filter(isFile).sort();
  const hicolor = ['16', '24', '32', '48', '64', '128', '256', '512'].map(
    (s) => `/usr/share/icons/hicolor/${s}x${s}/apps/${APP_ID}.png`,
  );
  assert.deepEqual(
    files,
    [
      '/usr/bin/zanfo-desktop',
      '/usr/lib/zanfo-desktop/web-extension/libzanfo_navigation_gate.so',
      '/usr/lib/zanfo-desktop/zanfo-agent-guard',
      `/usr/share/applications/${APP_ID}.desktop`,
      '/usr/share/doc/zanfo-desktop/changelog.gz',
      '/usr/share/doc/zanfo-desktop/copyright',
      ...hicolor,
      `/usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
      '/usr/share/man/man1/zanfo-desktop.1.gz',
      `/usr/share/metainfo/${APP_ID}.metainfo.xml`,
    ].sort(),
  );
  // The runtime the package asked for came with it, and apt's default of installing what it
  // recommends brought the spelling dictionaries.
  for (const p of ['/usr/bin/bwrap', '/usr/bin/xdg-dbus-proxy']) assert.ok(isFile(p), p);
  for (const p of ['/usr/share/hunspell/pt_BR.dic', '/usr/share/hunspell/en_US.dic']) {
    assert.ok(fs.existsSync(rootPath(p)), p);
  }
});

test('the installed program starts on the splash, groups under its desktop entry and notifies with its name', { skip }, async (t) => {
  service.reset();
  service.setAlerts([{ id: 7, item: { name: 'Trator' }, price: 100, currency: 'BRL' }]);
  // A slow service keeps the splash on screen.
  service.setMode('slow', { ms: 4000 });
  const home = await makeHome();
  const app = startApp(home, service.origin, {}, {
    command: [CLEAN_ROOT, 'run', root, cache, '/usr/bin/zanfo-desktop'],
  });
  t.after(async () => {
    await app.kill();
    await home.cleanup();
  });
  const wid = await waitForWindow(app);
  await waitFor(() => service.requests().some((r) => r.path === '/api/v1/health'), {
    what: 'the splash probing the service',
  });
  // The splash paints its dark page in the middle of the window.
  await new Promise((r) => setTimeout(r, 1000));
  const shot = await screenshot('installed-splash.png');
  const mean = await meanColour(shot, SPLASH_MIDDLE);
  assert.ok(mean.every((channel) => channel < 48), `the splash's dark page, got ${mean}`);

  // The window's class is the desktop entry's StartupWMClass, so docks group it under the entry.
  const entry = fs.readFileSync(rootPath(`/usr/share/applications/${APP_ID}.desktop`), 'utf8');
  const wmClass = entry.match(/^StartupWMClass=(.*)$/m)[1];
  const { stdout: xprop } = await run('xprop', ['-id', wid, 'WM_CLASS']);
  assert.match(xprop, new RegExp(`= "${wmClass.replace(/\./g, '\\.')}", `));

  // Hand-over, then the price alert poll: the daemon gets the application's name, icon and
  // desktop entry.
  service.setMode('up');
  await pageDriver(service).waitForBridge('/');
  const [shown] = await waitFor(async () => {
    const n = await home.notifications();
    return n.length ? n : null;
  }, { what: 'the notification', timeout: 20000 });
  assert.deepEqual(
    { app: shown.app, icon: shown.icon, desktopEntry: shown.desktopEntry },
    { app: 'Zanfo', icon: APP_ID, desktopEntry: APP_ID },
  );
  await app.kill();
  assert.ok(fs.existsSync(rootPath(`/root/.local/share/${APP_ID}`)), 'the user data folder');
});

test('removing the package leaves nothing behind but the user data', { skip }, async () => {
  assert.ok(installedFiles.length, 'installed first');
  await inRoot('apt-get', 'remove', '-y', '-qq', 'zanfo-desktop');
  const { stdout } = await inRoot('dpkg-query', '-W', '-f=${db:Status-Status}', 'zanfo-desktop').catch((e) => e);
  assert.ok(['not-installed', 'config-files', ''].includes(stdout.trim()), stdout);
  const left = installedFiles.filter((p) => fs.lstatSync(rootPath(p), { throwIfNoEntry: false })?.isFile());
  assert.deepEqual(left, []);
  assert.ok(!fs.existsSync(rootPath('/usr/share/doc/zanfo-desktop')), 'the package documentation folder');
  // What the user made stays theirs.
  assert.ok(fs.existsSync(rootPath(`/root/.local/share/${APP_ID}`)), 'the user data folder');
});
