// Takes over link clicks that ask for a new window (target "_blank", or Ctrl/Shift held) and hands
// http, https, mailto and tel addresses to the host's open-URL command, which the host names.
(function (openUrlCommand) {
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
    window.__HOST__.core.invoke(openUrlCommand, { url: url }).catch(function () {});
  }
  // Registered once the page's own scripts have run, so its window listeners see the click first.
  function listen() { window.addEventListener('click', onClick, false); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', listen, { once: true });
  else listen();
})
