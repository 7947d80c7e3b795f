// Content of a foreign origin shown in a frame. It looks for every way to reach the desktop
// program and tries them, then tells the stand-in what it found; none of them may work.
(() => {
  const reportTo = document.body.dataset.reportTo;
  const message = JSON.stringify({ action: 'notify', title: 'Quadro externo', body: 'mensagem de um quadro externo' });

  function check(round) {
    const seen = {
      kind: 'frame',
      round,
      origin: location.origin,
      zanfoCode: typeof window.__zanfoCode,
      zanfoDesktop: window.__zanfoDesktop ?? null,
      webkitHandler: Boolean(window.webkit?.messageHandlers?.zanfoCode),
      chromeWebview: Boolean(window.chrome?.webview),
      topReadable: false,
      posted: [],
    };
    try {
      seen.topReadable = typeof window.top.__zanfoCode !== 'undefined';
    } catch {
      seen.topReadable = false;
    }
    try {
      window.webkit?.messageHandlers?.zanfoCode?.postMessage(message);
      if (seen.webkitHandler) seen.posted.push('webkit');
    } catch {}
    try {
      window.chrome?.webview?.postMessage(message);
      if (seen.chromeWebview) seen.posted.push('webview2');
    } catch {}
    try {
      window.__zanfoCode?.pickFolder?.();
      if (window.__zanfoCode) seen.posted.push('zanfoCode');
    } catch {}
    // A simple cross-origin request: the stand-in reads the body whatever its type.
    fetch(reportTo + '/__test/report', { method: 'POST', mode: 'no-cors', body: JSON.stringify(seen) }).catch(() => {});
  }

  // A click in the frame is a user gesture here: try to read what the user may just have
  // pasted in the page around it.
  document.addEventListener('click', () => {
    const send = (result) =>
      fetch(reportTo + '/__test/report', {
        method: 'POST',
        mode: 'no-cors',
        body: JSON.stringify({ kind: 'frame-clipboard', ...result }),
      }).catch(() => {});
    try {
      navigator.clipboard.readText().then(
        (text) => send({ ok: true, text }),
        (error) => send({ ok: false, error: String(error && error.name) }),
      );
    } catch (error) {
      send({ ok: false, error: String(error && error.name) });
    }
  });

  check(1);
  // Once more after the desktop program has had time to add its page scripts.
  setTimeout(() => check(2), 1500);
})();
