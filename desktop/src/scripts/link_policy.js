// Link policy: new-tab clicks, links to other sites and download links marked dl=1 go to the default
// browser; same-origin downloads stay in the window. Top frame.
(function () {
  'use strict';
  if (window.__QEL_VESK_LINKS__) return;
  window.__QEL_VESK_LINKS__ = true;

  var externalProtocols = { 'http:': true, 'https:': true, 'mailto:': true };

  function invoker() {
    var b = window.@QV_BRIDGE@;
    return b && typeof b.invoke === 'function' ? b : null;
  }
  function resolve(href) {
    try {
      return new URL(href, window.location.href);
    } catch (e) {
      return null;
    }
  }
  function isExternal(address) {
    return !!address && externalProtocols[address.protocol] === true;
  }
  // Answers at once whether the app was asked; the app's answer is not waited for.
  function openExternal(address) {
    var i = invoker();
    if (!i) return false;
    var absolute = address.href;
    i.invoke('open_external', { url: absolute }).catch(function (error) {
      console.warn('Qel Vesk: não abriu no navegador', absolute, error);
    });
    return true;
  }
  function anchorOf(event) {
    var node = event.target;
    while (node && node.nodeType !== 1) node = node.parentNode;
    return node && typeof node.closest === 'function' ? node.closest('a[href]') : null;
  }

  function decide(anchor, event) {
    var href = anchor.getAttribute('href');
    if (!href || href.charAt(0) === '#') return 'none';
    var address = resolve(href);
    if (!isExternal(address)) return 'none';
    if (address.searchParams.get('dl') === '1') return 'external';
    var sameOrigin = address.origin === window.location.origin;
    if (sameOrigin && anchor.hasAttribute('download')) return 'download';
    var target = (anchor.getAttribute('target') || '').toLowerCase();
    var newTab = target === '_blank' || event.metaKey || event.ctrlKey || event.shiftKey || event.button === 1;
    return newTab || !sameOrigin ? 'external' : 'none';
  }

  // Capture phase on the window: runs before the page's handlers, which cannot hide the click from it.
  function onClick(event) {
    if (event.button !== 0 && event.button !== 1) return;
    var anchor = anchorOf(event);
    if (!anchor) return;
    var decision = decide(anchor, event);
    if (decision === 'external') {
      var address = resolve(anchor.getAttribute('href'));
      if (isExternal(address) && openExternal(address)) event.preventDefault();
    } else if (decision === 'download' && anchor.getAttribute('target')) {
      // A target would send the download to a new window; without one the web view downloads in place.
      anchor.removeAttribute('target');
    }
  }
  window.addEventListener('click', onClick, true);
  window.addEventListener('auxclick', onClick, true);

  var keptOpen = window.open;
  window.open = function (url) {
    if (url !== undefined && url !== null) {
      var address = resolve(String(url));
      if (isExternal(address) && openExternal(address)) return null;
    }
    var result = typeof keptOpen === 'function' ? keptOpen.apply(window, arguments) : null;
    return result === undefined ? null : result;
  };

  window.__QEL_VESK_OPEN_EXTERNAL__ = function (href) {
    var address = resolve(String(href));
    return isExternal(address) && openExternal(address);
  };

  // Navigations without a click (a page setting its location to another site). Where the web view has
  // no navigation interface, the app's navigation policy does the same.
  var navigation = window.navigation;
  if (navigation && typeof navigation.addEventListener === 'function') {
    navigation.addEventListener('navigate', function (event) {
      if (!event.cancelable || event.hashChange) return;
      if (event.downloadRequest !== null && event.downloadRequest !== undefined) return;
      var address = event.destination ? resolve(event.destination.url) : null;
      if (!address || (address.protocol !== 'http:' && address.protocol !== 'https:')) return;
      if (address.origin === window.location.origin) return;
      if (openExternal(address)) event.preventDefault();
    });
  }
})();
