// Notification shim: the page's Notification becomes a desktop notification through the page bridge; the
// settings key (Ctrl or Cmd with ",") and the app menu on right-click over empty areas. Top frame.
(function () {
  'use strict';
  function bridge() {
    return window.@QV_BRIDGE@ || null;
  }
  function invoker() {
    var b = bridge();
    return b && typeof b.invoke === 'function' ? b : null;
  }
  function quietly(promise) {
    if (promise && typeof promise.catch === 'function') promise.catch(function () {});
  }

  // Clicks on desktop notifications never come back to the page, so the app keeps the address and opens
  // it when the main window next comes to the front.
  function send(title, body, url) {
    var b = bridge();
    var notification = b && b.notification;
    if (notification && typeof notification.notify === 'function') {
      var options = { title: String(title) };
      if (body) options.body = String(body);
      quietly(notification.notify(options));
    }
    var i = invoker();
    if (url && i) quietly(i.invoke('remember_notification', { url: String(url) }));
  }

  function DesktopNotification(title, options) {
    var body;
    var url;
    if (options) {
      body = options.body;
      if (options.data) url = options.data.url;
    }
    send(title, body, url);
    this.close = function () {};
    this.onclick = null;
  }
  DesktopNotification.permission = 'granted';
  DesktopNotification.requestPermission = function (callback) {
    if (typeof callback === 'function') callback('granted');
    return Promise.resolve('granted');
  };

  window.__QEL_VESK_NOTIFY__ = send;
  try {
    Object.defineProperty(window, 'Notification', { value: DesktopNotification, configurable: true, writable: true });
  } catch (e) {
    window.Notification = DesktopNotification;
  }
  window.__QEL_VESK_DESKTOP__ = true;

  document.addEventListener('keydown', function (event) {
    if (!(event.metaKey || event.ctrlKey) || event.altKey || event.key !== ',') return;
    event.preventDefault();
    var i = invoker();
    if (i) quietly(i.invoke('open_settings', {}));
  }, true);

  var ownMenu = 'input,textarea,select,[contenteditable],a,img,video,audio,pre,code,canvas';
  document.addEventListener('contextmenu', function (event) {
    var i = invoker();
    if (!i) return;
    var selection = window.getSelection ? window.getSelection() : null;
    if (selection && String(selection).length > 0) return;
    var node = event.target;
    while (node && node.nodeType !== 1) node = node.parentNode;
    if (node && typeof node.closest === 'function' && node.closest(ownMenu)) return;
    event.preventDefault();
    quietly(i.invoke('show_app_menu', {}));
  }, true);
})();
