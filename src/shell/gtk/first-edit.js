// Runs in an isolated world of every frame until spell checking has started. It tells native
// code, once, that the user is about to write: the user pressed on a text field, moved the
// focus into one (by a click, a label or the Tab key), or typed into whatever has the focus. A
// field the page focuses by itself on load counts only once the user types into it.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.zanfoFirstEdit;
  if (!handler) return;

  var textInputs = { '': 1, text: 1, search: 1, email: 1, url: 1, tel: 1 };
  function writable(node) {
    if (!node || node.nodeType !== 1) return false;
    if (node.isContentEditable) return true;
    if (node.disabled || node.readOnly) return false;
    if (node.localName === 'textarea') return true;
    return node.localName === 'input' && textInputs.hasOwnProperty(node.type || '');
  }
  // The element the event happened on, inside open shadow trees too.
  function origin(event) {
    var path = event.composedPath ? event.composedPath() : [];
    return path.length ? path[0] : event.target;
  }

  var modifiers = { Shift: 1, Control: 1, Alt: 1, AltGraph: 1, Meta: 1 };
  var gestureAt = -Infinity;
  var told = false;
  function tell() {
    if (told) return;
    told = true;
    for (var i = 0; i < watched.length; i++) {
      window.removeEventListener(watched[i][0], watched[i][1], true);
    }
    handler.postMessage('');
  }
  function onGesture(event) {
    if (!event.isTrusted) return;
    gestureAt = performance.now();
    // Moving on is no edit: Tab, Shift+Tab (the key "Unidentified" with the code Tab), and a
    // modifier pressed on its own on the way to one.
    var moving = event.key === 'Tab' || event.code === 'Tab' || modifiers.hasOwnProperty(event.key);
    if (event.type !== 'keydown' || !moving) {
      if (writable(origin(event))) tell();
    }
  }
  function onFocus(event) {
    if (event.isTrusted && performance.now() - gestureAt < 1000 && writable(origin(event))) tell();
  }
  // Editing inside a closed shadow tree or any other place the checks above cannot see.
  function onBeforeInput(event) {
    if (event.isTrusted) tell();
  }
  var watched = [
    ['pointerdown', onGesture],
    ['keydown', onGesture],
    ['focusin', onFocus],
    ['beforeinput', onBeforeInput],
  ];
  for (var i = 0; i < watched.length; i++) {
    window.addEventListener(watched[i][0], watched[i][1], true);
  }
})();
