// Makes a pasted image reach the page when the web view's paste event comes without it: the image
// is read from the system clipboard and handed to the page in a second, synthetic paste event.
(function () {
  'use strict';

  function isImageType(type) {
    return typeof type === 'string' && type.toLowerCase().indexOf('image/') === 0;
  }

  function carriesImage(data) {
    var items = data && data.items;
    if (!items) return false;
    for (var i = 0; i < items.length; i++) {
      if (items[i] && isImageType(items[i].type)) return true;
    }
    return false;
  }

  function firstImage(items) {
    for (var i = 0; items && i < items.length; i++) {
      var types = (items[i] && items[i].types) || [];
      for (var j = 0; j < types.length; j++) {
        if (isImageType(types[j])) return { item: items[i], type: types[j] };
      }
    }
    return null;
  }

  // A target the page has meanwhile taken out of the document would swallow the image unseen.
  function destination(target) {
    if (target && typeof target.dispatchEvent === 'function' && target.isConnected !== false) {
      return target;
    }
    var active = document.activeElement;
    if (active && typeof active.dispatchEvent === 'function') return active;
    return document.body;
  }

  function dispatchImage(target, blob) {
    var file = new File([blob], 'pasted.png', { type: blob.type || 'image/png' });
    var transfer = new DataTransfer();
    transfer.items.add(file);
    var event = new ClipboardEvent('paste', {
      bubbles: true,
      cancelable: true,
      clipboardData: transfer,
    });
    if (event.clipboardData !== transfer) {
      Object.defineProperty(event, 'clipboardData', { value: transfer });
    }
    event.__zanfoSynthetic = true;
    var dest = destination(target);
    if (dest) dest.dispatchEvent(event);
  }

  // In the desktop's web view a relay in the top document answers a ping; after the user's
  // paste, native code reads the clipboard's image itself and hands it to this document, since
  // no page may read the clipboard there.
  function hasRelay() {
    try {
      var ping = new CustomEvent('zanfo-relay-ping', { cancelable: true });
      return document.dispatchEvent(ping) === false;
    } catch (e) {
      return false;
    }
  }

  // The paste waiting for the native image, if any; an image that comes later than this, or
  // for a paste that carried its own image, is not pasted.
  var PENDING_MS = 5000;
  var pending = null;

  function onNativeImage(event) {
    try {
      var wanted = pending;
      pending = null;
      if (!wanted || Date.now() - wanted.at > PENDING_MS) return;
      if (typeof event.detail !== 'string' || event.detail.length === 0) return;
      var raw = atob(event.detail);
      var bytes = new Uint8Array(raw.length);
      for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
      dispatchImage(wanted.target, new Blob([bytes], { type: 'image/png' }));
    } catch (e) {}
  }

  function onPaste(event) {
    try {
      if (!event || event.__zanfoSynthetic) return;
      if (carriesImage(event.clipboardData)) {
        pending = null;
        return;
      }
      if (relay) {
        if (event.isTrusted) pending = { target: event.target, at: Date.now() };
        return;
      }
      var clipboard = navigator.clipboard;
      if (!clipboard || typeof clipboard.read !== 'function') return;
      var target = event.target;
      clipboard
        .read()
        .then(function (items) {
          var found = firstImage(items);
          if (!found) return;
          return found.item.getType(found.type).then(function (blob) {
            dispatchImage(target, blob);
          });
        })
        .catch(function () {});
    } catch (e) {}
  }

  try {
    if (window.__zanfoClipboardBridge) return;
    window.__zanfoClipboardBridge = true;
    var relay = hasRelay();
    document.addEventListener('paste', onPaste, true);
    if (relay) document.addEventListener('zanfo-relay-paste-image', onNativeImage);
  } catch (e) {}
})();
