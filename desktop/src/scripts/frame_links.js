// Frame links: inside embedded frames, a click on a link to another site asks for a new window (which
// the app sends to the default browser) instead of navigating the frame. Every frame; acts in sub-frames.
(function () {
  'use strict';
  var isTop;
  try {
    isTop = window.top === window;
  } catch (e) {
    isTop = false;
  }
  if (isTop || window.__QEL_VESK_FRAME_LINKS__) return;
  window.__QEL_VESK_FRAME_LINKS__ = true;

  // From the address, since a sandboxed frame's document reports an opaque origin.
  var frameOrigin = '';
  try {
    frameOrigin = new URL(window.location.href).origin;
  } catch (e) {
    frameOrigin = '';
  }

  function onClick(event) {
    if (event.button !== 0 && event.button !== 1) return;
    var node = event.target;
    while (node && node.nodeType !== 1) node = node.parentNode;
    var anchor = node && typeof node.closest === 'function' ? node.closest('a[href]') : null;
    if (!anchor) return;
    var target = anchor.getAttribute('target');
    // Named targets, _top and _parent follow the frame's sandbox rules.
    if (target !== null && target.toLowerCase() !== '_self') return;
    if (anchor.hasAttribute('download')) return;
    var address;
    try {
      address = new URL(anchor.getAttribute('href'), window.location.href);
    } catch (e) {
      return;
    }
    if (address.protocol !== 'http:' && address.protocol !== 'https:') return;
    if (address.origin === frameOrigin) return;
    anchor.setAttribute('target', '_blank');
    if (!anchor.getAttribute('rel')) anchor.setAttribute('rel', 'noopener');
  }
  window.addEventListener('click', onClick, true);
  window.addEventListener('auxclick', onClick, true);
})();
