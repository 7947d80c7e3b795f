// Shared by the page scripts that talk to native code: the build joins this file in where a
// script has an include line naming it, so each embedded script is one text that works alone in
// the page while the way to native code is written once.

// The native channel, or null. The relay is a listener the shell injects into internal
// top-level pages (in an isolated world on Linux; in the page's own world on Windows, where it
// stands in front of window.chrome.webview and adds the document's token): it answers the ping
// by cancelling it, and its replies come back as events on the document named by the channel's
// relay member. The WebKit handler wins over everything; the relay over a bare WebView2 channel.
function findChannel() {
  try {
    var wk = window.webkit;
    var handler = wk && wk.messageHandlers && wk.messageHandlers.zanfoCode;
    if (handler) {
      return {
        platform: 'webkit',
        bridge: 'webkit',
        post: function (text) {
          handler.postMessage(text);
        },
      };
    }
  } catch (e) {}
  var webview = null;
  try {
    webview = (window.chrome && window.chrome.webview) || null;
  } catch (e) {}
  try {
    var doc = document;
    var ping = new CustomEvent('zanfo-relay-ping', { cancelable: true });
    if (doc.dispatchEvent(ping) === false) {
      return {
        platform: webview ? 'windows' : 'webkit',
        bridge: webview ? 'webview2' : 'webkit',
        post: function (text) {
          doc.dispatchEvent(new CustomEvent('zanfo-relay-post', { detail: text }));
        },
        relay: doc,
      };
    }
  } catch (e) {}
  if (webview) {
    return {
      platform: 'windows',
      bridge: 'webview2',
      post: function (text) {
        webview.postMessage(text);
      },
    };
  }
  return null;
}
