// The service over https, as in production, without touching the machine: a private certificate
// authority made for the test, the stand-in served with a certificate it signed under a test
// host name, and the program run in a private mount namespace whose CA bundle and hosts file
// are the test's (tools/tls-namespace.sh). Only the program's own processes trust that
// authority and resolve that name.
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { startStandIn } from '../../../dev/stand-in.mjs';
import { BINARY } from './harness.mjs';

const run = promisify(execFile);
export const TLS_NAMESPACE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../tools/tls-namespace.sh');
export const SERVICE_HOST = 'zanfo.test';

async function openssl(...args) {
  await run('openssl', args);
}

// A certificate authority of its own in `dir`: { key, cert } file names.
async function authority(dir, name) {
  const key = path.join(dir, `${name}.key`);
  const cert = path.join(dir, `${name}.crt`);
  await openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', `/CN=${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  return { key, cert };
}

// A server certificate for `names`, signed by `ca`: PEM texts { key, cert }.
async function serverCertificate(dir, ca, names) {
  const key = path.join(dir, `server-${names[0]}.key`);
  const request = path.join(dir, `server-${names[0]}.csr`);
  const cert = path.join(dir, `server-${names[0]}.crt`);
  const extensions = path.join(dir, `server-${names[0]}.ext`);
  await openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', request, '-subj', `/CN=${names[0]}`);
  await fs.writeFile(extensions, `subjectAltName=${names.map((n) => `DNS:${n}`).join(',')}\n` +
    'extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n');
  await openssl('x509', '-req', '-in', request, '-CA', ca.cert, '-CAkey', ca.key, '-CAcreateserial',
    '-days', '2', '-out', cert, '-extfile', extensions);
  return { key: await fs.readFile(key, 'utf8'), cert: await fs.readFile(cert, 'utf8') };
}

// The test's authorities and files: `trusted` is the one in the program's bundle, `stranger` one
// it has never heard of. close() removes it all.
export async function makeTestPki() {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'zanfo-tls-'));
  const trusted = await authority(dir, 'Zanfo test CA');
  const stranger = await authority(dir, 'Unknown CA');
  const hosts = path.join(dir, 'hosts');
  await fs.writeFile(hosts, `127.0.0.1 localhost ${SERVICE_HOST}\n::1 localhost ip6-localhost\n`);
  return {
    dir,
    bundle: trusted.cert,
    hosts,
    // The certificate a service presents: signed by the trusted authority for the service's
    // name (the default), for another name (`names`), or by the unknown one (`by: 'stranger'`).
    certificate({ names = [SERVICE_HOST], by = 'trusted' } = {}) {
      return serverCertificate(dir, by === 'trusted' ? trusted : stranger, names);
    },
    close: () => fs.rm(dir, { recursive: true, force: true }),
  };
}

// The stand-in over https under the service's test name, with `certificate` (default: a good
// one); its origin is https://zanfo.test:PORT.
export async function startTlsStandIn(pki, certificate) {
  const tls = { ...(certificate ?? (await pki.certificate())), hostname: SERVICE_HOST };
  return startStandIn({ tls, foreignHost: null });
}

// The program's start options for startApp: run inside the test's namespace.
export function inTestNamespace(pki) {
  return { command: [TLS_NAMESPACE, pki.bundle, pki.hosts, BINARY] };
}
