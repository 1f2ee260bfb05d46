// Page load, a link dropped anywhere on the page, the word when Orvane has
// ended, and shutting the program down from the page.

function closeOrvane() {
  const running = runningItem();
  const question = running
    ? 'A download is running (' + itemTitle(running) + '): closing Orvane stops it. Close Orvane anyway?'
    : 'Are you sure you want to close Orvane down completely?';
  if (!confirm(question)) {
    return;
  }
  // From here on the page shows the shutdown card alone: a tool answer still
  // on its way (the check after load) draws nothing (drawToolNotice).
  orvaneClosed = true;
  clearTimeout(toolPoll);
  toolPoll = null;
  stopQuotes();
  if (queueSource) queueSource.close();
  const card = document.createElement('div');
  card.className = 'card-container';
  card.setAttribute('style', 'margin:80px auto;text-align:center;');
  const heading = document.createElement('h3');
  heading.setAttribute('style', 'color:#2c3e50;');
  heading.textContent = 'Orvane has been shut down safely.';
  const note = document.createElement('p');
  note.setAttribute('style', 'font-size:14px;color:var(--text-sub);');
  note.textContent = 'You can close this tab now.';
  card.append(heading, note);
  document.body.replaceChildren(card);
  document.body.style.paddingBottom = '';

  // The process ends without answering; the failed request means nothing.
  fetch('/shutdown-server', { method: 'POST' }).catch(() => {});
}

// Orvane ended another way (the tray, a signal): the page says so instead
// of looking live; it goes again once the stream is back.
const endedNotice = document.getElementById('ended-notice');

function showEnded(ended) {
  if (orvaneClosed || !endedNotice || endedNotice.hidden === !ended) return;
  endedNotice.hidden = !ended;
  if (ended) document.title = 'Orvane has ended';
  else if (document.title === 'Orvane has ended') document.title = PAGE_TITLE;
}

// A link dragged from another page may land anywhere: it goes into the
// field. The queue's own rows carry no link and are left to their lists.
function draggedLink(dataTransfer) {
  const types = dataTransfer ? [...dataTransfer.types] : [];
  return !draggedId && (types.includes('text/uri-list') || types.includes('text/plain'));
}

document.addEventListener('dragover', (event) => {
  if (!draggedLink(event.dataTransfer) || event.defaultPrevented) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
  pageRoot.classList.add('link-over');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) pageRoot.classList.remove('link-over');
});
document.addEventListener('drop', (event) => {
  pageRoot.classList.remove('link-over');
  if (!draggedLink(event.dataTransfer) || event.defaultPrevented) return;
  const text = (event.dataTransfer.getData('text/uri-list') || event.dataTransfer.getData('text/plain') || '')
    .split(/\r?\n/).find((line) => line.trim() !== '' && !line.startsWith('#'));
  event.preventDefault();
  if (!text) return;
  urlInput.value = text.trim();
  linkChanged();
  urlInput.focus();
});

// Page load: restore the saved choices, then show the queue as it stands.
(() => {
  // A first visit follows the system's light or dark preference.
  const prefersDark = typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  const theme = readChoice('theme', prefersDark ? 'dark' : 'light');
  pageRoot.setAttribute('data-theme', theme);
  themeBtn.textContent = themeButtonText(theme);

  document.getElementById(readChoice('format', 'mp3') === 'mp4' ? 'fmt-mp4' : 'fmt-mp3').checked = true;
  document.getElementById(readChoice('embed_art', 'yes') === 'no' ? 'art-no' : 'art-yes').checked = true;

  // A stored quality outside the five options selects none.
  const qualityRadio = document.getElementById('q-' + readChoice('quality', '720'));
  if (qualityRadio) {
    qualityRadio.checked = true;
  }

  // Radios set from here fire no change event, so show the right group now;
  // this also writes "format" from the first visit on.
  toggleFormatOptions();

  // A link sent from the browser (/?url=...): into the field as plain text,
  // looked up only when the user asks.
  const sent = new URLSearchParams(location.search).get('url');
  if (sent !== null && sent.trim() !== '') holdSentLink(sent.trim());

  // A long save folder shows its end, which tells folders apart.
  const showFolderEnd = () => { savePathInput.scrollLeft = savePathInput.scrollWidth; };
  showFolderEnd();
  // Chromium puts a field back at its start as it loses the focus: after that.
  savePathInput.addEventListener('blur', () => setTimeout(showFolderEnd, 0));
  window.addEventListener('resize', showFolderEnd);

  // The link is what the page is for.
  urlInput.focus({ preventScroll: true });

  // The queue is the server's: any tab shows the same, live.
  loadQueue();
  watchQueue();

  // After load, so the page never waits for it; again whenever the page
  // comes back into view, so a tool fetched or installed meanwhile shows.
  window.addEventListener('load', checkTools);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && !gathering && !watchingUpdate) checkTools();
  });
})();
