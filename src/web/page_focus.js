// Tells Orvane whether this page is in front of the user, so that no
// desktop notice repeats what the page already shows. Said again every
// 20 s while in front: a page that goes away without a word soon stops
// counting as in front.
(function () {
  let last = null;
  function report() {
    const focused = document.visibilityState === 'visible' && document.hasFocus();
    if (focused === last && !focused) return;
    last = focused;
    fetch('/page-focus', { method: 'POST', body: new URLSearchParams({ focused: focused ? 'yes' : 'no' }),
      keepalive: true }).catch(() => {});
  }
  for (const event of ['focus', 'blur', 'pagehide']) window.addEventListener(event, report);
  document.addEventListener('visibilitychange', report);
  setInterval(() => { if (last) report(); }, 20000);
  report();
})();
