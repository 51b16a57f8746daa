// The page bridge: window.__QV__, the one way a page calls the app (docs/page-bridge.md). Injected at the
// start of every top-frame document, before the page's own scripts. The invoke key lives only in this
// closure, so sub-frames (which never get this script) cannot call on their own. Every document gets a key
// of its own, which the app stops accepting once another document replaces it.
(function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__QV__')) return;

  var key = '@QV_INVOKE_KEY@';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.qv;
  var post = channel && typeof channel.postMessage === 'function' ? channel.postMessage.bind(channel) : null;
  // Kept now, so a page that later replaces them cannot see or change what the bridge sends.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var reject = Promise.reject.bind(Promise);
  var defineProperty = Object.defineProperty;
  var create = Object.create;

  function invoke(command, args) {
    if (typeof command !== 'string') return reject('chamada inválida');
    if (!post) return reject('ponte indisponível');
    var message;
    try {
      // Without a prototype: JSON.stringify looks up toJSON on the object it writes, and a page could
      // define one on Object.prototype that would receive the message, key included.
      var fields = create(null);
      fields.key = key;
      fields.cmd = command;
      fields.args = args === undefined ? {} : args;
      fields.href = String(location.href);
      fields.top = true;
      message = stringify(fields);
    } catch (e) {
      return reject('argumento inválido em ' + command + ': os argumentos não são JSON');
    }
    return post(message).then(function (text) {
      var answer = parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  // Listeners of events the app sends this page: event name -> handler id -> function.
  var listeners = Object.create(null);
  var nextHandler = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') return reject('argumento inválido em listen: o ouvinte deve ser uma função');
    var id = nextHandler++;
    var name = String(event);
    (listeners[name] = listeners[name] || Object.create(null))[id] = handler;
    return invoke('plugin:event|listen', { event: name, handler: id }).then(
      function () {
        return function unlisten() {
          var set = listeners[name];
          if (!set || !(id in set)) return;
          delete set[id];
          invoke('plugin:event|unlisten', { event: name, handler: id }).catch(function () {});
        };
      },
      function (error) {
        delete listeners[name][id];
        throw error;
      });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload })
        .then(function () {});
  }

  // Called by the app (through script evaluation) for every event this page listens to.
  function deliver(event, payload) {
    var set = listeners[event];
    if (!set) return;
    Object.keys(set).forEach(function (id) {
      try {
        set[id]({ event: event, id: Number(id), payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function method(target, name, fn) {
    defineProperty(target, name, { value: fn, enumerable: true });
  }

  // The global stays extensible, so the plugins' page scripts can add their members after this one
  // (the notification plugin adds `notification`).
  var bridge = {};
  method(bridge, 'invoke', invoke);
  method(bridge, 'listen', listen);
  method(bridge, 'emit', emit);
  defineProperty(bridge, '_deliver', { value: deliver });
  defineProperty(window, '__QV__', { value: bridge, enumerable: false });
})();
