// Added by the Windows program to every document of its web view, frames included (WebView2 adds
// document scripts to every frame); it does its work only in the top-level document of the pages
// allowed to talk to native code. It speaks the same document events as the relay of the Linux
// program, so the page scripts are the same on both: page scripts find it with a cancelable
// ping, post through it, and get replies, agent events and pasted images through it. Native code
// checks the posting document's origin itself; the document's token makes a reply settle only
// the document that asked.
(function () {
  'use strict';
  if (window !== window.top) return;
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var origins = __ZANFO_BRIDGE_ORIGINS__;
  // The menu keys the page sees first: [keyCode, ctrl, shift, alt] each.
  var pageFirstKeys = __ZANFO_PAGE_FIRST_KEYS__;

  function allowedHere() {
    return origins.indexOf(location.protocol + '//' + location.host) >= 0;
  }
  if (!allowedHere()) return;

  // @include relay-shared.js

  var token = newDocumentToken();

  var post = webview.postMessage.bind(webview);

  answerPings();

  document.addEventListener('zanfo-relay-post', function (event) {
    var text = event.detail;
    if (typeof text !== 'string' || text.length === 0) return;
    // As on Linux: the document's token, a line feed, then the page's text.
    post(token + '\n' + text);
  }, true);

  // Native code reads the clipboard's image after the user pasted into this document, and only
  // then; no page gets a clipboard permission.
  window.addEventListener('paste', function (event) {
    if (event.isTrusted) post({ k: 'paste', d: token });
  }, true);

  // A menu key the page may take for itself: once the key's dispatch is over, a key the page
  // did not take goes to the menu.
  window.addEventListener('keydown', function (event) {
    if (!event.isTrusted) return;
    for (var i = 0; i < pageFirstKeys.length; i++) {
      var k = pageFirstKeys[i];
      if (event.keyCode === k[0] && event.ctrlKey === k[1] && event.shiftKey === k[2] &&
          event.altKey === k[3]) {
        var index = i;
        setTimeout(function () {
          if (!event.defaultPrevented) post({ k: 'key', i: index });
        }, 0);
        return;
      }
    }
  }, false);


  // A batch: "zanfo", its number, "yes" or "no" for an image, the documents it names, then the
  // entries, a line each for the first four. It is acknowledged once run, whatever happened,
  // so that the next one may come.
  webview.addEventListener('message', function (event) {
    var data = event.data;
    if (typeof data !== 'string' || data.lastIndexOf('zanfo\n', 0) !== 0) return;
    var at = 6;
    var head = [];
    for (var n = 0; n < 3; n++) {
      var end = data.indexOf('\n', at);
      if (end < 0) return;
      head.push(data.slice(at, end));
      at = end + 1;
    }
    var serial = Number(head[0]);
    try {
      // The documents are tokens, separated by spaces.
      if (allowedHere()) {
        handBatchToPage(data.slice(at), head[2].length > 0 ? head[2].split(' ') : [], head[1], token);
      }
    } catch (e) {
    } finally {
      post({ k: 'ack', s: serial });
    }
  });
})();
