// What people expect of a window they live in, in the real program: zoom, find in page, print,
// spelling, history keys, a window that is always on screen, notifications that lead back.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  waitFor,
  findWindows,
  closeAndExpectExit,
  xdotool,
  screenshot,
  openServicePage,
  makeHome,
  startApp,
  waitForWindow,
  pageDriver,
  geometry,
  readJson,
  pressKeys,
  standInForEveryTest,
} from './lib/harness.mjs';

const run = promisify(execFile);

const service = standInForEveryTest();

const keys = pressKeys;

async function typeText(text) {
  await xdotool('type', '--delay', 40, text);
  await sleep(300);
}

// Focuses the reading page's text field, types into it and waits until the page has it: proof
// that the keys reach the page.
async function typeIntoField(page, text, what) {
  await page.run({ action: 'focus', selector: '#escrita' });
  await typeText(text);
  await waitFor(async () => (await page.run({ action: 'value', selector: '#escrita' })).value === text, {
    what,
  });
}

// Puts the pointer on an element of the page, `dx` from its left and `dy` from its top.
async function pointAt(page, wid, selector, dx, dy) {
  const { rect, chromeTop } = await page.run({ action: 'rect', selector });
  const g = await geometry(wid);
  await xdotool('mousemove', Math.round(g.x + rect.x + dx), Math.round(g.y + chromeTop + rect.y + dy));
}

async function openReadingPage(page) {
  await page.run({ action: 'navigate', url: `${service.origin}/leitura` });
  await page.waitForBridge('/leitura');
}

test('zoom keys step the page through the ladder; the level comes back for the window', async (t) => {
  service.reset();
  const home = await makeHome();
  t.after(() => home.cleanup());
  const first = startApp(home, service.origin);
  t.after(() => first.kill());
  const wid = await waitForWindow(first);
  const page = pageDriver(service);
  await page.waitForBridge('/');
  const width = async () => (await page.run({ action: 'inspect' })).innerWidth;
  const normal = await width();
  const at = (level) => Math.round(normal / level);
  const near = (a, b) => Math.abs(a - b) <= 2;

  // Ctrl++ (Shift and = on this keyboard), Ctrl+=, Ctrl+-: 110 %, 125 %, 110 %.
  for (const [key, level] of [['ctrl+plus', 1.1], ['ctrl+equal', 1.25], ['ctrl+minus', 1.1], ['ctrl+equal', 1.25]]) {
    await keys(wid, key);
    await waitFor(async () => near(await width(), at(level)), { what: `${key} to ${level}` });
  }
  await sleep(300);
  await screenshot('comforts-zoom-125.png');
  await waitFor(() => readJson(path.join(home.dataDir, '.window-zoom.json'))?.main === 1.25, {
    what: 'the level remembered',
  });
  await closeAndExpectExit(first, wid);

  // The next run shows the first service page (after the splash) at the same level.
  service.reset();
  const second = startApp(home, service.origin);
  t.after(() => second.kill());
  const wid2 = await waitForWindow(second);
  const loaded = await page.waitForBridge('/');
  assert.ok(near(loaded.innerWidth, at(1.25)), `${loaded.innerWidth} at 125 %`);
  await keys(wid2, 'ctrl+0');
  await waitFor(async () => near(await width(), normal), { what: 'the normal size' });
  // Ctrl with the wheel over the page: one notch up, one step up.
  const g = await geometry(wid2);
  await xdotool('mousemove', g.x + 600, g.y + 400);
  await xdotool('keydown', 'ctrl');
  await xdotool('click', 4);
  await xdotool('keyup', 'ctrl');
  await waitFor(async () => near(await width(), at(1.1)), { what: 'Ctrl+wheel to 110 %' });
  await keys(wid2, 'ctrl+0');
  await waitFor(async () => near(await width(), normal), { what: 'the normal size again' });
  await waitFor(() => readJson(path.join(home.dataDir, '.window-zoom.json'))?.main === undefined, {
    what: 'the normal size is not kept',
  });
  await closeAndExpectExit(second, wid2);
});

test('Ctrl+F finds in the page: case-insensitive, next and previous, wrapping round; Escape closes', async (t) => {
  service.reset();
  const { app, wid, page } = await openServicePage(t, service);
  await openReadingPage(page);
  const selected = async () => {
    const s = await page.run({ action: 'selection' });
    return `${s.element}:${s.text}`;
  };

  await keys(wid, 'ctrl+f');
  // The key goes to the page first and comes back; the bar's field takes the focus from the page.
  await waitFor(async () => !(await page.run({ action: 'inspect' })).hasFocus, { what: 'the find bar focused' });
  await typeText('laranja');
  await waitFor(async () => (await selected()) === 'trecho-1:laranja', { what: 'the first match' });
  await sleep(300);
  await screenshot('comforts-find-bar.png');
  const steps = [
    ['Return', 'trecho-2:LARANJA'],
    ['Return', 'trecho-3:Laranja'],
    ['Return', 'trecho-1:laranja'], // round to the first again
    ['shift+Return', 'trecho-3:Laranja'],
    ['ctrl+g', 'trecho-1:laranja'],
    ['ctrl+shift+g', 'trecho-3:Laranja'],
  ];
  for (const [key, expected] of steps) {
    await xdotool('key', key);
    await waitFor(async () => (await selected()) === expected, { what: `${key} to ${expected}` });
  }

  // Escape closes the bar and gives the keys back to the page.
  await xdotool('key', 'Escape');
  await sleep(300);
  await typeIntoField(page, 'ok', 'typing reaches the page');
  await closeAndExpectExit(app, wid);
});

test('a page that handles Ctrl+F itself keeps it', async (t) => {
  service.reset();
  const { app, wid, page } = await openServicePage(t, service);
  await openReadingPage(page);
  await page.run({ action: 'ownFind' });
  await page.run({ action: 'focus', selector: '#escrita' });
  await keys(wid, 'ctrl+f');
  await waitFor(() => page.reports().some((r) => r.kind === 'ownFind'), { what: "the page's own find" });
  // No find bar took the focus: what follows is typed into the page.
  await typeIntoField(page, 'abc', 'typing still reaches the page');
  await closeAndExpectExit(app, wid);
});

test('Alt+Left and Alt+Right move through the service pages, never back onto the splash', async (t) => {
  service.reset();
  const { app, wid, page } = await openServicePage(t, service);
  // A page restored from the back-forward cache does not load again: ask it where it is.
  const where = async () => new URL((await page.run({ action: 'inspect' })).href).pathname;
  await page.run({ action: 'navigate', url: `${service.origin}/outra` });
  await page.waitForBridge('/outra');

  await keys(wid, 'alt+Left');
  await waitFor(async () => (await where()) === '/', { what: 'back to the first page' });
  const probes = () => service.requests().filter((r) => r.path === '/api/v1/health').length;
  const before = probes();
  await keys(wid, 'alt+Left');
  await sleep(2000);
  assert.equal(await where(), '/', 'nothing before the first service page');
  assert.equal(probes(), before, 'the splash did not come back');

  await keys(wid, 'alt+Right');
  await waitFor(async () => (await where()) === '/outra', { what: 'forward again' });
  await closeAndExpectExit(app, wid);
});

test('a placement left on a monitor that is gone comes back on screen', async (t) => {
  service.reset();
  const home = await makeHome();
  t.after(() => home.cleanup());
  await fs.mkdir(home.dataDir, { recursive: true });
  // As if saved on a second monitor right of this 1920x1080 one.
  const placement = { width: 1000, height: 700, x: 2500, y: 1500, prev_x: 2500, prev_y: 1500 };
  await fs.writeFile(path.join(home.dataDir, '.window-state.json'), JSON.stringify({ main: placement }));
  const app = startApp(home, service.origin);
  t.after(() => app.kill());
  const wid = await waitForWindow(app);
  const g = await geometry(wid);
  assert.deepEqual(g, { x: 920, y: 380, width: 1000, height: 700 });
  await closeAndExpectExit(app, wid);
});

test('clicking a price-alert notification brings back the window whose page asked', async (t) => {
  service.reset();
  service.setAlerts([{ id: 9, item: { name: 'Guindaste' }, price: 100, currency: 'BRL' }]);
  const { app, wid, home } = await openServicePage(t, service);
  // Another window takes the focus before the alert comes.
  await keys(wid, 'ctrl+n');
  const both = await waitFor(async () => {
    const ids = await findWindows('Zanfo', app.child.pid);
    return ids.length === 2 ? ids : null;
  }, { what: 'a second window' });
  const other = both.find((w) => w !== wid);
  await xdotool('windowfocus', '--sync', other);
  await waitFor(async () => (await home.notifications()).length >= 1, {
    what: 'the notification',
    timeout: 20000,
  });
  assert.equal(await xdotool('getwindowfocus'), other);
  // The daemon's "invoke the default action" is what a click on the notification does.
  await run('dunstctl', ['action', '0']);
  await waitFor(async () => (await xdotool('getwindowfocus')) === wid, { what: 'the asking window focused' });
  await xdotool('key', 'ctrl+q');
  const { code } = await Promise.race([app.exited, sleep(15000).then(() => ({ code: 'timeout' }))]);
  assert.equal(code, 0, app.stderr());
});

test('Ctrl+P and window.print() open the print dialog; printing to a file writes a PDF', async (t) => {
  service.reset();
  const home = await makeHome();
  t.after(() => home.cleanup());
  // Settings as a user who printed to a file last time left them.
  const pdf = path.join(home.root, 'pagina.pdf');
  await fs.mkdir(home.dataDir, { recursive: true });
  await fs.writeFile(
    path.join(home.dataDir, 'print-settings.ini'),
    `[Print Settings]\nprinter=Print to File\noutput-uri=file://${pdf}\noutput-file-format=pdf\n`,
  );
  const app = startApp(home, service.origin);
  t.after(() => app.kill());
  const wid = await waitForWindow(app);
  const page = pageDriver(service);
  await page.waitForBridge('/');
  // A cancelled dialog's window may stay known to X a while; a new dialog is a new window.
  const dialog = (old) =>
    waitFor(async () => (await findWindows('Print', app.child.pid)).find((w) => w !== old), {
      what: 'the print dialog',
    });

  // The page's own window.print(): the dialog opens; Escape cancels without printing.
  service.queueCommand({ action: 'print' });
  const fromPage = await dialog();
  await sleep(1500);
  await screenshot('comforts-print-from-page.png');
  await xdotool('windowfocus', '--sync', fromPage);
  await xdotool('key', 'Escape');
  await sleep(1500);
  assert.equal(await fs.stat(pdf).catch(() => null), null, 'nothing printed');

  await keys(wid, 'ctrl+p');
  const fromMenu = await dialog(fromPage);
  await sleep(1500);
  await screenshot('comforts-print-dialog.png');
  await xdotool('windowfocus', '--sync', fromMenu);
  await xdotool('key', 'Return');
  const head = await waitFor(async () => {
    try {
      const data = await fs.readFile(pdf);
      return data.length > 1000 ? data.subarray(0, 5).toString() : null;
    } catch {
      return null;
    }
  }, { what: 'the PDF', timeout: 20000 });
  assert.equal(head, '%PDF-');
  await closeAndExpectExit(app, wid);
});

test('a misspelt Portuguese word gets suggestions in the context menu', async (t) => {
  service.reset();
  const { app, wid, page } = await openServicePage(t, service);
  await openReadingPage(page);
  await page.run({ action: 'focus', selector: '#escrita' });
  await xdotool('windowfocus', '--sync', wid);
  await typeText('paralelepipedo ');
  await sleep(500);
  // The right button on the word, on the field's first line.
  await pointAt(page, wid, '#escrita', 30, 10);
  await xdotool('click', 3);
  await sleep(800);
  await screenshot('comforts-spelling-menu.png');
  await xdotool('key', 'Down');
  await xdotool('key', 'Return');
  await waitFor(async () => (await page.run({ action: 'value', selector: '#escrita' })).value.startsWith('paralelepípedo'), {
    what: 'the first suggestion chosen',
  });
  await closeAndExpectExit(app, wid);
});

// The dictionaries cost the program about 50 MiB: they load when the user first goes to write,
// not when a page focuses a field by itself. Hunspell is mapped into the program once they have.
const dictionariesLoaded = async (pid) => (await fs.readFile(`/proc/${pid}/maps`, 'utf8')).includes('hunspell');

for (const [how, write] of [
  ['a click into a text field', async (page, wid) => {
    await pointAt(page, wid, '#escrita', 30, 10);
    await xdotool('click', 1);
  }],
  ['typing into the field the page focused', async () => typeText('a')],
  ['the context menu on a text field', async (page, wid) => {
    await pointAt(page, wid, '#escrita', 30, 10);
    await xdotool('click', 3);
    await sleep(500);
    await xdotool('key', 'Escape');
  }],
]) {
  test(`the spelling dictionaries load on the first edit: ${how}`, async (t) => {
    service.reset();
    const { app, wid, page } = await openServicePage(t, service);
    await openReadingPage(page);
    await xdotool('windowfocus', '--sync', wid);
    // A click on the page's text, not a field; later the page focuses its field by itself (a
    // focus that follows a click or a key at once would count as the user's), and there is time
    // to load anything that would load.
    await pointAt(page, wid, '#trecho-1', 5, 5);
    await xdotool('click', 1);
    await sleep(1200);
    await page.run({ action: 'focus', selector: '#escrita' });
    await sleep(2500);
    assert.equal(await dictionariesLoaded(app.child.pid), false, 'nothing loaded before the user writes');
    await write(page, wid);
    await waitFor(() => dictionariesLoaded(app.child.pid), { what: 'the dictionaries loaded', timeout: 5000 });
    await closeAndExpectExit(app, wid);
  });
}

// Shift+Tab comes to the page as the key "Unidentified" with the code Tab: moving away from a
// field is no more a first edit than Tab is.
test('Shift+Tab out of the field the page focused loads no dictionaries', async (t) => {
  service.reset();
  const { app, wid, page } = await openServicePage(t, service);
  await openReadingPage(page);
  await xdotool('windowfocus', '--sync', wid);
  await page.run({ action: 'focus', selector: '#escrita' });
  await sleep(1200);
  await xdotool('key', 'shift+Tab');
  await sleep(2500);
  assert.equal(await dictionariesLoaded(app.child.pid), false);
  await closeAndExpectExit(app, wid);
});

test("a link's context menu opens it in the system browser and offers no new window inside", async (t) => {
  service.reset();
  const { app, wid, page, home } = await openServicePage(t, service);
  await pointAt(page, wid, '#link-interno', 10, 8);
  await xdotool('click', 3);
  await sleep(800);
  await screenshot('comforts-link-menu.png');
  // "Abrir no navegador" comes first.
  await xdotool('key', 'Down');
  await xdotool('key', 'Return');
  await waitFor(async () => (await home.opened()).includes(`${service.origin}/outra`), {
    what: 'the link handed to the system browser',
  });
  assert.equal(new URL((await page.run({ action: 'inspect' })).href).pathname, '/', 'the window stays');
  await closeAndExpectExit(app, wid);
});
