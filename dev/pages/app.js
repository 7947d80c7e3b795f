// Page logic of the stand-in service. Like the hosted application it keeps its bearer token in
// local storage and offers the code mode only when the desktop bridge is there. Every outcome is
// also posted to /__test/report, and queued test commands are fetched from /__test/commands, so
// end-to-end tests in another process can drive the page and read what it got.
(() => {
  try {
    localStorage.setItem('access_token', document.body.dataset.accessToken);
  } catch {
    // Storage may be unavailable; the session cookie still identifies the user.
  }

  const log = document.getElementById('code-log');
  const status = document.getElementById('code-status');
  const buttons = document.querySelectorAll('[data-action]');
  let attached = false;

  function report(entry) {
    return fetch('/__test/report', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ page: location.pathname, ...entry }),
    }).catch(() => {});
  }

  function show(line) {
    if (!log) return;
    log.textContent += line + '\n';
    log.scrollTop = log.scrollHeight;
  }

  function field(id) {
    return document.getElementById(id).value;
  }

  // The arguments each button passes, read from the form.
  const FORM_ARGS = {
    pickFolder: () => [],
    getBinding: () => [field('project-id')],
    setBinding: () => [field('project-id'), field('project-dir')],
    gitStatus: () => [field('project-dir')],
    listTree: () => [field('project-dir')],
    spawn: () => [
      { projectDir: field('project-dir'), apiKey: field('api-key'), model: field('model') || undefined },
    ],
    send: () => [{ type: 'user', text: field('message') }],
    kill: () => [],
  };

  function describeError(value) {
    return value instanceof Error ? { error: String(value.message || value) } : value;
  }

  // For large answers and for timing: only how many entries or files came back, when the
  // request left and when its answer arrived (page clock).
  function summarize(data) {
    if (Array.isArray(data?.entries)) return { entries: data.entries.length };
    if (Array.isArray(data?.files)) return { files: data.files.length, repo: data.repo };
    return data;
  }

  async function runBridge(action, args, id = null, summary = false) {
    const code = window.__zanfoCode;
    if (!code || typeof code[action] !== 'function' || !(action in FORM_ARGS)) {
      show(`${action}: ponte indisponível`);
      return report({ kind: 'result', id, action, ok: false, data: { error: 'ponte indisponível' } });
    }
    try {
      const sentAt = Date.now();
      const data = await code[action](...args);
      if (summary) {
        const answeredAt = Date.now();
        // What of the agents' output had arrived when the answer did.
        const seen = { byAgent: { ...flood.byAgent }, exited: flood.exited };
        return report({ kind: 'result', id, action, ok: true, data: summarize(data), sentAt, answeredAt, flood: seen });
      }
      show(`${action} ✓ ${JSON.stringify(data)}`);
      return report({ kind: 'result', id, action, ok: true, data });
    } catch (error) {
      const data = describeError(error);
      show(`${action} ✗ ${JSON.stringify(data)}`);
      return report({ kind: 'result', id, action, ok: false, data });
    }
  }

  // One bridge call with the page's own clock on it: the longest the page's event loop went
  // without turning (a timer set again each time it fires, as long as the call lasts), how
  // long the bridge script took over each delivery and the largest delivery it read; then the
  // answer's SHA-256 (of its JSON text) and size, for the test to compare with what it expects.
  // With `reloadAfter` the page reloads once that many deliveries have come, mid-answer.
  async function watchedCall(command) {
    const { id } = command;
    const code = window.__zanfoCode;
    const deliveries = { count: 0, longest: 0, largest: 0 };
    let began = 0;
    const before = () => {
      began = performance.now();
    };
    const after = (event) => {
      deliveries.count += 1;
      deliveries.longest = Math.max(deliveries.longest, performance.now() - began);
      deliveries.largest = Math.max(deliveries.largest, String(event.detail).length);
      if (command.reloadAfter && deliveries.count === command.reloadAfter) {
        report({ kind: 'reloading', id, deliveries: deliveries.count }).then(() => location.reload());
      }
    };
    // Around the bridge's own listener: first on the way down, last at the document.
    window.addEventListener('zanfo-relay-deliver', before, true);
    document.addEventListener('zanfo-relay-deliver', after);
    // Timers stay inside the page's process (a message channel's messages pass through
    // another process, whose own delays would count), at most 4 ms apart once nested.
    let last = performance.now();
    let longestGap = 0;
    let watching = true;
    const turn = () => {
      if (!watching) return;
      const now = performance.now();
      longestGap = Math.max(longestGap, now - last);
      last = now;
      setTimeout(turn, 0);
    };
    setTimeout(turn, 0);
    let ok = true;
    let data;
    try {
      data = await code[command.call](...(command.args || []));
    } catch (error) {
      ok = false;
      data = describeError(error);
    }
    // The task that settled the call counts too; what the page does after it (below) does not.
    longestGap = Math.max(longestGap, performance.now() - last);
    watching = false;
    window.removeEventListener('zanfo-relay-deliver', before, true);
    document.removeEventListener('zanfo-relay-deliver', after);
    const text = JSON.stringify(data);
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
    const sha256 = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    return report({ kind: 'watched', id, ok, sha256, length: text.length, longestGap, deliveries });
  }

  function globals() {
    return {
      href: location.href,
      title: document.title,
      zanfoCode: typeof window.__zanfoCode,
      zanfoDesktop: window.__zanfoDesktop ?? null,
      offlineBar: Boolean(window.__zanfoOffline),
      priceAlerts: Boolean(window.__zanfoPriceAlerts),
      clipboardBridge: Boolean(window.__zanfoClipboardBridge),
      devicePixelRatio: window.devicePixelRatio,
      hasFocus: document.hasFocus(),
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
    };
  }

  // What arrived of a numbered flood of agent events ("seq", n = 1, 2, ...), per agent when the
  // events name theirs, how many exited events came, and how many values that were no event.
  const flood = { count: 0, inOrder: true, byAgent: {}, exited: 0, other: 0 };

  // Commands queued by tests. Bridge actions take their arguments from the command.
  async function runCommand(command) {
    const { id, action } = command;
    switch (action) {
      case 'flood':
        return report({ kind: 'flood', id, ...flood });
      case 'many': {
        // `count` calls of one bridge action at once; what came back, tallied.
        const code = window.__zanfoCode;
        const tally = { ok: 0, failed: 0, errors: {}, repo: { true: 0, false: 0 } };
        const calls = [];
        for (let i = 0; i < command.count; i++) {
          calls.push(
            Promise.resolve()
              .then(() => code[command.call](...(command.args || [])))
              .then(
                (data) => {
                  tally.ok += 1;
                  if (data && typeof data.repo === 'boolean') tally.repo[data.repo] += 1;
                },
                (error) => {
                  tally.failed += 1;
                  const text = String((error && (error.message || error.error)) || error);
                  tally.errors[text] = (tally.errors[text] || 0) + 1;
                },
              ),
          );
        }
        await Promise.all(calls);
        return report({ kind: 'many', id, ...tally });
      }
      case 'watched':
        return watchedCall(command);
      case 'inspect':
        return report({ kind: 'inspect', id, ...globals() });
      case 'readStorage': {
        let value = null;
        try {
          value = localStorage.getItem(command.key);
        } catch {}
        return report({ kind: 'storage', id, key: command.key, value });
      }
      case 'navigate':
        await report({ kind: 'navigate', id, url: command.url });
        location.href = command.url;
        return;
      case 'confirm': {
        // A real question: the answer is what the user chose in the dialog.
        const answer = window.confirm(command.question || 'Continuar?');
        return report({ kind: 'confirm', id, answer });
      }
      case 'readClipboard': {
        // Reading the clipboard without the user's paste must be refused.
        try {
          const items = await navigator.clipboard.read();
          return report({ kind: 'clipboard', id, ok: true, items: items.length });
        } catch (error) {
          return report({ kind: 'clipboard', id, ok: false, error: String(error && error.name) });
        }
      }
      case 'text': {
        // The text of every element matching a selector, so a test can read what is shown.
        const texts = [...document.querySelectorAll(command.selector)].map((e) => e.textContent);
        return report({ kind: 'text', id, selector: command.selector, texts });
      }
      case 'rect': {
        // Where an element is, in viewport pixels, so a test can click it for real.
        const element = document.querySelector(command.selector);
        const r = element ? element.getBoundingClientRect() : null;
        return report({
          kind: 'rect',
          id,
          selector: command.selector,
          rect: r && { x: r.x, y: r.y, width: r.width, height: r.height },
          // The window's own chrome above the page (a menu bar), which screen positions include.
          chromeTop: window.outerHeight - window.innerHeight,
        });
      }
      case 'selection': {
        // What the user (or the find bar) has selected, and in which element.
        const selection = document.getSelection();
        const node = selection && selection.anchorNode;
        const element = node && (node.nodeType === 1 ? node : node.parentElement);
        const inside = element && element.closest('[id]');
        return report({
          kind: 'selection',
          id,
          text: selection ? selection.toString() : '',
          element: inside ? inside.id : null,
        });
      }
      case 'value': {
        const element = document.querySelector(command.selector);
        return report({ kind: 'value', id, value: element ? element.value : null });
      }
      case 'setCookie': {
        // A cookie the page sets itself, as a login kept by the page would be.
        document.cookie = String(command.cookie);
        return report({ kind: 'cookie', id, cookies: document.cookie });
      }
      case 'focus': {
        document.querySelector(command.selector)?.focus();
        return report({ kind: 'focus', id, active: document.activeElement?.id ?? null });
      }
      case 'ownFind': {
        // A page with its own search: it takes Ctrl+F and says so.
        document.addEventListener('keydown', (event) => {
          if (event.ctrlKey && event.key.toLowerCase() === 'f') {
            event.preventDefault();
            report({ kind: 'ownFind' });
          }
        });
        return report({ kind: 'ownFindReady', id });
      }
      case 'hang': {
        // A page that stops answering: its script never ends.
        await report({ kind: 'hanging', id });
        for (;;) {}
      }
      case 'print':
        await report({ kind: 'printing', id });
        window.print();
        return;
      case 'newWindow': {
        // Asks for a new window from a script, without the user: window.open, a link with
        // target="_blank" that the script clicks, or a form with that target that it submits.
        await report({ kind: 'newWindow', id, url: command.url, how: command.how });
        if (command.how === 'form') {
          const form = Object.assign(document.createElement('form'), { action: command.url, target: '_blank', method: 'get' });
          document.body.append(form);
          form.submit();
          form.remove();
        } else if (command.how === 'link') {
          const link = Object.assign(document.createElement('a'), { href: command.url, target: '_blank' });
          document.body.append(link);
          link.click();
          link.remove();
        } else {
          window.open(command.url);
        }
        return;
      }
      case 'click': {
        const element = document.querySelector(command.selector);
        await report({ kind: 'click', id, selector: command.selector, found: Boolean(element) });
        element?.click();
        return;
      }
      default:
        return runBridge(action, Array.isArray(command.args) ? command.args : [], id, Boolean(command.summary));
    }
  }

  async function pollCommands() {
    try {
      const response = await fetch('/__test/commands/next', { cache: 'no-store' });
      if (response.status === 200) {
        // A detached command (a folder picker left open, say) does not hold up the next ones.
        const command = await response.json();
        if (command.detach) runCommand(command);
        else await runCommand(command);
      }
    } catch {
      // The stand-in may be switched down; keep polling.
    }
    setTimeout(pollCommands, 250);
  }

  function attachBridge() {
    const code = window.__zanfoCode;
    if (attached || !code) return;
    attached = true;
    const desktop = window.__zanfoDesktop;
    if (status) status.textContent = `Ponte nativa conectada (${desktop ? desktop.bridge : 'desconhecida'}).`;
    buttons.forEach((b) => (b.disabled = false));
    code.onEvent((event) => {
      // A numbered flood is tallied, not shown and reported line by line.
      // So is anything that is not an event object (an agent printing numbers or text).
      if (!event || typeof event !== 'object' || typeof event.type !== 'string') {
        flood.other += 1;
        return;
      }
      if (event.type === 'seq') {
        flood.count += 1;
        if (event.n !== flood.count) flood.inOrder = false;
        if (event.agent !== undefined) flood.byAgent[event.agent] = (flood.byAgent[event.agent] || 0) + 1;
        return;
      }
      if (event.type === 'exited') flood.exited += 1;
      show(`evento ${JSON.stringify(event)}`);
      report({ kind: 'event', event });
    });
    report({ kind: 'bridge', ...globals() });
  }

  buttons.forEach((button) => {
    button.disabled = true;
    button.addEventListener('click', () => {
      const action = button.dataset.action;
      runBridge(action, FORM_ARGS[action]());
    });
  });

  // Keys, as the page sees them, with the page clock's time.
  document.addEventListener('keydown', (event) => {
    report({ kind: 'key', key: event.key, at: Date.now() });
  });

  // Pastes, as the page sees them: the user's own and any the desktop program adds.
  document.addEventListener('paste', (event) => {
    const files = [...(event.clipboardData?.files || [])].map((f) => ({ name: f.name, type: f.type }));
    report({ kind: 'paste', synthetic: Boolean(event.__zanfoSynthetic), files });
  });

  // The desktop program adds the bridge once the page has finished loading.
  const watch = setInterval(() => {
    attachBridge();
    if (attached) clearInterval(watch);
  }, 200);
  report({ kind: 'loaded', ...globals() });
  pollCommands();
})();
