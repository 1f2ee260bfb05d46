// Page behaviour: saved choices, theme, format groups, folder browsing, the
// download queue with the running item's live progress, the history,
// playlists, links sent from the browser, and shutting the program down.
// The markup calls the global functions below by name from its event
// attributes. Everything the server sends is put into the page as text,
// never as markup.

const pageRoot = document.documentElement;
const themeBtn = document.getElementById('theme-btn');
const downloadForm = document.getElementById('download-form');
const urlInput = document.getElementById('url');
const savePathInput = document.getElementById('save_path');
const submitBtn = document.getElementById('submit-btn');
const formError = document.getElementById('form-error');
const progressPanel = document.getElementById('progress-panel');
const previewThumbnail = document.getElementById('preview-thumbnail');
const runningTitle = document.getElementById('running-title');
const runningMeta = document.getElementById('running-meta');
const stepText = document.getElementById('step-text');
const statusText = document.getElementById('status-text');
const downloadBar = document.getElementById('download-bar');
const percentageLabel = document.getElementById('percentage-label');
const loadingQuote = document.getElementById('loading-quote');
const respectToast = document.getElementById('respect-toast');
const cancelBtn = document.getElementById('cancel-btn');
const queuePanel = document.getElementById('queue-panel');
const queueList = document.getElementById('queue-list');
const queueNotice = document.getElementById('queue-notice');
const historyPanel = document.getElementById('history-panel');
const historyList = document.getElementById('history-list');
const historySearch = document.getElementById('history-search');
const historyEmpty = document.getElementById('history-empty');

const SUBMIT_TEXT = 'Convert & Download';
const DOT = ' \u00b7 ';
const ELLIPSIS = '\u2026';
const RUNNING_STATES = ['downloading', 'converting', 'processing'];
const FINISHED_STATES = ['done', 'failed', 'cancelled'];

// An absent key and an empty one both mean the default.
function readChoice(key, fallback) {
  const value = localStorage.getItem(key);
  return value ? value : fallback;
}

function checkedValue(name) {
  const radio = downloadForm.querySelector('input[name="' + name + '"]:checked');
  return radio ? radio.value : null;
}

function themeButtonText(theme) {
  return theme === 'dark' ? 'Light Mode' : 'Dark Mode';
}

function toggleTheme() {
  const theme = pageRoot.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  pageRoot.setAttribute('data-theme', theme);
  localStorage.setItem('theme', theme);
  themeBtn.textContent = themeButtonText(theme);
}

function toggleFormatOptions() {
  const format = checkedValue('format');
  localStorage.setItem('format', format);
  const audio = format === 'mp3';
  document.getElementById('mp3-options').style.display = audio ? 'block' : 'none';
  document.getElementById('mp4-options').style.display = audio ? 'none' : 'block';
}

// The server shows its native folder dialog and answers once it is closed;
// a cancelled dialog or a failed request leaves the field as it is.
function chooseFolder() {
  fetch('/select-folder')
    .then((response) => response.json())
    .then((data) => {
      if (data && typeof data.path === 'string' && data.path !== '') {
        savePathInput.value = data.path;
      }
    })
    .catch(() => {});
}

// --- Small helpers -------------------------------------------------------

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function actionButton(text, onClick, className = 'quiet-btn') {
  const button = element('button', className, text);
  button.type = 'button';
  button.addEventListener('click', onClick);
  return button;
}

function postForm(address, fields) {
  const body = new URLSearchParams();
  for (const [key, value] of Object.entries(fields)) {
    if (value !== undefined && value !== null) body.append(key, String(value));
  }
  return fetch(address, { method: 'POST', body });
}

// One decimal always, so "73.0%" and "74.9%" take the same room.
function percentText(value) {
  const number = Number(value);
  return (Number.isFinite(number) ? number : 0).toFixed(1) + '%';
}

// A figure and its unit stay on one line.
function keep(text) {
  return String(text).replace(/ /g, '\u00a0');
}

function sizeText(bytes) {
  const number = Number(bytes);
  if (!Number.isFinite(number) || number < 0) return '';
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let value = number;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? number + ' bytes' : value.toFixed(1) + ' ' + units[unit];
}

function choiceText(item) {
  if (item.format === 'mp4') {
    const quality = String(item.quality || '');
    return 'MP4' + DOT + (quality === 'best' ? 'Best quality' : quality === '2160' ? '4K' : quality + 'p');
  }
  return 'MP3' + DOT + (embedArtChoice(item) === 'no' ? 'no cover' : 'with cover');
}

// The queue writes the cover choice as true or false, the form as yes or no.
function embedArtChoice(item) {
  if (item.embed_art === false || item.embed_art === 'no') return 'no';
  if (item.embed_art === true || item.embed_art === 'yes') return 'yes';
  return undefined;
}

// The folder and the name of a saved file, whichever separator it uses.
function splitPath(file) {
  const text = String(file || '');
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  return cut < 0 ? ['', text] : [text.slice(0, cut) || text.slice(0, 1), text.slice(cut + 1)];
}

// Only images Orvane serves itself: the page never loads from another host.
// A queue item's thumbnail (an address on the site) comes through Orvane.
function localImage(address, id) {
  if (typeof address !== 'string' || address === '') return '';
  if (address.startsWith('/') && !address.startsWith('//')) return address;
  return typeof id === 'string' ? '/queue/thumbnail?id=' + encodeURIComponent(id) : '';
}

function setThumbnail(img, address, id) {
  const local = localImage(address, id);
  if (local) {
    if (img.getAttribute('src') !== local) img.src = local;
  } else {
    img.removeAttribute('src');
  }
}

function itemTitle(item) {
  return item.title || item.url || '';
}

function revealFile(file) {
  postForm('/open-folder', { file_path: file }).catch(() => {});
}

function openFile(id) {
  postForm('/open-file', { id }).catch(() => {});
}

// --- Queue state ---------------------------------------------------------

let queueItems = [];
let runningId = null;
let cancellingId = null;
let quotesRunning = false;
let queueReload = null;

function runningItem() {
  return queueItems.find((item) => RUNNING_STATES.includes(item.state)) || null;
}

function loadQueue() {
  return fetch('/queue')
    .then((response) => response.json())
    .then((data) => {
      if (data && Array.isArray(data.items)) {
        queueItems = data.items;
        if (typeof data.notice === 'string' && data.notice) showQueueNotice(data.notice);
        renderQueue();
      }
    })
    .catch(() => {});
}

// Several changes in a row (a playlist queued) fetch the list once.
function reloadQueueSoon() {
  if (queueReload !== null) return;
  queueReload = setTimeout(() => {
    queueReload = null;
    loadQueue();
  }, 50);
}

function showQueueNotice(text) {
  queueNotice.textContent = text;
  queueNotice.hidden = false;
}

function itemChanged(item) {
  if (!item || typeof item.id !== 'string') return;
  const at = queueItems.findIndex((known) => known.id === item.id);
  if (item.removed === true || item.state === 'removed') {
    if (at >= 0) queueItems.splice(at, 1);
  } else if (at >= 0) {
    queueItems[at] = { ...queueItems[at], ...item };
  } else {
    // New to this page (queued from another tab): the list's order is the
    // server's, so take it whole.
    reloadQueueSoon();
    return;
  }
  if (FINISHED_STATES.includes(item.state) && historyPanel.open) loadHistory();
  renderQueueSoon();
}

// Changes that come together (a stream's first events, one per item) are
// drawn once, in the next frame; the running item's panel at once, since
// it only rewrites its own texts.
let queueFrame = null;

function renderQueueSoon() {
  renderRunning();
  if (queueFrame !== null) return;
  queueFrame = requestAnimationFrame(() => {
    queueFrame = null;
    renderQueue();
  });
}

function watchQueue() {
  const source = new EventSource('/queue-stream');
  source.onmessage = (message) => {
    let item;
    try {
      item = JSON.parse(message.data);
    } catch (error) {
      return;
    }
    itemChanged(item);
  };
  // A reopened stream may have missed changes: read the list again.
  source.onopen = () => loadQueue();
}

// --- The running item ----------------------------------------------------

function stopQuotes() {
  clearInterval(quoteInterval);
  quotesRunning = false;
}

// Progress stops the quotes for good and clears what they showed.
function stopQuotesAndClear() {
  stopQuotes();
  loadingQuote.textContent = '';
  respectToast.style.opacity = '0';
}

function startQuotes(mediaLabel) {
  stopQuotes();
  isSnakeActive = false;
  quotesRunning = true;
  rotateQuotes(mediaLabel);
  quoteInterval = setInterval(() => rotateQuotes(mediaLabel), 4000);
}

// What the panel says about the running item: the step, the status line,
// the bar (null: no share known) and the percentage.
function describeProgress(item) {
  const mp4 = item.format === 'mp4';
  const steps = 'Step ';
  const status = item.state;
  const percent = item.percent;
  const speed = item.speed || '';
  const eta = item.eta || 'Calculating';
  const etaKnown = eta !== 'Calculating' && eta !== 'Unknown';
  // Until yt-dlp reports, it is still reading the video's page.
  const reported = item.reported === true;
  if (status === 'downloading' && !reported) {
    return {
      step: steps + '1 of 2' + DOT + 'Reading the video\'s page',
      status: 'Reading the video\'s page' + ELLIPSIS,
      bar: null,
      percent: '',
      etaKnown: false,
    };
  }
  if (status === 'downloading') {
    // Two lines: how far, then how fast; neither breaks inside a figure.
    let line = percentText(percent);
    if (Number.isFinite(item.downloaded_bytes) && Number.isFinite(item.total_bytes)) {
      line += DOT + keep(sizeText(item.downloaded_bytes)) + ' of ' + keep(sizeText(item.total_bytes));
    }
    // An unknown speed comes as "": only the time left is said then.
    line += '\n' + (speed ? keep(speed) + DOT : '') + keep(etaKnown ? eta + ' left' : 'time left unknown');
    return {
      step: steps + '1 of 2' + DOT + 'Downloading',
      status: line,
      bar: Number(percent) || 0,
      percent: percentText(percent),
      etaKnown,
    };
  }
  if (status === 'converting') {
    const known = eta !== 'Unknown';
    return {
      step: steps + '2 of 2' + DOT + 'Converting to MP4',
      // FFmpeg's factor of real time is no speed: the server sends none.
      status: (known ? percentText(percent) + '\n' : '') + (speed ? keep('Speed ' + speed) + DOT : '') +
        keep(etaKnown ? eta + ' left' : 'time left unknown'),
      bar: known ? Number(percent) || 0 : null,
      percent: known ? percentText(percent) : '',
      etaKnown: true,
    };
  }
  // processing: yt-dlp joins picture and sound (MP4) or makes the MP3.
  return {
    step: mp4 ? steps + '1 of 2' + DOT + 'Joining picture and sound' : steps + '2 of 2' + DOT + 'Converting to MP3',
    status: mp4 ? 'Joining picture and sound' + ELLIPSIS : 'Converting to MP3' + ELLIPSIS + ' This may take a minute.',
    bar: null,
    percent: '',
    etaKnown: true,
  };
}

function renderRunning() {
  const item = runningItem();
  if (!item) {
    if (runningId !== null) {
      runningId = null;
      stopQuotesAndClear();
    }
    progressPanel.style.display = 'none';
    return;
  }
  const mediaLabel = item.format === 'mp4' ? 'video' : 'audio';
  if (item.id !== runningId) {
    // A new download: the last one's figures and quotes go.
    runningId = item.id;
    cancelBtn.disabled = false;
    cancelBtn.textContent = 'Cancel';
    startQuotes(mediaLabel);
  }
  progressPanel.style.display = 'block';
  setThumbnail(previewThumbnail, item.thumbnail, item.id);
  runningTitle.textContent = itemTitle(item);
  runningMeta.textContent = choiceText(item);

  const shown = describeProgress(item);
  stepText.textContent = shown.step;
  statusText.textContent = shown.status;
  if (shown.bar === null) {
    // A progress element without a value is drawn as indeterminate.
    downloadBar.removeAttribute('value');
  } else {
    downloadBar.value = shown.bar;
  }
  percentageLabel.textContent = shown.percent;
  if (quotesRunning && shown.etaKnown) stopQuotesAndClear();

  if (cancellingId === item.id) {
    cancelBtn.disabled = true;
    cancelBtn.textContent = 'Cancelling' + ELLIPSIS;
  }
}

// Asks the server once to stop the running download; it stays in the list
// as cancelled (removing it would take it away), and the queue's next event
// for it ends the panel.
function cancelDownload() {
  const item = runningItem();
  if (!item || cancelBtn.disabled) return;
  cancellingId = item.id;
  cancelBtn.disabled = true;
  cancelBtn.textContent = 'Cancelling' + ELLIPSIS;
  fetch('/cancel', { method: 'POST' }).catch(() => {});
}

// --- The queue panel -----------------------------------------------------

function queueFields(item) {
  return {
    url: item.url,
    save_path: item.save_path !== undefined ? item.save_path : savePathInput.value,
    format: item.format,
    quality: item.quality,
    embed_art: embedArtChoice(item),
  };
}

// Queues the same link with the same choices again, as a new item.
function requeue(item, removeOld) {
  return postForm('/queue', queueFields(item))
    .then(() => (removeOld ? postForm('/queue/remove', { id: item.id }) : null))
    .catch(() => {})
    .then(() => loadQueue());
}

function removeItem(item) {
  postForm('/queue/remove', { id: item.id })
    .catch(() => {})
    .then(() => loadQueue());
}

function moveItem(item, position) {
  postForm('/queue/move', { id: item.id, position })
    .catch(() => {})
    .then(() => loadQueue());
}

function downloadAnother() {
  urlInput.value = '';
  linkChanged();
  urlInput.scrollIntoView({ block: 'center' });
  urlInput.focus();
}

function stateWords(item, place) {
  switch (item.state) {
    case 'queued': return place === 0 ? 'Next' : 'Waiting (' + (place + 1) + ' in line)';
    case 'done': return 'Saved';
    case 'failed': return 'Failed';
    case 'cancelled': return 'Download cancelled';
    default: return 'Downloading';
  }
}

let draggedId = null;

function queueRow(item, place, queuedIds, newestDone) {
  const row = element('li', 'item-row');
  row.dataset.id = item.id;
  row.dataset.state = item.state;
  const thumb = element('div', 'thumb-box');
  const img = element('img');
  img.alt = '';
  setThumbnail(img, item.thumbnail, item.id);
  thumb.appendChild(img);

  const body = element('div', 'item-body');
  body.appendChild(element('p', 'item-title', itemTitle(item)));
  const meta = [choiceText(item)];
  if (item.state === 'done' && Number.isFinite(item.size)) meta.push(sizeText(item.size));
  body.appendChild(element('p', 'item-meta', meta.join(DOT)));
  body.appendChild(element('p', 'item-state' + (item.state === 'failed' ? ' failed' : ''), stateWords(item, place)));
  if (item.state === 'done' && item.file) {
    const [folder, name] = splitPath(item.file);
    body.appendChild(element('p', 'file-name', name + (folder ? ' in ' + folder : '')));
  }
  if (item.state === 'failed' && item.error) {
    body.appendChild(element('p', 'error-text', item.error));
    // yt-dlp's own words, for whoever asks for them.
    if (typeof item.details === 'string' && item.details !== '' && item.details !== item.error) {
      const details = element('details', 'error-details');
      details.append(element('summary', null, 'Details'), element('pre', 'error-text', item.details));
      body.appendChild(details);
    }
  }

  const actions = element('div', 'item-actions');
  if (item.state === 'queued') {
    const at = queuedIds.indexOf(item.id);
    const up = actionButton('\u2191', () => moveItem(item, positionOf(queuedIds[at - 1])), 'quiet-btn order-btn');
    up.setAttribute('aria-label', 'Move up');
    up.disabled = at <= 0;
    const down = actionButton('\u2193', () => moveItem(item, positionOf(queuedIds[at + 1])), 'quiet-btn order-btn');
    down.setAttribute('aria-label', 'Move down');
    down.disabled = at >= queuedIds.length - 1;
    actions.append(up, down, actionButton('Remove', () => removeItem(item)));
    row.draggable = true;
    row.addEventListener('dragstart', (event) => {
      draggedId = item.id;
      row.classList.add('dragging');
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', item.id);
    });
    row.addEventListener('dragend', () => {
      draggedId = null;
      row.classList.remove('dragging');
    });
    row.addEventListener('dragover', (event) => {
      if (draggedId && draggedId !== item.id) event.preventDefault();
    });
    row.addEventListener('drop', (event) => {
      event.preventDefault();
      const dragged = queueItems.find((known) => known.id === draggedId);
      if (dragged) moveItem(dragged, positionOf(item.id));
    });
  } else if (item.state === 'done') {
    actions.append(
      actionButton('Open', () => openFile(item.id), 'main-action'),
      actionButton('Show in folder', () => revealFile(item.file), 'quiet-btn'));
    if (item.id === newestDone) actions.append(actionButton('Download another', downloadAnother, 'quiet-btn'));
    actions.append(actionButton('Remove', () => removeItem(item)));
  } else if (item.state === 'failed') {
    if (item.action === 'update-ytdlp') actions.append(...ytdlpFixButtons(updateYtdlp));
    actions.append(actionButton('Try again', () => requeue(item, true), 'main-action'),
      actionButton('Remove', () => removeItem(item)));
  } else if (item.state === 'cancelled') {
    actions.append(actionButton('Start again', () => requeue(item, true), 'main-action'),
      actionButton('Remove', () => removeItem(item)));
  }
  row.append(thumb, body, actions);
  return row;
}

// An item's position in the server's list.
function positionOf(id) {
  return queueItems.findIndex((item) => item.id === id);
}

function renderQueue() {
  if (queueFrame !== null) {
    cancelAnimationFrame(queueFrame);
    queueFrame = null;
  }
  renderRunning();
  const running = runningItem();
  const shown = queueItems.filter((item) => item !== running);
  const queuedIds = shown.filter((item) => item.state === 'queued').map((item) => item.id);
  const done = shown.filter((item) => item.state === 'done');
  const newestDone = done.length ? done[done.length - 1].id : null;
  const rows = [];
  let place = 0;
  for (const item of shown) {
    rows.push(queueRow(item, item.state === 'queued' ? place : 0, queuedIds, newestDone));
    if (item.state === 'queued') place++;
  }
  queueList.replaceChildren(...rows);
  queuePanel.hidden = rows.length === 0 && queueNotice.hidden;
}

// --- Adding links --------------------------------------------------------

function formFields() {
  const fields = {};
  for (const [key, value] of new FormData(downloadForm)) {
    if (key !== 'playlist_mode' && key !== 'playlist_entry') fields[key] = value;
  }
  return fields;
}

function showFormError(text) {
  formError.textContent = text;
  formError.hidden = !text;
}

// Adds one link; resolves to an error text, or '' once it is queued.
function addToQueue(fields) {
  return postForm('/queue', fields)
    .then((response) => response.json().then((reply) => {
      if (response.ok && reply && typeof reply.id === 'string') return '';
      return reply && typeof reply.error === 'string' ? reply.error : 'Orvane could not queue this link.';
    }, () => 'Orvane could not queue this link.'))
    .catch(() => 'Orvane did not answer. Is it still running?');
}

function startDownload(event) {
  event.preventDefault();

  const embedArt = checkedValue('embed_art');
  if (embedArt !== null) {
    localStorage.setItem('embed_art', embedArt);
  }
  const quality = checkedValue('quality');
  if (quality !== null) {
    localStorage.setItem('quality', quality);
  }

  const fields = formFields();
  const links = wholePlaylistChosen() ? tickedEntries() : [fields.url];
  if (links.length === 0) {
    showFormError('Tick at least one video of the playlist.');
    return;
  }
  const more = moreOptionsFields(wholePlaylistChosen() ? links.length : 0);
  if (more.error) return showFormError(more.error);
  Object.assign(fields, more);
  showFormError('');
  submitBtn.disabled = true;

  // One after another, so the queue keeps the playlist's order.
  const failures = [];
  let chain = Promise.resolve();
  for (const link of links) {
    chain = chain.then(() => addToQueue({ ...fields, url: link }).then((error) => {
      if (error) failures.push(error);
    }));
  }
  chain.then(() => {
    submitBtn.disabled = false;
    if (failures.length === 0) {
      urlInput.value = '';
      linkChanged();
    } else if (links.length === 1) {
      showFormError(failures[0]);
    } else {
      showFormError((failures.length) + ' of ' + links.length + ' could not be queued: ' + failures[0]);
    }
    loadQueue();
  });
}

// --- The link field: preview and playlists -------------------------------

const linkPreview = document.getElementById('link-preview');
const linkPreviewImage = document.getElementById('link-preview-image');
const playlistChoice = document.getElementById('playlist-choice');
const playlistWhole = document.getElementById('pl-whole');
const playlistWholeText = document.getElementById('pl-whole-text');
const playlistStatus = document.getElementById('playlist-status');
const playlistEntries = document.getElementById('playlist-entries');
let playlistFor = null;
let playlistTimer = null;
let previewFor = null;

function looksLikePlaylist(link) {
  return /[?&]list=[^&#\s]/.test(link) || /\/playlist(?:[/?#]|$)/.test(link);
}

function wholePlaylistChosen() {
  return !playlistChoice.hidden && playlistWhole.checked;
}

function tickedEntries() {
  return [...playlistEntries.querySelectorAll('input[name="playlist_entry"]:checked')].map((box) => box.value);
}

function updateSubmitText() {
  submitBtn.textContent = wholePlaylistChosen() ? 'Add ' + tickedEntries().length + ' to the queue' : SUBMIT_TEXT;
}

function playlistModeChanged() {
  playlistEntries.hidden = !wholePlaylistChosen() || playlistEntries.childElementCount === 0;
  updateSubmitText();
}

function showPlaylist(listing) {
  const entries = Array.isArray(listing.entries) ? listing.entries : [];
  playlistWholeText.textContent = 'The whole playlist (' + entries.length + ' video' + (entries.length === 1 ? '' : 's') + ')';
  playlistWhole.disabled = entries.length === 0;
  playlistStatus.textContent = listing.title ? String(listing.title) : '';
  const rows = entries.map((entry, index) => {
    const row = element('li');
    const label = element('label', 'radio-label' + (entry.available === false ? ' unavailable' : ''));
    const box = element('input');
    box.type = 'checkbox';
    box.name = 'playlist_entry';
    box.value = String(entry.url || '');
    box.checked = entry.available !== false && Boolean(entry.url);
    box.disabled = !entry.url;
    box.addEventListener('change', updateSubmitText);
    const words = (index + 1) + '. ' + (entry.title || entry.url || 'Untitled') +
      (entry.available === false ? ' (unavailable)' : '');
    label.append(box, element('span', null, words));
    row.appendChild(label);
    return row;
  });
  playlistEntries.replaceChildren(...rows);
  playlistModeChanged();
}

function fetchPlaylist(link) {
  playlistStatus.textContent = 'Reading the playlist' + ELLIPSIS;
  playlistWholeText.textContent = 'The whole playlist';
  playlistWhole.disabled = true;
  playlistEntries.replaceChildren();
  postForm('/playlist', { url: link })
    .then((response) => response.json())
    .then((listing) => {
      if (playlistFor !== link) return;  // the field has moved on
      if (listing && typeof listing.error === 'string') {
        playlistStatus.textContent = listing.error;
      } else if (listing && listing.playlist === false) {
        // yt-dlp sees a single video behind the link after all.
        playlistChoice.hidden = true;
      } else if (listing) {
        showPlaylist(listing);
      }
    })
    .catch(() => {
      if (playlistFor === link) playlistStatus.textContent = 'The playlist could not be read.';
    });
}

function linkChanged() {
  const link = urlInput.value.trim();
  if (link !== previewFor) {
    linkPreview.hidden = true;
    linkPreviewImage.removeAttribute('src');
  }
  if (looksLikePlaylist(link)) {
    if (link !== playlistFor) {
      playlistFor = link;
      playlistChoice.hidden = false;
      document.getElementById('pl-single').checked = true;
      clearTimeout(playlistTimer);
      // Typing a link letter by letter asks once, when it pauses.
      playlistTimer = setTimeout(() => fetchPlaylist(link), 400);
    }
  } else {
    playlistFor = null;
    clearTimeout(playlistTimer);
    playlistChoice.hidden = true;
    playlistEntries.replaceChildren();
  }
  updateSubmitText();
}

// A link sent to /?url=: into the field as text, with its thumbnail; it
// only starts with a click.
function showLinkPreview(link) {
  previewFor = link;
  postForm('/fetch-preview', { url: link })
    .then((response) => response.json())
    .then((data) => {
      if (previewFor === urlInput.value.trim()) moreOptionsPreview(data);
      if (data && data.success === true && previewFor === urlInput.value.trim()) {
        // A fresh address each time, so no earlier image comes from the cache.
        linkPreviewImage.src = '/get-preview-image?t=' + Date.now();
        linkPreview.hidden = false;
      }
    })
    .catch(() => {});
}

// --- The history ---------------------------------------------------------

let historyEntries = [];

function loadHistory() {
  return fetch('/history')
    .then((response) => response.json())
    .then((data) => {
      const entries = Array.isArray(data) ? data : data && Array.isArray(data.entries) ? data.entries : null;
      if (entries) {
        historyEntries = entries;
        renderHistory();
      }
    })
    .catch(() => {});
}

function historyToggled() {
  if (historyPanel.open) loadHistory();
}

function finishedText(entry) {
  const when = entry.finished !== undefined ? entry.finished : entry.finished_at;
  const date = typeof when === 'number' ? new Date(when < 1e12 ? when * 1000 : when) : new Date(String(when || ''));
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleString();
}

function historyRow(entry) {
  const row = element('li', 'item-row');
  row.dataset.id = entry.id;
  const thumb = element('div', 'thumb-box');
  const img = element('img');
  img.alt = '';
  setThumbnail(img, entry.thumbnail);
  thumb.appendChild(img);

  const body = element('div', 'item-body');
  const title = element('p', 'item-title', itemTitle(entry));
  if (entry.exists === false && entry.file) title.appendChild(element('span', 'missing-mark', 'File no longer exists'));
  body.appendChild(title);
  const meta = [choiceText(entry)];
  if (Number.isFinite(entry.size)) meta.push(sizeText(entry.size));
  const when = finishedText(entry);
  if (when) meta.push(when);
  body.appendChild(element('p', 'item-meta', meta.join(DOT)));
  if (entry.outcome && entry.outcome !== 'done') {
    body.appendChild(element('p', 'item-state' + (entry.outcome === 'failed' ? ' failed' : ''),
      entry.outcome === 'failed' ? 'Failed' : 'Download cancelled'));
  }
  if (entry.file) {
    const [folder, name] = splitPath(entry.file);
    body.appendChild(element('p', 'file-name', name + (folder ? ' in ' + folder : '')));
  }

  const actions = element('div', 'item-actions');
  const present = entry.exists === true;
  const open = actionButton('Open', () => openFile(entry.id), 'main-action');
  open.disabled = !present;
  const reveal = actionButton('Show in folder', () => revealFile(entry.file));
  reveal.disabled = !present;
  const again = actionButton('Download again', () => {
    const fields = queueFields(entry);
    if (entry.file) fields.save_path = splitPath(entry.file)[0] || fields.save_path;
    addToQueue(fields).then((error) => {
      if (error) showFormError(error);
      loadQueue();
    });
  });
  const remove = actionButton('Remove', () => {
    postForm('/history/remove', { id: entry.id }).catch(() => {}).then(() => loadHistory());
  });
  actions.append(open, reveal, again, remove);
  row.append(thumb, body, actions);
  return row;
}

// Rows are drawn a page at a time: a thousand at once would hold the page
// up for a noticeable moment, and nobody reads that far without asking.
const HISTORY_PAGE = 50;
let historyShown = HISTORY_PAGE;
let historySearched = '';
const historyMore = document.getElementById('history-more');

function renderHistory() {
  const words = historySearch.value.trim().toLowerCase();
  if (words !== historySearched) {
    historySearched = words;
    historyShown = HISTORY_PAGE;
  }
  const matching = words ? historyEntries.filter((entry) => itemTitle(entry).toLowerCase().includes(words))
    : historyEntries;
  historyList.replaceChildren(...matching.slice(0, historyShown).map(historyRow));
  historyEmpty.hidden = matching.length > 0;
  historyEmpty.textContent = historyEntries.length === 0 ? 'Nothing saved yet.' : 'No title matches.';
  const more = matching.length - historyShown;
  historyMore.hidden = more <= 0;
  historyMore.textContent = 'Show ' + Math.min(more, HISTORY_PAGE) + ' more of ' + more;
}

function showMoreHistory() {
  historyShown += HISTORY_PAGE;
  renderHistory();
}

function clearHistory() {
  if (!confirm('Remove every entry from the history? The files stay where they are.')) return;
  postForm('/history/clear', {}).catch(() => {}).then(() => loadHistory());
}

function closeOrvane() {
  if (!confirm('Are you sure you want to close Orvane down completely?')) {
    return;
  }
  // From here on the page shows the shutdown card alone: a tool answer still
  // on its way (the check after load) draws nothing (drawToolNotice).
  orvaneClosed = true;
  clearTimeout(toolPoll);
  toolPoll = null;
  stopQuotes();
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

// The tool notice: a bar fixed to the bottom of the window, drawn only when
// the tools need the user (yt-dlp missing or old, FFmpeg missing, no
// JavaScript runtime that yt-dlp accepts, for a yt-dlp that needs one). It
// lives outside the page's own layout, which reserves its height at the foot
// so that nothing stays under it; the user can dismiss it for the session.
const YTDLP_OLD_AFTER_DAYS = 90;
const YTDLP_NEEDS_RUNTIME_FROM = '2025.11.12';
let toolNotice = null;
// The notice stands just before this script, after the page's own elements:
// the cards that the page appends to the body stay its last children.
const toolNoticePlace = document.currentScript;
let toolPoll = null;
let watchingUpdate = false;
let orvaneClosed = false;

// What is wrong, in one sentence, and the button that fixes it (if any).
function toolProblem(tools) {
  const ytdlp = tools.yt_dlp || {};
  if (!ytdlp.found) {
    return {
      text: 'yt-dlp, which Orvane needs to download anything, was not found.',
      button: 'Get yt-dlp',
      action: updateYtdlp,
    };
  }
  if (typeof ytdlp.age_days === 'number' && ytdlp.age_days > YTDLP_OLD_AFTER_DAYS) {
    return {
      text: 'Your yt-dlp is ' + ytdlp.age_days + ' days old, and sites change faster than that: ' +
        'downloads may fail until it is updated.',
      button: 'Update yt-dlp',
      action: updateYtdlp,
    };
  }
  if (!(tools.ffmpeg || {}).found || !(tools.ffprobe || {}).found) {
    // The page and Orvane run on the same machine: Windows gets FFmpeg
    // fetched, elsewhere it comes from the distribution.
    if (navigator.userAgent.includes('Windows')) {
      return {
        text: 'FFmpeg (ffmpeg.exe and ffprobe.exe), which Orvane needs to convert downloads, was not found.',
        button: 'Get FFmpeg',
        action: getFfmpeg,
      };
    }
    return {
      text: 'FFmpeg was not found: install your distribution\'s "ffmpeg" package.',
      button: null,
    };
  }
  // yt-dlp itself judged the runtime: "supported" is false only when it refused it.
  const runtime = tools.js_runtime || {};
  if (runtime.found && runtime.supported === false) {
    const names = { deno: 'Deno', node: 'Node.js', bun: 'Bun', quickjs: 'QuickJS' };
    const seen = runtime.seen_version || runtime.version;
    return {
      text: 'Your JavaScript runtime (' + (names[runtime.name] || runtime.name) + (seen ? ' ' + seen : '') +
        ') is too old for this yt-dlp, so YouTube downloads may fail. Get Deno, and Orvane will use it instead.',
      button: 'Get Deno',
      action: getDeno,
    };
  }
  const version = typeof ytdlp.version === 'string' ? ytdlp.version : '';
  if (!runtime.found && /^\d{4}\.\d{2}\.\d{2}/.test(version) &&
      version.slice(0, 10) >= YTDLP_NEEDS_RUNTIME_FROM) {
    return {
      text: 'yt-dlp needs a JavaScript runtime for YouTube, and none was found, so YouTube downloads may fail. ' +
        'Get Deno, and Orvane will use it.',
      button: 'Get Deno',
      action: getDeno,
    };
  }
  return null;
}

const NOTICE_DISMISSED_KEY = 'tool-notice-dismissed';
const bodyPadding = parseFloat(getComputedStyle(document.body).paddingBottom) || 0;
const noticeSpace = typeof ResizeObserver === 'function' ? new ResizeObserver(reserveNoticeSpace) : null;

function reserveNoticeSpace() {
  document.body.style.paddingBottom = toolNotice ? (bodyPadding + toolNotice.offsetHeight) + 'px' : '';
}

function removeToolNotice() {
  if (toolNotice) {
    if (noticeSpace) noticeSpace.unobserve(toolNotice);
    toolNotice.remove();
    toolNotice = null;
  }
  reserveNoticeSpace();
}

function noticeDismissed() {
  try {
    return sessionStorage.getItem(NOTICE_DISMISSED_KEY) === '1';
  } catch (error) {
    return false;
  }
}

function dismissToolNotice() {
  try {
    sessionStorage.setItem(NOTICE_DISMISSED_KEY, '1');
  } catch (error) {
    // Without session storage it goes for this page only.
  }
  removeToolNotice();
}

// Returns the notice, or null once Orvane has been closed from the page.
// `dismissable`: a notice about the tools' state, which the user may put
// away for the session (not the progress or result of an update).
function drawToolNotice(text, buttonText, onButton, dismissable = false) {
  if (orvaneClosed) {
    return null;
  }
  if (!toolNotice) {
    toolNotice = document.createElement('div');
    toolNotice.id = 'tool-notice';
    toolNotice.setAttribute('role', 'status');
    if (noticeSpace) noticeSpace.observe(toolNotice);
    if (toolNoticePlace && toolNoticePlace.parentNode === document.body) {
      document.body.insertBefore(toolNotice, toolNoticePlace);
    } else {
      document.body.appendChild(toolNotice);
    }
  }
  const message = document.createElement('span');
  message.className = 'tool-notice-text';
  message.textContent = text;
  const parts = [message];
  if (buttonText) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'tool-notice-button';
    button.textContent = buttonText;
    button.addEventListener('click', onButton);
    parts.push(button);
  }
  if (dismissable) {
    const dismiss = document.createElement('button');
    dismiss.type = 'button';
    dismiss.className = 'tool-notice-dismiss';
    dismiss.textContent = 'Dismiss';
    dismiss.addEventListener('click', dismissToolNotice);
    parts.push(dismiss);
  }
  toolNotice.replaceChildren(...parts);
  reserveNoticeSpace();
  return toolNotice;
}

function drawToolUpdate(update) {
  const percent = typeof update.percent === 'number' ? Math.floor(update.percent) : 0;
  const what = typeof update.message === 'string' ? update.message.replace(/\u2026$/, '...') : 'Updating yt-dlp...';
  const notice = drawToolNotice(what + ' ' + percent + '%', null, null);
  if (!notice) {
    return;
  }
  const bar = document.createElement('div');
  bar.className = 'tool-notice-bar';
  const fill = document.createElement('div');
  fill.className = 'tool-notice-fill';
  fill.style.width = percent + '%';
  bar.appendChild(fill);
  notice.appendChild(bar);
}

function showTools(tools) {
  const update = tools.update || {};
  if (update.state === 'running') {
    drawToolUpdate(update);
    watchToolUpdate();
    return;
  }
  const problem = toolProblem(tools);
  // An update's result goes to the page that watched it; a page opened later
  // shows only what is wrong now.
  if (watchingUpdate && (update.state === 'failed' || update.state === 'done')) {
    watchingUpdate = false;
    // The result stays until the user has read it; a failure offers a retry.
    const retry = update.state === 'failed' && problem && problem.button ? problem : null;
    drawToolNotice(update.message || '', retry ? retry.button : 'OK', retry ? retry.action : removeToolNotice);
    return;
  }
  if (problem && !noticeDismissed()) {
    drawToolNotice(problem.text, problem.button, problem.action, true);
  } else {
    removeToolNotice();
  }
}

function checkTools() {
  return fetch('/tools')
    .then((response) => response.json())
    .then(showTools)
    .catch(() => {});
}

function watchToolUpdate() {
  watchingUpdate = true;
  if (toolPoll === null) {
    toolPoll = setTimeout(() => {
      toolPoll = null;
      checkTools();
    }, 500);
  }
}

function updateYtdlp() {
  startToolFetch('/tools/update-ytdlp', 'Updating yt-dlp...');
}

function getFfmpeg() {
  startToolFetch('/tools/get-ffmpeg', 'Getting FFmpeg...');
}

function getDeno() {
  startToolFetch('/tools/get-deno', 'Getting Deno...');
}

function startToolFetch(address, message) {
  drawToolUpdate({ percent: 0, message });
  fetch(address, { method: 'POST' })
    .then((response) => response.json())
    .then((reply) => {
      if (reply && typeof reply.error === 'string') {
        drawToolNotice(reply.error, 'OK', removeToolNotice);
      } else {
        watchToolUpdate();
      }
    })
    .catch(() => {});
}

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

  // A link sent from the browser (/?url=...): into the field as plain text.
  const sent = new URLSearchParams(location.search).get('url');
  if (sent !== null && sent.trim() !== '') {
    urlInput.value = sent.trim();
    linkChanged();
    showLinkPreview(urlInput.value);
  }

  // The queue is the server's: any tab shows the same, live.
  loadQueue();
  watchQueue();

  // After load, so the page never waits for it.
  window.addEventListener('load', checkTools);
})();
