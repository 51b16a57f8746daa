// The page bridge of sub-frames: window.__QV__ with the same members, which forward to the top frame's
// bridge when the browser lets this frame reach it (same origin, not sandboxed) and otherwise refuse.
// Such a frame holds no invoke key of its own; the top document's bridge makes the call.
(function () {
  'use strict';
  var isTop;
  try {
    isTop = window.top === window;
  } catch (e) {
    isTop = false;
  }
  if (isTop || Object.prototype.hasOwnProperty.call(window, '__QV__')) return;

  var refused = 'chamada recusada: quadro de outra origem';
  var defineProperty = Object.defineProperty;

  function topBridge() {
    try {
      var b = window.top.__QV__;
      return b && typeof b.invoke === 'function' ? b : null;
    } catch (e) {
      return null;  // another origin: the browser forbids the access
    }
  }
  // Always a promise, even when the top frame's bridge is missing a member.
  function call(target, name, args) {
    try {
      return target && typeof target[name] === 'function' ? target[name].apply(target, args)
                                                          : Promise.reject(refused);
    } catch (e) {
      return Promise.reject(String(e));
    }
  }
  function forward(name) {
    return function () {
      return call(topBridge(), name, arguments);
    };
  }
  function forwardNotification(name) {
    return function () {
      var b = topBridge();
      return call(b && b.notification, name, arguments);
    };
  }
  function method(target, name, fn) {
    defineProperty(target, name, { value: fn, enumerable: true });
  }

  var notification = {};
  method(notification, 'isPermissionGranted', forwardNotification('isPermissionGranted'));
  method(notification, 'requestPermission', forwardNotification('requestPermission'));
  method(notification, 'notify', forwardNotification('notify'));
  Object.freeze(notification);

  var bridge = {};
  method(bridge, 'invoke', forward('invoke'));
  method(bridge, 'listen', forward('listen'));
  method(bridge, 'emit', forward('emit'));
  method(bridge, 'notification', notification);
  defineProperty(window, '__QV__', { value: bridge, enumerable: false });
})();
