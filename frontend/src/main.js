// The launch splash: checks that the hosted service answers, then hands the window over to it.
// Without an answer it shows the offline state, retries by itself and offers two buttons.
import './style.css';

const HEALTH_PATH = '/api/v1/health';
const PROBE_TIMEOUT_MS = 6000;
// A probe without an answer at its time-out may be on a slow link rather than none. The window
// shows the offline state then, as for a link that is down, but one such request is kept going
// until this much time has passed since it was sent, and hands the window over if it is
// answered: a link with a round trip of seconds gets through by itself.
const SLOW_PROBE_LIMIT_MS = 60000;
const RETRY_DELAY_MS = 5000;
const CONNECTING_TEXT = 'Conectando ao Zanfo…';
const OFFLINE_TEXT = 'Sem conexão com o servidor — reconectando…';

// The shell opens this page with "failed" in the query when a page of the service could not be
// loaded, and with "stopped" when the window's page crashed beyond its automatic reloads. The
// value says why; "host" names the server that failed. Unknown reasons get the general text.
const PROBLEMS = {
  failed: {
    status: 'Não foi possível abrir o Zanfo.',
    button: 'Tentar de novo',
    details: {
      dns: (host) => `O endereço ${host} não foi encontrado. Verifique a conexão com a internet.`,
      network: () => 'O computador está sem acesso à rede. Verifique a conexão com a internet.',
      refused: (host) => `O servidor ${host} recusou a conexão.`,
      timeout: (host) => `O servidor ${host} demorou demais para responder.`,
      tls: (host) => `A conexão segura com ${host} não pôde ser verificada.`,
      redirect: (host) =>
        `O Zanfo enviou esta janela para outro endereço (${host}), que foi aberto no navegador.`,
      other: (host) => `O servidor ${host} não respondeu.`,
    },
  },
  stopped: {
    status: 'A página parou de funcionar.',
    button: 'Recarregar',
    details: {
      memory: () => 'Ela usou memória demais e foi encerrada.',
      other: () => 'Ela foi encerrada de forma inesperada.',
    },
  },
};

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
const problemKind = ['failed', 'stopped'].find((kind) => params.has(kind)) ?? null;

let retryTimer = null;
let backgroundProbeRunning = false;
let slowProbeRunning = false;

const root = document.getElementById('bootstrap');
const statusLine = document.getElementById('status');
const retryButton = document.getElementById('retry');

// The answer is opaque, so any answer at all means the service is reachable; an error status
// hands over like a healthy one.
async function probe() {
  const controller = new AbortController();
  const answered = fetch(serviceOrigin + HEALTH_PATH, {
    mode: 'no-cors',
    cache: 'no-store',
    signal: controller.signal,
  }).then(
    () => true,
    () => false,
  );
  let abortTimer = null;
  const timedOut = new Promise((resolve) => {
    abortTimer = setTimeout(() => resolve(null), PROBE_TIMEOUT_MS);
  });
  const reachable = await Promise.race([answered, timedOut]);
  clearTimeout(abortTimer);
  if (reachable !== null) return reachable;
  keepOrAbort(answered, controller);
  return false;
}

// A probe past its time-out: the first is kept as the slow probe, any other is aborted.
function keepOrAbort(answered, controller) {
  if (slowProbeRunning) {
    controller.abort();
    return;
  }
  slowProbeRunning = true;
  const limit = setTimeout(() => controller.abort(), SLOW_PROBE_LIMIT_MS - PROBE_TIMEOUT_MS);
  answered.then((reachable) => {
    clearTimeout(limit);
    slowProbeRunning = false;
    // Only while the page still waits for the service: not over a problem it is showing.
    const state = root.dataset.state;
    if (reachable && (state === 'offline' || state === 'connecting')) handOver();
  });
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

// The status line holds the focus where no button does: from the start, so that a screen reader
// has something to read when the window opens, and while the buttons that had it are hidden
// (else the focus would be nowhere and Enter would do nothing). The offline state gives it back
// to its first button when the user was on the buttons.
let focusParked = false;

function focusStatus() {
  statusLine.tabIndex = -1;
  statusLine.focus({ preventScroll: true });
}

function parkFocus() {
  focusParked = true;
  focusStatus();
}

function focusIn(selector) {
  const active = document.activeElement;
  return Boolean(active && active !== document.body && active.closest(selector));
}

function setState(name) {
  const buttonsHadFocus = focusIn('.actions');
  root.dataset.state = name;
  statusLine.textContent = name === 'connecting' ? CONNECTING_TEXT : OFFLINE_TEXT;
  cancelRetry();
  if (name === 'offline') {
    if (buttonsHadFocus || (focusParked && document.activeElement === statusLine)) {
      retryButton.focus();
    }
    focusParked = false;
    scheduleRetry();
  } else if (buttonsHadFocus) {
    parkFocus();
  }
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

// What failed, with one button that goes back through the probe. Built only in this state, so
// the start page's own markup stays as it is.
function showProblem(kind) {
  const problem = PROBLEMS[kind];
  const reason = params.get(kind);
  const describe = Object.hasOwn(problem.details, reason) ? problem.details[reason] : problem.details.other;
  const detailText = describe(params.get('host') || serviceHost());
  root.dataset.state = kind;
  statusLine.textContent = problem.status;
  const detail = document.createElement('p');
  detail.id = 'detail';
  detail.className = 'detail only-problem';
  // Said as an alert, and again as the description of the focused button: what failed and why.
  // The description names the words, not the alert, whose own text a description leaves out.
  detail.setAttribute('role', 'alert');
  const words = document.createElement('span');
  words.id = 'detail-text';
  words.textContent = detailText;
  detail.append(words);
  const actions = document.createElement('div');
  actions.className = 'actions only-problem';
  const again = document.createElement('button');
  again.id = 'again';
  again.type = 'button';
  again.textContent = problem.button;
  again.setAttribute('aria-describedby', 'status detail-text');
  again.addEventListener('click', leaveProblem);
  actions.append(again);
  statusLine.after(detail, actions);
  again.focus();
}

function serviceHost() {
  return new URL(serviceOrigin).hostname;
}

// Back to the plain start page, in place: the address loses the problem, and the probe decides
// whether the window hands over or shows the offline state.
function leaveProblem() {
  if (focusIn('.only-problem')) parkFocus();
  for (const element of document.querySelectorAll('.only-problem')) element.remove();
  history.replaceState(null, '', location.pathname);
  foregroundConnect();
}

// Tab and Shift+Tab go round the buttons that are shown, as in a dialog: past the last one the
// window has nothing else to take the focus, and it would be nowhere for one press. Shift+Tab
// comes as the key "Unidentified" with the code Tab.
function keepTabInPage(event) {
  if (event.key !== 'Tab' && event.code !== 'Tab') return;
  // A card laid over the page (the about card) keeps its own Tab.
  if (event.defaultPrevented || !root.contains(document.activeElement)) {
    if (document.activeElement !== document.body) return;
  }
  const shown = [...document.querySelectorAll('.actions button')].filter((b) => b.offsetParent !== null);
  const back = event.shiftKey || event.key !== 'Tab';
  const at = shown.indexOf(document.activeElement);
  if (shown.length === 0) {
    event.preventDefault();
    return;
  }
  if (at === -1 || (back ? at === 0 : at === shown.length - 1)) {
    event.preventDefault();
    shown[back ? shown.length - 1 : 0].focus();
  }
}

function reloaded() {
  const [navigation] = performance.getEntriesByType('navigation');
  return navigation?.type === 'reload';
}

function start() {
  retryButton.addEventListener('click', foregroundConnect);
  document.addEventListener('keydown', keepTabInPage);
  focusStatus();
  document.getElementById('force-open').addEventListener('click', handOver);
  window.addEventListener('online', () => {
    if (holdMode || root.dataset.state !== 'offline') return;
    cancelRetry();
    backgroundProbe();
  });
  // Reloading the page (Ctrl+R) means trying again, as its button does.
  if (problemKind && !reloaded()) {
    showProblem(problemKind);
    return;
  }
  if (problemKind) history.replaceState(null, '', location.pathname);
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
