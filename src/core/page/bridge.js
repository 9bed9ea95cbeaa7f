// The page's side of the command bridge: `window.__HOST__`, put into our own page before its scripts.
// The host calls this function with the window's channel (`post(text)` answering a promise of the
// reply text, an envelope {"ok": result} or {"error": value}), the service the page talks to, and the
// run's bridge key. Every message carries the key and the number of frames the window holds; the key
// and the functions relied on are taken before any page script runs and stay in this closure.
(function (post, service, key) {
  'use strict';
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var win = window;
  var resolve = Promise.resolve.bind(Promise);
  var reject = Promise.reject.bind(Promise);
  var hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  function invoke(cmd, args) {
    var text;
    try {
      text = stringify({ cmd: String(cmd), args: args === undefined ? null : args, key: key, frames: win.length });
    } catch (e) {
      return reject('invalid args for command `' + cmd + '`: not representable as JSON');
    }
    if (text === undefined) return reject('invalid args for command `' + cmd + '`: not representable as JSON');
    return resolve(post(text)).then(function (answer) {
      var envelope;
      try {
        envelope = parse(answer);
      } catch (e) {
        throw 'unreadable answer from the host for command `' + cmd + '`';
      }
      if (envelope === null || typeof envelope !== 'object') throw 'unreadable answer from the host for command `' + cmd + '`';
      if (hasOwn(envelope, 'error')) throw envelope.error;
      return hasOwn(envelope, 'ok') ? envelope.ok : null;
    });
  }
  var serviceInfo = Object.freeze({ origin: String(service.origin), host: String(service.host) });
  var hostObject = Object.freeze({ core: Object.freeze({ invoke: invoke }), service: serviceInfo });
  Object.defineProperty(window, '__HOST__', { value: hostObject, writable: false, configurable: false });
})
