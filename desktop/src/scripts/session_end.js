// Evaluated once when a server switch begins: lets the page end its notch session, then reports ready.
// Without the page bridge nothing is sent and the switch ends when its wait runs out.
(function () {
  'use strict';
  var b = window.@QV_BRIDGE@;
  if (!b || typeof b.invoke !== 'function') return;
  function done() {
    b.invoke('server_switch_ready', {}).catch(function () {});
  }
  var end = window.__QEL_VESK_NOTCH_SESSION_END__;
  if (typeof end !== 'function') {
    done();
    return;
  }
  Promise.resolve()
      .then(function () {
        return end();
      })
      .then(function () {
        done();
      }, function () {
        done();
      });
})();
