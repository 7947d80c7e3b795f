// The service as in production, over https: the program in a private mount namespace trusts only
// the test's certificate authority and finds the service under a test name (lib/tls.mjs). The
// login survives a restart, and a redirect away, plain http, a certificate fault or a slow link
// never strand the user on the splash.
import { before, after } from 'node:test';
import { test } from './lib/displays.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startStandIn } from '../../dev/stand-in.mjs';
import { waitFor, makeHome, startApp, waitForWindow, pageDriver, pressKeys, screenshot } from './lib/harness.mjs';
import { SERVICE_HOST, inTestNamespace, makeTestPki, startTlsStandIn } from './lib/tls.mjs';

let pki;
let service;
before(async () => {
  pki = await makeTestPki();
  service = await startTlsStandIn(pki);
});
after(async () => {
  await service?.close();
  await pki?.close();
});

// The program started in the test's namespace against `standIn`, stopped and its home removed
// when the test ends (unless `home` is given: the test owns it then).
async function startOverTls(t, standIn, { home, env = {} } = {}) {
  const own = !home;
  home ??= await makeHome();
  const app = startApp(home, standIn.origin, env, inTestNamespace(pki));
  t.after(async () => {
    await app.kill();
    if (own) await home.cleanup();
  });
  const wid = await waitForWindow(app);
  return { home, app, wid };
}

const requestsTo = (standIn, p) => standIn.requests().filter((r) => r.path === p);

test('over https the splash hands over, the bridge answers and price alerts become notifications', async (t) => {
  service.reset();
  const { home } = await startOverTls(t, service);
  const page = pageDriver(service);
  await page.waitForBridge('/');
  const answer = await page.run({ action: 'getBinding', args: ['projeto-tls'] });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const shown = await waitFor(async () => {
    const n = await home.notifications();
    return n.length >= 2 ? n : null;
  }, { what: 'the price alerts as notifications', timeout: 20000 });
  assert.ok(shown.every((n) => n.title === 'Zanfo — Alerta de preco'), JSON.stringify(shown));
  assert.equal(requestsTo(service, '/api/v1/price-alerts')[0].headers.authorization, `Bearer ${service.accessToken}`);
});

test('the login survives a restart: the cookies of the page and of the server come back, kept where only the user can read them', async (t) => {
  service.reset();
  const home = await makeHome();
  t.after(() => home.cleanup());
  const page = pageDriver(service);
  {
    const { app, wid } = await startOverTls(t, service, { home });
    await page.waitForBridge('/');
    const set = await page.run({ action: 'setCookie', cookie: 'zanfo_lembrar=sim; Path=/; Secure; SameSite=Lax; Max-Age=86400' });
    assert.match(set.cookies, /zanfo_lembrar=sim/);
    // The first page's own request carried neither: this home had no cookie yet.
    assert.equal(requestsTo(service, '/')[0].headers.cookie, undefined);
    await pressKeys(wid, 'ctrl+q');
    assert.equal((await app.exited).code, 0);
  }
  const store = path.join(home.dataDir, 'webview', 'cookies.sqlite');
  assert.equal((await fs.stat(store)).mode & 0o777, 0o600, 'the cookie store is the user\'s alone');
  for (const name of await fs.readdir(path.dirname(store))) {
    if (!name.startsWith('cookies.sqlite')) continue;
    assert.equal((await fs.stat(path.join(path.dirname(store), name))).mode & 0o077, 0, name);
  }

  service.clearRequests();
  service.clearReports();
  await startOverTls(t, service, { home });
  await page.waitForBridge('/');
  const cookies = (requestsTo(service, '/')[0].headers.cookie ?? '').split(/;\s*/).sort();
  // The persistent ones come back; the server's session cookie ended with the session.
  assert.deepEqual(cookies, [`zanfo_lembrar=sim`, `zanfo_login=${service.accessToken}`]);
});

test('a service that sends the window to another host ends on a built-in page that says so, with "Tentar de novo"', async (t) => {
  service.reset();
  const elsewhere = 'https://entrar.example/login?volta=zanfo';
  service.setMode('redirect', { to: elsewhere });
  const { home, wid } = await startOverTls(t, service);
  await waitFor(async () => (await home.opened()).includes(elsewhere), { what: 'the other address in the browser' });
  await sleep(1500);
  await screenshot('tls-redirected-away.png');
  assert.deepEqual(await home.opened(), [elsewhere]);
  // "Tentar de novo" has the focus: Enter goes back through the probe, and the service sends the
  // window away again.
  const probes = requestsTo(service, '/api/v1/health').length;
  await pressKeys(wid, 'Return');
  await waitFor(() => requestsTo(service, '/api/v1/health').length > probes, { what: 'the probe after "Tentar de novo"' });
  await waitFor(async () => (await home.opened()).length === 2, { what: 'the other address once more' });
});

test('plain http to the service\'s host is refused like a failed secure connection: nothing is asked of it', async (t) => {
  service.reset();
  // Anyone on the network could answer plain http under the service's name.
  const plain = await startStandIn({ foreignHost: null });
  t.after(() => plain.close());
  const downgraded = `http://${SERVICE_HOST}:${new URL(plain.origin).port}/`;
  service.setMode('redirect', { to: downgraded });
  const { home, wid } = await startOverTls(t, service);
  await waitFor(() => requestsTo(service, '/').length >= 1, { what: 'the hand-over' });
  await sleep(2000);
  await screenshot('tls-downgrade-refused.png');
  assert.deepEqual(plain.requests(), []);
  assert.deepEqual(await home.opened(), []);
  const probes = requestsTo(service, '/api/v1/health').length;
  await pressKeys(wid, 'Return');
  await waitFor(() => requestsTo(service, '/api/v1/health').length > probes, { what: 'the probe after "Tentar de novo"' });
  await sleep(1500);
  assert.deepEqual(plain.requests(), []);
});

test('a slow link gets through by itself: a probe answered after its time-out still hands over', async (t) => {
  service.reset();
  // Every answer of the service comes 8 s late, past the probe's 6 s.
  service.setMode('slow', { ms: 8000 });
  await startOverTls(t, service);
  const page = pageDriver(service);
  await waitFor(() => page.reports().find((r) => r.kind === 'bridge' && r.page === '/'), {
    what: 'the service page over the slow link',
    timeout: 40000,
  });
});

for (const [fault, certificate] of [
  ['a certificate of an authority the system does not trust', { by: 'stranger' }],
  ['a certificate for another name', { names: ['outro.test'] }],
]) {
  test(`${fault} is said on the splash at once, with no way around it`, async (t) => {
    const faulty = await startTlsStandIn(pki, await pki.certificate(certificate));
    t.after(() => faulty.close());
    const { wid } = await startOverTls(t, faulty);
    await waitFor(() => faulty.refusedHandshakes() >= 1, { what: 'the refused handshake' });
    await sleep(2000);
    await screenshot(`tls-fault-${certificate.by ?? 'name'}.png`);
    // The built-in page waits for the user: no retry every 5 s as on a link that is down.
    const refused = faulty.refusedHandshakes();
    await sleep(6000);
    assert.equal(faulty.refusedHandshakes(), refused);
    assert.deepEqual(faulty.requests(), []);
    void wid;
  });
}
