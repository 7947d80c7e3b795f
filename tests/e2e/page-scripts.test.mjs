// The page scripts in the real program: what a service page gets, and unread price alerts
// turned into desktop notifications shown by a real notification daemon.
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  waitFor,
  closeAndExpectExit,
  screenshot,
  clickElement,
  xdotool,
  ownClipboard,
  openServicePage,
  standInForEveryTest,
} from './lib/harness.mjs';

const ICONS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../icons');

const service = standInForEveryTest();

const NBSP = '\u00a0';

test('unread price alerts become desktop notifications, each announced once', async (t) => {
  service.reset();
  service.setAlerts([
    { id: 1, item: { name: 'Escavadeira CAT 320' }, price: 489900, currency: 'BRL', store: 'Leilões Sul' },
    { id: 2, item: { name: '' }, price: '1234.5' },
    { id: 3, price: 10, currency: 'USD', store: 'Loja <b>' },
  ]);
  const { home, app, wid, page } = await openServicePage(t, service);

  // The first poll comes 5 s after the page has loaded.
  const shown = await waitFor(async () => {
    const n = await home.notifications();
    return n.length >= 3 ? n : null;
  }, { what: 'three notifications', timeout: 20000 });
  // The daemon runs its recording script once a notification, concurrently: the log's order is
  // the daemon's, not the program's, so the texts are compared as a set.
  assert.deepEqual(
    shown.map((n) => [n.title, n.body]).sort(),
    [
      ['Zanfo — Alerta de preco', `Escavadeira CAT 320 — R$${NBSP}489.900,00 (Leilões Sul)`],
      ['Zanfo — Alerta de preco', `Equipamento — R$${NBSP}1.234,50`],
      ['Zanfo — Alerta de preco', `Equipamento — US$${NBSP}10,00 (Loja  b )`],
    ].sort(),
  );
  // The daemon gets the product name, the themed icon and the desktop entry of the application.
  for (const n of shown) {
    assert.deepEqual([n.app, n.icon, n.desktopEntry], ['Zanfo', 'cloud.marvet.zanfo', 'cloud.marvet.zanfo']);
  }
  const poll = service.requests().find((r) => r.path === '/api/v1/price-alerts');
  assert.equal(poll.search, '?unread=1');
  assert.equal(poll.headers.authorization, `Bearer ${service.accessToken}`);
  const seen = await page.run({ action: 'readStorage', key: 'zanfo_pt_notified' });
  assert.deepEqual(JSON.parse(seen.value), [1, 2, 3]);
  await screenshot('page-scripts-notifications.png');

  // A new document polls again: the three are not announced again, and four new ones give one
  // summary.
  service.setAlerts([1, 2, 3, 4, 5, 6, 7].map((id) => ({ id, item: { name: `Item ${id}` }, price: id })));
  await page.run({ action: 'navigate', url: `${service.origin}/` });
  const summary = await waitFor(async () => {
    const n = await home.notifications();
    return n.length >= 4 ? n[3] : null;
  }, { what: 'the summary', timeout: 20000 });
  assert.deepEqual([summary.title, summary.body], [
    'Zanfo — Precos',
    '4 novos alertas de preco. Abra os Precos para ver.',
  ]);
  await sleep(1000);
  assert.equal((await home.notifications()).length, 4);
  await closeAndExpectExit(app, wid);
});

test('an image on the clipboard reaches the page on paste; reading it unasked is refused', async (t) => {
  service.reset();
  const { home, app, wid, page } = await openServicePage(t, service);

  // Without a paste of the user's, the page may not read the clipboard.
  const unasked = await page.run({ action: 'readClipboard' });
  assert.equal(unasked.ok, false);

  await ownClipboard(t, path.join(ICONS, '32x32.png'), 'image/png');

  await clickElement(page, wid, '#message');
  await sleep(300);
  await xdotool('key', 'ctrl+v');
  const withImage = await waitFor(
    () => page.reports().find((r) => r.kind === 'paste' && r.files.some((f) => f.type === 'image/png')),
    { what: 'a paste that carries the image' },
  );
  // WebKitGTK's own paste event carries no image: the bridge read the clipboard (the read is
  // granted right after the user's paste) and added a second paste with "pasted.png".
  await sleep(1000);
  const pastes = page.reports().filter((r) => r.kind === 'paste');
  assert.equal(pastes.length, 2, JSON.stringify(pastes));
  assert.equal(withImage.synthetic, true);
  assert.deepEqual(withImage.files, [{ name: 'pasted.png', type: 'image/png' }]);
  assert.deepEqual(pastes.find((r) => !r.synthetic).files, []);
  await closeAndExpectExit(app, wid);
});

test('a foreign frame clicked right after the user pasted reads nothing from the clipboard', async (t) => {
  service.reset();
  const { home, app, wid, page } = await openServicePage(t, service);
  await page.run({ action: 'click', selector: '#link-frame' });
  await page.waitForBridge('/frame');
  const secret = path.join(home.root, 'segredo.txt');
  await fs.writeFile(secret, 'segredo-copiado-42');
  await ownClipboard(t, secret, 'UTF8_STRING');

  // The user pastes into the page, then clicks into the foreign frame at once.
  await clickElement(page, wid, '#frame-note');
  await sleep(300);
  await xdotool('key', 'ctrl+v');
  await clickElement(page, wid, '#foreign-frame');
  const read = await waitFor(() => page.reports().find((r) => r.kind === 'frame-clipboard'), {
    what: "the frame's attempt",
  });
  assert.equal(read.ok, false, JSON.stringify(read));
  assert.ok(!JSON.stringify(page.reports().filter((r) => r.kind === 'frame-clipboard')).includes('segredo'));
  await closeAndExpectExit(app, wid);
});
