// Runs in a world of its own beside the page: the page's scripts cannot reach the channel.
// It reports clicks on the elements of the dialog's event map, each with a snapshot of the form
// elements as they are at that moment, so the handler reads the document as the operator left it.
(function () {
  'use strict';
  const clickIds = new Set(/*DHTML_CLICK_IDS*/[]);

  function snapshot() {
    const elements = {};
    for (const e of document.querySelectorAll('[id]')) {
      if (Object.prototype.hasOwnProperty.call(elements, e.id)) {
        continue;  // the first element with an id is the one found by id
      }
      const tag = e.tagName.toLowerCase();
      const state = { tag: tag, type: '', value: '', checked: false };
      if (tag === 'input') {
        state.type = (e.type || '').toLowerCase();
        state.value = e.value;
        state.checked = e.checked;
      } else if (tag === 'select' || tag === 'textarea') {
        state.value = e.value;
      }
      elements[e.id] = state;
    }
    return JSON.stringify(elements);
  }
  window.dhtmlSnapshot = snapshot;

  new QWebChannel(qt.webChannelTransport, function (channel) {
    const host = channel.objects.dhtmlHost;
    document.addEventListener('click', function (event) {
      for (let e = event.target; e && e.nodeType === Node.ELEMENT_NODE; e = e.parentElement) {
        if (e.id && clickIds.has(e.id)) {
          host.elementClicked(e.id, snapshot());
          return;
        }
      }
    }, true);
    host.bridgeReady();
  });
})();
