// Red bar across the top of the page while the web view reports no network; a click reloads.
(function () {
  'use strict';
  try {
    if (window.__zanfoOffline) return;
    window.__zanfoOffline = true;

    var BAR_ID = 'zanfo-offline-bar';
    var bar = document.createElement('div');
    bar.id = BAR_ID;
    // An alert, so that a screen reader says the connection is gone when the bar appears; the
    // sign is left out of what it reads.
    bar.setAttribute('role', 'alert');
    var sign = document.createElement('span');
    sign.setAttribute('aria-hidden', 'true');
    sign.textContent = '\u26A0  ';
    // The words that say what a click does are a button drawn as the bar's own text, so that the
    // reload is reached with Tab and taken with Enter or Space like any button.
    var reload = document.createElement('button');
    reload.type = 'button';
    reload.textContent = 'clique para recarregar';
    var r = reload.style;
    r.font = 'inherit';
    r.letterSpacing = 'inherit';
    r.color = 'inherit';
    r.background = 'none';
    r.border = '0';
    r.margin = '0';
    r.padding = '0';
    r.cursor = 'pointer';
    r.webkitAppearance = 'none';
    r.appearance = 'none';
    // Its ring only while it has the keyboard focus: white, on the red of the bar.
    reload.addEventListener('focus', function () {
      try {
        if (reload.matches(':focus-visible')) {
          r.outline = '2px solid #fff';
          r.outlineOffset = '2px';
        }
      } catch (e) {}
    });
    reload.addEventListener('blur', function () {
      r.outline = '';
      r.outlineOffset = '';
    });
    bar.appendChild(sign);
    bar.appendChild(document.createTextNode('Sistema Offline \u2014 '));
    bar.appendChild(reload);
    var s = bar.style;
    s.position = 'fixed';
    s.top = '0';
    s.left = '0';
    s.right = '0';
    s.zIndex = '2147483647';
    s.background = '#c0392b';
    s.color = '#fff';
    s.textAlign = 'center';
    s.padding = '8px 12px';
    s.font = '600 14px system-ui,sans-serif';
    s.letterSpacing = '.02em';
    s.cursor = 'pointer';
    s.boxShadow = '0 2px 8px rgba(0,0,0,.35)';
    s.display = 'none';

    bar.addEventListener('click', function () {
      try {
        window.location.reload();
      } catch (e) {}
    });

    var parent = document.body || document.documentElement;
    if (parent && !document.getElementById(BAR_ID)) parent.appendChild(bar);

    var update = function () {
      try {
        bar.style.display = navigator.onLine ? 'none' : 'block';
      } catch (e) {}
    };
    update();
    window.addEventListener('online', update);
    window.addEventListener('offline', update);
  } catch (e) {}
})();
