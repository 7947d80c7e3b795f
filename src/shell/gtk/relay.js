// Runs in the bridge's isolated script world, in the top-level document of internal pages
// only. The page's own world cannot see the native message handler; it reaches native code
// through these two document events instead, so a cross-origin frame (which cannot touch the
// top document) has no channel at all.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.zanfoCode) return;
  var bridge = handlers.zanfoCode;
  var paste = handlers.zanfoPaste;

  // Page scripts find the relay by dispatching a cancelable ping: a cancelled ping means a
  // relay is listening.
  document.addEventListener('zanfo-relay-ping', function (event) {
    event.preventDefault();
  }, true);

  document.addEventListener('zanfo-relay-post', function (event) {
    var text = event.detail;
    if (typeof text === 'string' && text.length > 0) bridge.postMessage(text);
  }, true);

  // The clipboard may be read only right after the user pasted into this top-level document;
  // native code grants the read permission in that short window and never otherwise.
  window.addEventListener('paste', function (event) {
    if (event.isTrusted && paste) paste.postMessage('paste');
  }, true);
})();
