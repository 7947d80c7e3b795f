// The launch splash: checks that the hosted service answers, then hands the window over to it.
// Without an answer it shows the offline state, retries by itself and offers two buttons.
import './style.css';

const HEALTH_PATH = '/api/v1/health';
const PROBE_TIMEOUT_MS = 6000;
const RETRY_DELAY_MS = 5000;
const CONNECTING_TEXT = 'Conectando ao Zanfo…';
const OFFLINE_TEXT = 'Sem conexão com o servidor — reconectando…';

// The shell defines the effective origin before the page runs; a page opened without the shell
// falls back to the origin the program was built for.
function effectiveServiceOrigin() {
  const candidate = window.__zanfoServiceOrigin;
  if (typeof candidate === 'string') {
    try {
      const url = new URL(candidate);
      if (url.protocol === 'https:' || url.protocol === 'http:') return url.origin;
    } catch {
      // An unusable value is ignored, as if the shell had said nothing.
    }
  }
  return __ZANFO_SERVICE_ORIGIN_DEFAULT__;
}

const serviceOrigin = effectiveServiceOrigin();
const params = new URLSearchParams(location.search);
const holdMode = params.has('hold');

let retryTimer = null;
let backgroundProbeRunning = false;

const root = document.getElementById('bootstrap');
const statusLine = document.getElementById('status');

// The answer is opaque, so any answer at all means the service is reachable; an error status
// hands over like a healthy one.
async function probe() {
  const controller = new AbortController();
  const abortTimer = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
  try {
    await fetch(serviceOrigin + HEALTH_PATH, {
      mode: 'no-cors',
      cache: 'no-store',
      signal: controller.signal,
    });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(abortTimer);
  }
}

// Replacing rather than assigning keeps the splash out of the window's history.
function handOver() {
  location.replace(serviceOrigin + '/');
}

function cancelRetry() {
  if (retryTimer !== null) {
    clearTimeout(retryTimer);
    retryTimer = null;
  }
}

function scheduleRetry() {
  cancelRetry();
  if (!holdMode) retryTimer = setTimeout(backgroundProbe, RETRY_DELAY_MS);
}

function setState(name) {
  root.dataset.state = name;
  statusLine.textContent = name === 'connecting' ? CONNECTING_TEXT : OFFLINE_TEXT;
  cancelRetry();
  if (name === 'offline') scheduleRetry();
}

async function backgroundProbe() {
  retryTimer = null;
  if (backgroundProbeRunning) return;
  backgroundProbeRunning = true;
  const reachable = await probe();
  backgroundProbeRunning = false;
  if (reachable) {
    handOver();
  } else if (root.dataset.state === 'offline') {
    scheduleRetry();
  }
}

async function foregroundConnect() {
  setState('connecting');
  if (await probe()) {
    handOver();
  } else {
    setState('offline');
  }
}

function start() {
  document.getElementById('retry').addEventListener('click', foregroundConnect);
  document.getElementById('force-open').addEventListener('click', handOver);
  window.addEventListener('online', () => {
    if (holdMode || root.dataset.state !== 'offline') return;
    cancelRetry();
    backgroundProbe();
  });
  if (holdMode) {
    setState(params.get('hold') === 'offline' ? 'offline' : 'connecting');
    return;
  }
  foregroundConnect();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
