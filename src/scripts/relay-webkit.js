// Runs in the bridge's isolated script world, in the top-level document of the pages allowed to
// talk to native code. The page's own world cannot see the native message handlers; it reaches
// native code through document events instead, so a cross-origin frame (which cannot touch the
// top document) has no channel at all. Native code reaches the page only through deliver(),
// which checks, when it runs, that this document is still one of the allowed origins and that a
// reply or pasted image was meant for this very document.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.zanfoCode) return;
  var bridge = handlers.zanfoCode;
  var paste = handlers.zanfoPaste;
  var origins = __ZANFO_BRIDGE_ORIGINS__;

  // @include relay-shared.js

  var token = newDocumentToken();

  function allowedHere() {
    return origins.indexOf(location.protocol + '//' + location.host) >= 0;
  }

  answerPings();

  document.addEventListener('zanfo-relay-post', function (event) {
    var text = event.detail;
    if (typeof text !== 'string' || text.length === 0) return;
    var answer = bridge.postMessage(token + '\n' + text);
    // Native code may send a batch of this document's replies back as a message's answer.
    if (answer && typeof answer.then === 'function') {
      answer.then(function (batch) {
        if (typeof batch === 'string' && batch.length > 0) deliver(batch, token, 'no');
      }, function () {});
    }
  }, true);

  // Native code reads the clipboard's image after the user pasted into this document, and only
  // then; no page gets a clipboard permission.
  window.addEventListener('paste', function (event) {
    if (event.isTrusted && paste) paste.postMessage(token);
  }, true);


  // `documents` names every document the batch's replies and images are for, a line each.
  function deliver(batch, documents, images) {
    if (!allowedHere()) return;
    var named = null;
    if (typeof documents === 'string') named = documents.length > 0 ? documents.split('\n') : [];
    handBatchToPage(batch, named, images, token);
  }

  Object.defineProperty(window, '__zanfoRelay', {
    value: Object.freeze({ deliver: deliver }),
  });
})();
