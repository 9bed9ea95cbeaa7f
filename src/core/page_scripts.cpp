#include "core/page_scripts.hpp"

#include "core/commands.hpp"
#include "core/json_rules.hpp"

namespace zelvano {

const std::string& link_click_script() {
  static const std::string script = std::string(R"JS((function () {
  'use strict';
  var allowed = /^(https?|mailto|tel):/i;
  function anchorOf(event) {
    var path = event.composedPath ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && n.nodeType === 1 && String(n.nodeName).toUpperCase() === 'A' && n.hasAttribute('href')) return n;
    }
    return null;
  }
  function onClick(event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var a = anchorOf(event);
    if (!a) return;
    var target = a.getAttribute('target');
    if (target === null) {
      var base = document.querySelector('base[target]');
      target = base ? base.getAttribute('target') : null;
    }
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    var url = a.href;
    if (!allowed.test(url)) return;
    event.preventDefault();
    window.__HOST__.core.invoke(')JS") +
                                    kOpenUrlCommand + R"JS(', { url: url }).catch(function () {});
  }
  // Registered once the page's own scripts have run, so its window listeners see the click first.
  function listen() { window.addEventListener('click', onClick, false); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', listen, { once: true });
  else listen();
})();
)JS";
  return script;
}

std::string host_object_script(const std::string& post_expression, const std::string& origin, const std::string& host,
                               const std::string& key) {
  // JSON text is a valid JavaScript literal, so the values cannot break out of the script. The key and
  // the functions the bridge relies on are taken before any page script runs and stay in this closure.
  return R"JS((function () {
  'use strict';
  var post = )JS" +
         post_expression + R"JS(;
  var key = )JS" +
         to_compact(key) +
         R"JS(;
  var stringify = JSON.stringify;
  var win = window;
  function invoke(cmd, args) {
    var text;
    try {
      text = stringify({ cmd: String(cmd), args: args === undefined ? null : args, key: key, frames: win.length });
    } catch (e) {
      return Promise.reject('invalid args for command `' + cmd + '`: not representable as JSON');
    }
    return post(text).then(function (answer) {
      var envelope = JSON.parse(answer);
      if (Object.prototype.hasOwnProperty.call(envelope, 'error')) throw envelope.error;
      return envelope.ok;
    });
  }
  var service = Object.freeze({ origin: )JS" +
         to_compact(origin) + R"JS(, host: )JS" + to_compact(host) + R"JS( });
  var hostObject = Object.freeze({ core: Object.freeze({ invoke: invoke }), service: service });
  Object.defineProperty(window, '__HOST__', { value: hostObject, writable: false, configurable: false });
})();
)JS";
}

}  // namespace zelvano
