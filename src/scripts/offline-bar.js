// Red bar across the top of the page while the web view reports no network; a click reloads.
(function () {
  'use strict';
  try {
    if (window.__zanfoOffline) return;
    window.__zanfoOffline = true;

    var BAR_ID = 'zanfo-offline-bar';
    var bar = document.createElement('div');
    bar.id = BAR_ID;
    bar.textContent = '\u26A0  Sistema Offline \u2014 clique para recarregar';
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
