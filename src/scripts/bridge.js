// The page's way to the code bridge: window.__zanfoCode posts requests to native code and settles
// them when native code calls _reply; agent events arrive through _emit.
(function () {
  'use strict';

  // @include find-channel.js

  // Through the relay, replies and agent events arrive in batches, as data: ["r", document,
  // reqId, ok, data], ["e", line] and ["x"]. Each has the effect it would have alone: after a
  // reply, the page's own continuations of that request run before anything after it, so a
  // listener added once a spawn has answered hears the agent's first event. A large answer's
  // long array comes ahead of its reply in pieces, ["a", document, reqId, items], over several
  // batches (each a task of its own); the reply, ["r", document, reqId, ok, data, member], then
  // settles the request with the array put back whole in front of what data[member] holds. The
  // pieces live with this document's script, so a new document never sees them.
  function listenToRelay(doc) {
    var queue = [];
    var head = 0;
    var waiting = false;
    var assembling = new Map();
    var yieldTurn =
      typeof MessageChannel === 'function'
        ? (function () {
            var ports = new MessageChannel();
            ports.port1.onmessage = function () {
              pump();
            };
            return function () {
              ports.port2.postMessage(0);
            };
          })()
        : function () {
            setTimeout(pump, 0);
          };

    function run(entry) {
      var code = window.__zanfoCode;
      if (!code || !Array.isArray(entry)) return false;
      if (entry[0] === 'a') {
        var items = assembling.get(entry[2]);
        if (!items) assembling.set(entry[2], (items = []));
        var piece = entry[3];
        if (Array.isArray(piece)) for (var i = 0; i < piece.length; i++) items.push(piece[i]);
        return false;
      }
      if (entry[0] === 'r') {
        var data = entry[4];
        var whole = assembling.get(entry[2]);
        assembling.delete(entry[2]);
        if (whole && typeof entry[5] === 'string' && data !== null && typeof data === 'object') {
          var rest = data[entry[5]];
          if (Array.isArray(rest)) for (var j = 0; j < rest.length; j++) whole.push(rest[j]);
          data[entry[5]] = whole;
        }
        code._reply(entry[2], entry[3] === true, data);
        return true;
      }
      if (entry[0] === 'e') {
        var value;
        try {
          value = JSON.parse(entry[1]);
        } catch (e) {
          // A line that is not JSON reaches no listener.
          return false;
        }
        code._emit(value);
      } else if (entry[0] === 'x') {
        code._emit({ type: 'exited' });
      }
      return false;
    }

    function pump() {
      waiting = false;
      while (head < queue.length) {
        var replied = false;
        var entry = queue[head];
        queue[head] = undefined;
        head += 1;
        try {
          replied = run(entry);
        } catch (e) {}
        if (replied && head < queue.length) {
          waiting = true;
          yieldTurn();
          return;
        }
      }
      queue = [];
      head = 0;
    }

    doc.addEventListener('zanfo-relay-deliver', function (event) {
      var batch;
      try {
        batch = JSON.parse(event.detail);
      } catch (e) {
        return;
      }
      if (!Array.isArray(batch)) return;
      for (var i = 0; i < batch.length; i++) queue.push(batch[i]);
      if (!waiting) pump();
    });
  }

  try {
    if (window.__zanfoCode) return;
    var channel = findChannel();
    if (!channel) return;

    var counter = 0;
    var pending = new Map();
    var listeners = [];

    var request = function (action, fields) {
      counter += 1;
      var reqId = 'r' + counter;
      return new Promise(function (resolve, reject) {
        pending.set(reqId, { resolve: resolve, reject: reject });
        var message = { action: action, reqId: reqId };
        // Own and inherited enumerable properties alike, later ones replacing earlier ones.
        if (fields !== undefined && fields !== null) {
          for (var name in fields) message[name] = fields[name];
        }
        channel.post(JSON.stringify(message));
      });
    };

    window.__zanfoCode = {
      spawn: function (options) {
        return request('spawn', options);
      },
      send: function (payload) {
        return request('send', { payload: payload });
      },
      kill: function () {
        return request('kill');
      },
      onEvent: function (callback) {
        if (typeof callback === 'function') listeners.push(callback);
      },
      pickFolder: function () {
        return request('pickFolder');
      },
      getBinding: function (projectId) {
        return request('getBinding', { projectId: projectId });
      },
      setBinding: function (projectId, path) {
        return request('setBinding', { projectId: projectId, path: path });
      },
      gitStatus: function (path) {
        return request('gitStatus', { path: path });
      },
      listTree: function (path) {
        return request('listTree', { path: path });
      },
      _reply: function (reqId, ok, data) {
        var entry = pending.get(reqId);
        if (!entry) return;
        pending.delete(reqId);
        if (ok) entry.resolve(data);
        else entry.reject(data);
      },
      _emit: function (event) {
        // A listener added during the dispatch hears this event too.
        for (var i = 0; i < listeners.length; i++) {
          try {
            listeners[i](event);
          } catch (e) {}
        }
      },
    };
    window.__zanfoDesktop = { platform: channel.platform, bridge: channel.bridge };
    if (channel.relay) listenToRelay(channel.relay);
  } catch (e) {}
})();
