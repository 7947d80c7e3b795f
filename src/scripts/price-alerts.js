// Turns the user's unread price alerts into desktop notifications, polling from inside the page
// with the page's own credentials. Announced ids are remembered in the origin's local storage.
(function () {
  'use strict';

  var SEEN_KEY = 'zanfo_pt_notified';
  var PERIOD_MS = 60000;
  var FIRST_DELAY_MS = 5000;
  var MAX_SINGLE = 3;
  var MAX_SEEN = 400;
  var ENDPOINT = '/api/v1/price-alerts?unread=1';
  var TOKEN_KEY = 'access_token';
  var DEFAULT_CURRENCY = 'BRL';
  var LOCALE = 'pt-BR';

  // @include find-channel.js

  function readToken() {
    try {
      var token = window.localStorage.getItem(TOKEN_KEY);
      return typeof token === 'string' && token !== '' ? token : null;
    } catch (e) {
      return null;
    }
  }

  function readSeen() {
    try {
      var list = JSON.parse(window.localStorage.getItem(SEEN_KEY));
      return Array.isArray(list) ? list : [];
    } catch (e) {
      return [];
    }
  }

  function writeSeen(list) {
    try {
      var kept = list.length > MAX_SEEN ? list.slice(list.length - MAX_SEEN) : list;
      window.localStorage.setItem(SEEN_KEY, JSON.stringify(kept));
    } catch (e) {}
  }

  function isAbsent(value) {
    return value === undefined || value === null || value === '';
  }

  function formatPrice(price, currency) {
    var code = isAbsent(currency) ? DEFAULT_CURRENCY : currency;
    try {
      return new Intl.NumberFormat(LOCALE, { style: 'currency', currency: code }).format(
        Number(price)
      );
    } catch (e) {
      return String(code) + ' ' + String(price);
    }
  }

  function describe(alert) {
    var item = alert.item;
    var name = item && !isAbsent(item.name) ? String(item.name) : 'Equipamento';
    var body = name + ' \u2014 ' + formatPrice(alert.price, alert.currency);
    if (!isAbsent(alert.store)) body += ' (' + String(alert.store) + ')';
    return body;
  }

  function handle(channel, payload) {
    if (!payload || typeof payload !== 'object' || !Array.isArray(payload.data)) return;
    var seen = readSeen();
    var fresh = [];
    for (var i = 0; i < payload.data.length; i++) {
      var alert = payload.data[i];
      if (alert === null || alert === undefined) continue;
      var id = alert.id;
      if (id === null || id === undefined) continue;
      if (seen.indexOf(id) !== -1) continue;
      fresh.push(alert);
    }
    if (fresh.length === 0) return;

    // Marked as seen before announcing, so another window's poll does not repeat them.
    writeSeen(
      seen.concat(
        fresh.map(function (a) {
          return a.id;
        })
      )
    );

    var post = function (title, body) {
      channel.post(JSON.stringify({ action: 'notify', title: title, body: body }));
    };
    if (fresh.length > MAX_SINGLE) {
      post(
        'Zanfo \u2014 Precos',
        fresh.length + ' novos alertas de preco. Abra os Precos para ver.'
      );
      return;
    }
    for (var j = 0; j < fresh.length; j++) post('Zanfo \u2014 Alerta de preco', describe(fresh[j]));
  }

  function poll(channel) {
    try {
      var headers = { Accept: 'application/json' };
      var token = readToken();
      if (token !== null) headers.Authorization = 'Bearer ' + token;
      // Built from the origin so that a <base> element cannot send the token elsewhere.
      fetch(window.location.origin + ENDPOINT, {
        method: 'GET',
        headers: headers,
        credentials: 'same-origin',
      })
        .then(function (response) {
          return response.ok ? response.json() : null;
        })
        .then(function (payload) {
          if (payload) handle(channel, payload);
        })
        .catch(function () {});
    } catch (e) {}
  }

  try {
    if (window.__zanfoPriceAlerts) return;
    var channel = findChannel();
    if (!channel) return;
    window.__zanfoPriceAlerts = true;
    var run = function () {
      poll(channel);
    };
    window.setTimeout(run, FIRST_DELAY_MS);
    window.setInterval(run, PERIOD_MS);
  } catch (e) {}
})();
