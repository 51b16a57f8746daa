// The notification plugin's page interface: window.__QV__.notification. Runs after the page bridge in
// every top-frame document; its calls are ordinary bridge calls, so they pass the permission check.
(function () {
  'use strict';
  var bridge = window.__QV__;
  if (!bridge || typeof bridge.invoke !== 'function' ||
      Object.prototype.hasOwnProperty.call(bridge, 'notification')) {
    return;
  }
  var invoke = bridge.invoke;
  var defineProperty = Object.defineProperty;
  function method(target, name, fn) {
    defineProperty(target, name, { value: fn, enumerable: true });
  }

  var notification = {};
  method(notification, 'isPermissionGranted', function () {
    return invoke('plugin:notification|is_permission_granted', {});
  });
  method(notification, 'requestPermission', function () {
    return invoke('plugin:notification|request_permission', {});
  });
  // notify("title") or notify({title, body}).
  method(notification, 'notify', function (options) {
    var o = typeof options === 'string' ? { title: options } : (options || {});
    var args = { title: String(o.title === undefined ? '' : o.title) };
    if (o.body !== undefined && o.body !== null) args.body = String(o.body);
    return invoke('plugin:notification|notify', args);
  });
  Object.freeze(notification);
  method(bridge, 'notification', notification);
})();
