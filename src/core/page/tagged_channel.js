// The page's side of a channel that is a message port without replies (WebView2's
// `window.chrome.webview`): each call is tagged with a number, sent as {"id": n, "message": text}, and
// settled by the host's {"id": n, "envelope": text} carrying the same number. The host calls this
// function with the port and hands the `post(text) → Promise<text>` it returns to the bridge script.
(function (port) {
  'use strict';
  var waiting = new Map();
  var next = 1;
  if (port) {
    port.addEventListener('message', function (event) {
      var d = event.data;
      if (!d || typeof d.id !== 'number' || typeof d.envelope !== 'string' || !waiting.has(d.id)) return;
      var resolve = waiting.get(d.id);
      waiting.delete(d.id);
      resolve(d.envelope);
    });
  }
  return function post(text) {
    if (!port) return Promise.reject('the host channel is not available');
    return new Promise(function (resolve) {
      var id = next++;
      waiting.set(id, resolve);
      port.postMessage(JSON.stringify({ id: id, message: text }));
    });
  };
})
