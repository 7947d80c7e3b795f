// The about card: build, server and environment facts over the current page, with a button that
// copies them as plain text for remote support. Native code fills in the settings and versions.
(function () {
  'use strict';
  try {
    var SETTINGS = __ZANFO_SETTINGS__;
    var SHELL_VERSION = '__ZANFO_SHELL__';
    var HEALTH_PATH = '/api/v1/health';
    var OVERLAY_ID = 'zanfo-about-overlay';
    var STYLE_ID = 'zanfo-about-style';
    var ON_CLASS = 'zanfo-about-on';
    var FADE_MS = 200;
    var LABEL_MS = 1600;
    var CSS = [
      '#zanfo-about-overlay{position:fixed;top:0;right:0;bottom:0;left:0;z-index:2147483600;' +
        'display:flex;align-items:center;justify-content:center;background:rgba(3,8,14,.62);' +
        'opacity:0;transition:opacity .16s ease-out}',
      '#zanfo-about-overlay.zanfo-about-on{opacity:1}',
      '.zanfo-about-card{width:min(400px,calc(100vw - 40px));box-sizing:border-box;padding:28px;' +
        'background:var(--bg-3,#131A26);border:1px solid var(--line-2,rgba(150,170,200,.18));' +
        'border-radius:var(--radius-md,16px);box-shadow:var(--shadow-lg,0 14px 40px rgba(3,8,14,.4));' +
        'color:var(--tx,#ECF1F8);font-family:var(--font-sans,system-ui,sans-serif);' +
        'transform:scale(.97);opacity:0;' +
        'transition:transform .2s cubic-bezier(.22,1,.36,1),opacity .2s ease-out}',
      '#zanfo-about-overlay.zanfo-about-on .zanfo-about-card{transform:scale(1);opacity:1}',
      '.zanfo-about-title{margin:0;font:600 1.25rem/1.3 var(--font-display,system-ui,sans-serif);' +
        'letter-spacing:-.01em;color:var(--tx,#ECF1F8)}',
      '.zanfo-about-sub{margin:4px 0 20px;font-size:.8rem;color:var(--tx-dim,#97A3B5)}',
      '.zanfo-about-rows{display:grid;grid-template-columns:auto 1fr;gap:10px 18px;' +
        'margin:0 0 16px;align-items:baseline}',
      '.zanfo-about-rows dt{margin:0;font:500 .68rem/1.4 var(--font-mono,Consolas,monospace);' +
        'letter-spacing:.08em;text-transform:uppercase;color:var(--tx-dim,#97A3B5)}',
      '.zanfo-about-rows dd{margin:0;font:500 .85rem/1.4 var(--font-mono,Consolas,monospace);' +
        'font-variant-numeric:tabular-nums;text-align:right;overflow-wrap:anywhere;' +
        'color:var(--tx,#ECF1F8)}',
      '.zanfo-about-env{margin:0 0 22px;font:400 .7rem/1.5 var(--font-mono,Consolas,monospace);' +
        'color:var(--tx-dim,#97A3B5)}',
      '.zanfo-about-actions{display:flex;justify-content:flex-end;gap:10px}',
      '.zanfo-about-actions button{font:500 .8rem/1 var(--font-sans,system-ui,sans-serif);' +
        'padding:9px 16px;border-radius:10px;cursor:pointer;' +
        'transition:background .15s ease-out,color .15s ease-out}',
      '.zanfo-about-actions button:focus-visible{outline:2px solid var(--accent,#34B3EC);' +
        'outline-offset:2px}',
      '#zanfo-about-copy{background:transparent;border:1px solid var(--line-2,rgba(150,170,200,.18));' +
        'color:var(--tx-dim,#97A3B5)}',
      '#zanfo-about-copy:hover{background:var(--bg-item-hover,rgba(255,255,255,.05));' +
        'color:var(--tx,#ECF1F8)}',
      '#zanfo-about-close{background:var(--azure-soft,rgba(52,179,236,.12));' +
        'border:1px solid rgba(52,179,236,.35);color:var(--azure-strong,#5FC8F5)}',
      '#zanfo-about-close:hover{background:rgba(52,179,236,.22)}',
      '@media (prefers-reduced-motion:reduce){' +
        '#zanfo-about-overlay,.zanfo-about-card,.zanfo-about-actions button{transition:none}}',
    ].join('\n');

    var doc = document;
    var settings = SETTINGS || {};

    function text(value) {
      return value === undefined || value === null ? '' : String(value);
    }

    function make(tag, className) {
      var node = doc.createElement(tag);
      if (className) node.className = className;
      return node;
    }

    function parseOrigin(value) {
      try {
        var url = new URL(text(value));
        return { origin: url.origin, host: url.hostname };
      } catch (e) {
        var raw = text(value).replace(/\/+$/, '');
        return { origin: raw, host: raw.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '') };
      }
    }

    // A card already open hands over the element to refocus and goes at once.
    var previous = doc.getElementById(OVERLAY_ID);
    var prevFocus =
      previous && previous.__zanfoPrevFocus ? previous.__zanfoPrevFocus : doc.activeElement;
    if (previous && previous.parentNode) previous.parentNode.removeChild(previous);

    // The style sheet stays in the document for later openings.
    var style = doc.getElementById(STYLE_ID);
    if (!style) {
      style = make('style');
      style.id = STYLE_ID;
      (doc.head || doc.documentElement).appendChild(style);
    }
    style.textContent = CSS;

    var ua = text(navigator.userAgent);
    var os;
    if (/windows/i.test(ua)) os = 'Windows';
    else if (/mac os x|macintosh/i.test(ua)) os = 'macOS';
    else if (/linux/i.test(ua)) os = 'Linux';
    else os = text(navigator.platform) || '?';

    var webview;
    var match;
    if (os === 'Windows') {
      match = /Chrome\/([0-9]+)/i.exec(ua);
      webview = 'WebView2' + (match ? ' (Chromium ' + match[1] + ')' : '');
    } else {
      match = /AppleWebKit\/([0-9.]+)/i.exec(ua);
      webview =
        (os === 'macOS' ? 'WKWebView' : 'WebKitGTK') + (match ? ' (WebKit ' + match[1] + ')' : '');
    }
    var envLine =
      text(settings.shellName) + ' ' + SHELL_VERSION + ' \u00b7 ' + webview + ' \u00b7 ' + os;

    var service = parseOrigin(settings.serviceOrigin);
    var domain = text(settings.serviceDomain).toLowerCase();
    var pageHost = text(window.location.hostname).toLowerCase();
    var onDomain =
      domain !== '' &&
      (pageHost === domain ||
        (pageHost.length > domain.length + 1 &&
          pageHost.slice(pageHost.length - domain.length - 1) === '.' + domain));
    var host = onDomain ? window.location.hostname : service.host;
    var healthUrl = (onDomain ? window.location.origin : service.origin) + HEALTH_PATH;

    // The backdrop and the card; outside values only ever go in as text.
    var backdrop = make('div');
    backdrop.id = OVERLAY_ID;
    backdrop.__zanfoPrevFocus = prevFocus;

    var card = make('div', 'zanfo-about-card');
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-modal', 'true');
    card.setAttribute('aria-labelledby', 'zanfo-about-title');

    var title = make('h2', 'zanfo-about-title');
    title.id = 'zanfo-about-title';
    title.textContent = 'Zanfo Desktop';

    var subtitle = make('p', 'zanfo-about-sub');
    subtitle.textContent = 'Cliente desktop do Zanfo \u00b7 Marvet';

    var rows = make('dl', 'zanfo-about-rows');
    var row = function (term, id) {
      var dt = make('dt');
      dt.textContent = term;
      var dd = make('dd');
      dd.id = id;
      rows.appendChild(dt);
      rows.appendChild(dd);
      return dd;
    };
    var buildValue = row('Build desktop', 'zanfo-about-build');
    var serverValue = row('Zanfo servidor', 'zanfo-about-server');
    serverValue.setAttribute('aria-live', 'polite');
    serverValue.textContent = '\u2026';
    var hostValue = row('Servidor', 'zanfo-about-host');

    var env = make('p', 'zanfo-about-env');
    env.id = 'zanfo-about-env';

    var actions = make('div', 'zanfo-about-actions');
    var copyButton = make('button');
    copyButton.type = 'button';
    copyButton.id = 'zanfo-about-copy';
    copyButton.setAttribute('aria-live', 'polite');
    copyButton.textContent = 'Copiar';
    var closeButton = make('button');
    closeButton.type = 'button';
    closeButton.id = 'zanfo-about-close';
    closeButton.textContent = 'Fechar';
    actions.appendChild(copyButton);
    actions.appendChild(closeButton);

    card.appendChild(title);
    card.appendChild(subtitle);
    card.appendChild(rows);
    card.appendChild(env);
    card.appendChild(actions);
    backdrop.appendChild(card);
    (doc.body || doc.documentElement).appendChild(backdrop);

    buildValue.textContent = 'v__ZANFO_BUILD__';
    hostValue.textContent = host;
    env.textContent = envLine;

    // The server version the hosted page shows in its sidebar footer, when it looks like one.
    var fromPage = false;
    var footer = doc.querySelector('.account-mini__version');
    if (footer) {
      var shown = text(footer.textContent).trim();
      if (/^v?[0-9]+(\.[0-9]+)*$/.test(shown)) {
        serverValue.textContent = shown;
        fromPage = true;
      }
    }

    // The service's own answer; it lands in this card only, even if a newer one replaced it.
    var noAnswer = function () {
      if (!fromPage) serverValue.textContent = '\u2014';
    };
    try {
      fetch(healthUrl, { method: 'GET', headers: { Accept: 'application/json' } })
        .then(function (response) {
          if (!response.ok) throw new Error('status');
          return response.json();
        })
        .then(function (health) {
          var app = health && health.version && health.version.app;
          if (!app) throw new Error('version');
          serverValue.textContent = 'v' + text(app).replace(/^v/, '');
        })
        .catch(noAnswer);
    } catch (e) {
      noAnswer();
    }

    var closed = false;
    var removeBackdrop = function () {
      if (backdrop.parentNode) backdrop.parentNode.removeChild(backdrop);
    };
    var onKey;
    var close = function () {
      if (closed) return;
      closed = true;
      doc.removeEventListener('keydown', onKey, true);
      backdrop.classList.remove(ON_CLASS);
      var reduced = false;
      try {
        reduced = !!(
          window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches
        );
      } catch (e) {}
      if (reduced) removeBackdrop();
      else window.setTimeout(removeBackdrop, FADE_MS);
      try {
        if (prevFocus && typeof prevFocus.focus === 'function' && doc.contains(prevFocus)) {
          prevFocus.focus();
        }
      } catch (e) {}
    };
    onKey = function (event) {
      try {
        if (!doc.contains(backdrop)) {
          doc.removeEventListener('keydown', onKey, true);
          return;
        }
        if (event.key === 'Escape' || event.key === 'Esc') {
          event.stopPropagation();
          close();
        } else if (event.key === 'Tab' || event.code === 'Tab') {
          // The toolkit's left-tab key (Shift+Tab) comes with the key "Unidentified" and only
          // its code says Tab; it always goes backwards.
          event.preventDefault();
          var active = doc.activeElement;
          if (event.shiftKey || event.key !== 'Tab') {
            (active === closeButton ? copyButton : closeButton).focus();
          } else {
            (active === copyButton ? closeButton : copyButton).focus();
          }
        }
      } catch (e) {}
    };
    var copy = function () {
      var report = [
        'Zanfo Desktop',
        'Build (desktop): v__ZANFO_BUILD__',
        'Zanfo (servidor): ' + serverValue.textContent,
        'Servidor: ' + hostValue.textContent,
        env.textContent,
      ].join('\n');
      var show = function (label) {
        copyButton.textContent = label;
        window.setTimeout(function () {
          copyButton.textContent = 'Copiar';
        }, LABEL_MS);
      };
      var clipboard = navigator.clipboard;
      if (!clipboard || typeof clipboard.writeText !== 'function') {
        show('Falhou');
        return;
      }
      try {
        clipboard.writeText(report).then(
          function () {
            show('Copiado \u2713');
          },
          function () {
            show('Falhou');
          }
        );
      } catch (e) {
        show('Falhou');
      }
    };

    backdrop.addEventListener('mousedown', function (event) {
      if (event.target === backdrop) close();
    });
    closeButton.addEventListener('click', close);
    copyButton.addEventListener('click', copy);
    doc.addEventListener('keydown', onKey, true);

    // Lay out the hidden state first so that adding the class fades the card in.
    backdrop.getBoundingClientRect();
    backdrop.classList.add(ON_CLASS);
    closeButton.focus();
  } catch (e) {}
})();
