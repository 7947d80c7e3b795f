// The real program as a screen-reader user and a keyboard-only user meet it: its accessible tree
// read over AT-SPI from outside (in a D-Bus session of the test's own, with the accessibility
// bus on) while every control is driven by keys alone.
import { before, after } from 'node:test';
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';

import { startStandIn } from '../../dev/stand-in.mjs';
import {
  waitFor,
  makeHome,
  startApp,
  waitForWindow,
  findWindows,
  openServicePage,
  pageDriver,
  pressKeys,
  xdotool,
  geometry,
  screenshot,
  meanColour,
  SPLASH_MIDDLE,
} from './lib/harness.mjs';
import { accessibilitySession, find, said } from './lib/a11y.mjs';

let service;
before(async () => {
  service = await startStandIn();
});
after(async () => {
  await service.close();
});

// The innermost object that has the focus: what a screen reader reads.
async function focusedObject(a11y, app) {
  const list = await a11y.focused(app.child.pid);
  return list[list.length - 1] ?? null;
}

async function waitForFocus(a11y, app, predicate, what, timeout = 15000) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await focusedObject(a11y, app);
      return last && predicate(last) ? last : null;
    }, { what, timeout });
  } catch (error) {
    throw new Error(`${error.message}; focused: ${last ? `${last.role}: ${last.name} ${last.text ?? ''}` : 'nothing'}`);
  }
}

async function startOnSplash(t, a11y, mode) {
  service.reset();
  if (mode) service.setMode(mode);
  const home = await makeHome();
  const app = startApp(home, service.origin, a11y.env);
  t.after(async () => {
    await app.kill();
    await home.cleanup();
  });
  const wid = await waitForWindow(app);
  return { home, app, wid };
}

test('a window opens with its status line focused; offline, Tab and Shift+Tab go round the two buttons and never to nothing', async (t) => {
  const a11y = await accessibilitySession(t);
  const { app, wid } = await startOnSplash(t, a11y, 'down');
  await xdotool('windowfocus', '--sync', wid);
  const opened = await waitForFocus(a11y, app, (o) => o.role === 'paragraph', 'the status line focused');
  assert.match(opened.text, /^(Conectando ao Zanfo…|Sem conexão com o servidor — reconectando…)$/);
  await waitFor(async () => (await a11y.tree(app.child.pid)) && find(await a11y.tree(app.child.pid), (o) => o.name === 'Tentar agora' && o.states.includes('showing')), {
    what: 'the offline state',
  });
  const round = [];
  for (const key of ['Tab', 'Tab', 'Tab', 'shift+Tab', 'shift+Tab']) {
    await pressKeys(wid, key);
    const now = await focusedObject(a11y, app);
    round.push(now ? `${now.role}: ${now.name}` : 'nothing');
  }
  assert.deepEqual(round, [
    'push button: Tentar agora',
    'push button: Abrir mesmo assim',
    'push button: Tentar agora',
    'push button: Abrir mesmo assim',
    'push button: Tentar agora',
  ]);
});

test('the failed page says what failed: its focused button is described by it, and an alert holds it', async (t) => {
  const a11y = await accessibilitySession(t);
  const { app, wid } = await startOnSplash(t, a11y, 'down');
  await waitFor(async () => find(await a11y.tree(app.child.pid), (o) => o.name === 'Abrir mesmo assim' && o.states.includes('showing')), {
    what: 'the offline state',
  });
  // "Abrir mesmo assim" with the service down: the page of the service fails to load.
  await pressKeys(wid, 'Tab', 'Tab', 'Return');
  const button = await waitForFocus(a11y, app, (o) => o.name === 'Tentar de novo', '"Tentar de novo" focused');
  assert.equal(button.role, 'push button');
  assert.match(button.description, /^Não foi possível abrir o Zanfo\. O servidor 127\.0\.0\.1 .+\.$/);
  const alert = find(await a11y.tree(app.child.pid), (o) => ['notification', 'alert'].includes(o.role));
  assert.ok(alert, 'an alert on the page');
  assert.match(JSON.stringify(alert), /O servidor 127\.0\.0\.1/);
  // Enter with the service still down: the offline state, its first button focused.
  await pressKeys(wid, 'Return');
  await waitForFocus(a11y, app, (o) => o.name === 'Tentar agora', '"Tentar agora" focused after the failed probe');
});

test('with a slow service, Space on "Tentar agora" keeps the focus on the page and Enter works after it', async (t) => {
  const a11y = await accessibilitySession(t);
  service.reset();
  service.setMode('slow', { ms: 600000 });
  const home = await makeHome();
  const app = startApp(home, service.origin, a11y.env);
  t.after(async () => {
    await app.kill();
    await home.cleanup();
  });
  const wid = await waitForWindow(app);
  // The first probe gives up after six seconds.
  await waitFor(async () => find(await a11y.tree(app.child.pid), (o) => o.name === 'Tentar agora' && o.states.includes('showing')), {
    what: 'the offline state',
    timeout: 20000,
  });
  await pressKeys(wid, 'Tab');
  await waitForFocus(a11y, app, (o) => o.name === 'Tentar agora', '"Tentar agora" focused');
  await pressKeys(wid, 'space');
  const held = await waitForFocus(a11y, app, (o) => o.role === 'paragraph', 'the status line holding the focus');
  assert.equal(held.text, 'Conectando ao Zanfo…');
  await waitForFocus(a11y, app, (o) => o.name === 'Tentar agora', 'the focus back on "Tentar agora"');
  const probes = () => service.requests().filter((r) => r.path === '/api/v1/health').length;
  const before = probes();
  await pressKeys(wid, 'Return');
  await waitFor(() => probes() > before, { what: 'Enter to probe again' });
});

test('the menus have mnemonics: Alt+A, N opens a window; Alt+J, S opens the about card, whose Shift+Tab stays inside', async (t) => {
  const a11y = await accessibilitySession(t);
  service.reset();
  const { app, wid, page } = await openServicePage(t, service, a11y.env);
  await pressKeys(wid, 'alt+a', 'n');
  await waitFor(async () => (await findWindows('Zanfo', app.child.pid)).length === 2, { what: 'a second window' });
  await pressKeys(wid, 'alt+j', 's');
  await waitForFocus(a11y, app, (o) => o.name === 'Fechar' && o.ancestors.some((a) => a.role === 'dialog' && a.name === 'Zanfo Desktop'), 'the card\'s close button');
  const round = [];
  for (const key of ['shift+Tab', 'shift+Tab', 'Tab', 'Tab']) {
    await pressKeys(wid, key);
    const now = await focusedObject(a11y, app);
    round.push(now ? `${now.role}: ${now.name}` : 'nothing');
  }
  assert.deepEqual(round, ['push button: Copiar', 'push button: Fechar', 'push button: Copiar', 'push button: Fechar']);
  await pressKeys(wid, 'Escape');
  await waitFor(async () => (await page.run({ action: 'text', selector: '#zanfo-about-overlay' })).texts[0] === undefined, {
    what: 'the card to close',
  });
});

test('the find bar names its controls and its match count is the entry\'s description', async (t) => {
  const a11y = await accessibilitySession(t);
  service.reset();
  const { app, wid, page } = await openServicePage(t, service, a11y.env);
  await page.run({ action: 'navigate', url: `${service.origin}/leitura` });
  await page.waitForBridge('/leitura');
  await pressKeys(wid, 'ctrl+f');
  const entry = await waitForFocus(a11y, app, (o) => o.role === 'text', 'the find entry');
  assert.equal(entry.name, 'Localizar na página');
  await xdotool('type', '--delay', '80', 'laranja');
  const counted = await waitForFocus(a11y, app, (o) => o.role === 'text' && o.description === '1 de 3', 'the count as the description');
  assert.deepEqual(counted.relations['described-by']?.map((r) => r.role), ['status bar']);
  await pressKeys(wid, 'Return');
  await waitForFocus(a11y, app, (o) => o.role === 'text' && o.description === '2 de 3', 'the next match counted');
  const tree = await a11y.tree(app.child.pid);
  for (const name of ['Resultado anterior', 'Próximo resultado', 'Fechar a busca']) {
    assert.ok(find(tree, (o) => o.role === 'push button' && o.name === name), `a button named ${name}`);
  }
  assert.equal(find(tree, (o) => o.role === 'push button' && ['Up', 'Down', ''].includes(o.name) && o.states.includes('showing')), null, 'no button without a name of its own');
});

test('a page that stops answering: the bar is an alert, takes the focus, Tab moves between its buttons, Enter reloads', async (t) => {
  const a11y = await accessibilitySession(t);
  service.reset();
  const { app, wid, page } = await openServicePage(t, service, a11y.env);
  service.clearReports();
  const id = service.queueCommand({ action: 'hang' });
  await waitFor(() => page.reports().find((r) => r.id === id), { what: 'the page to start its loop' });
  // The engine notices a busy page when it has input for it.
  const g = await geometry(wid);
  await xdotool('windowfocus', '--sync', wid);
  for (let i = 0; i < 4; i++) {
    await xdotool('mousemove', g.x + 400 + i * 20, g.y + 400);
    await xdotool('key', 'Down');
    await sleep(250);
  }
  const wait = await waitForFocus(a11y, app, (o) => o.name === 'Esperar', '"Esperar" focused when the bar shows', 30000);
  assert.equal(wait.role, 'push button');
  assert.equal(wait.description, 'A página não está respondendo');
  assert.ok(wait.ancestors.some((a) => a.role === 'alert' && a.name === 'A página não está respondendo'), JSON.stringify(wait.ancestors));
  await screenshot('accessibility-unresponsive-bar.png');
  await pressKeys(wid, 'Tab');
  await waitForFocus(a11y, app, (o) => o.name === 'Recarregar' && o.role === 'push button', 'Tab to "Recarregar"');
  service.clearReports();
  await pressKeys(wid, 'Return');
  await waitFor(() => page.reports().find((r) => r.kind === 'bridge' && r.page === '/'), { what: 'the page back', timeout: 20000 });
});

// A page of the service that paints no background and sets no colours is drawn in the engine's
// default black on white, not black on the splash's dark blue.
test('a page that paints no background of its own shows its black text on white', async (t) => {
  service.reset();
  const { wid, page } = await openServicePage(t, service);
  page.run({ action: 'navigate', url: `${service.origin}/simples` }).catch(() => {});
  await waitFor(() => service.requests().some((r) => r.path === '/simples'), { what: 'the plain page' });
  await sleep(2000);
  const [r, g, b] = await meanColour(await screenshot('accessibility-plain-page.png'), SPLASH_MIDDLE);
  assert.ok(r > 230 && g > 230 && b > 230, `the page area is ${r},${g},${b}`);
});
