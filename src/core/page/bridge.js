// The page's side of the command bridge: `window.__HOST__`, put into our own page before its scripts.
// The host calls this function with the window's channel (`post(text)` answering a promise of the
// reply text, an envelope {"ok": result} or {"error": value}) and the service the page talks to.
(function (post, service) {
  'use strict';
  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject('invalid args for command `' + cmd + '`: not representable as JSON');
    }
    if (text === undefined) return Promise.reject('invalid args for command `' + cmd + '`: not representable as JSON');
    return Promise.resolve(post(text)).then(function (answer) {
      var envelope;
      try {
        envelope = JSON.parse(answer);
      } catch (e) {
        throw 'unreadable answer from the host for command `' + cmd + '`';
      }
      if (envelope === null || typeof envelope !== 'object') throw 'unreadable answer from the host for command `' + cmd + '`';
      if (Object.prototype.hasOwnProperty.call(envelope, 'error')) throw envelope.error;
      return Object.prototype.hasOwnProperty.call(envelope, 'ok') ? envelope.ok : null;
    });
  }
  var serviceInfo = Object.freeze({ origin: String(service.origin), host: String(service.host) });
  var hostObject = Object.freeze({ core: Object.freeze({ invoke: invoke }), service: serviceInfo });
  Object.defineProperty(window, '__HOST__', { value: hostObject, writable: false, configurable: false });
})
