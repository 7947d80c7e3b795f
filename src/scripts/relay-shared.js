// Shared by the relays of both programs: the build joins this file in where a relay has an
// include line naming it.

// A token of this document: replies name the document that asked, so an answer that arrives
// after a reload or a navigation settles nothing in the new document.
function newDocumentToken() {
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var token = '';
  for (var i = 0; i < bytes.length; i++) token += (bytes[i] + 256).toString(16).slice(1);
  return token;
}

// Page scripts find a relay by dispatching a cancelable ping: a cancelled ping means a relay is
// listening.
function answerPings() {
  document.addEventListener('zanfo-relay-ping', function (event) {
    event.preventDefault();
  }, true);
}

// Hands a batch of native deliveries to the page scripts of the document
// whose token is `token`, as document events. `named` lists every document the batch's replies
// and images are for (null when unknown); `images` says "yes" when it holds one. When that is
// this document alone, or none, and there is no image, the batch goes to the page as it came,
// unread here; otherwise only this document's entries go on, and its pasted image apart.
function handBatchToPage(batch, named, images, token) {
  var own = images === 'no' && named !== null;
  for (var i = 0; own && i < named.length; i++) own = named[i] === token;
  if (own) {
    document.dispatchEvent(new CustomEvent('zanfo-relay-deliver', { detail: batch }));
    return;
  }
  var entries = JSON.parse(batch);
  var kept = [];
  var image = null;
  for (var j = 0; j < entries.length; j++) {
    var entry = entries[j];
    if (entry[0] === 'p') {
      if (entry[1] === token) image = entry[2];
    } else if ((entry[0] !== 'r' && entry[0] !== 'a') || entry[1] === token) {
      // Replies and the pieces of one are for the document that asked.
      kept.push(entry);
    }
  }
  if (kept.length > 0) {
    document.dispatchEvent(new CustomEvent('zanfo-relay-deliver', {
      detail: kept.length === entries.length ? batch : JSON.stringify(kept),
    }));
  }
  if (image !== null) {
    document.dispatchEvent(new CustomEvent('zanfo-relay-paste-image', { detail: image }));
  }
}
