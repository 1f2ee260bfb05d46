// The queue's list: one row per item but the running one (the panel shows
// that), kept by id and updated in place (renderKeyed), with the buttons
// of each state, each naming its item, and dragging to reorder.

const queuePanel = document.getElementById('queue-panel');
const queueList = document.getElementById('queue-list');
const queueNotice = document.getElementById('queue-notice');
const queueClear = document.getElementById('queue-clear');

function showQueueNotice(text) {
  queueNotice.textContent = text;
  setHidden(queueNotice, false);
}

function queueFields(item) {
  return {
    url: item.url,
    save_path: item.save_path !== undefined ? item.save_path : savePathInput.value,
    format: item.format,
    quality: item.quality,
    embed_art: embedArtChoice(item),
  };
}

function knownItem(id) {
  return queueItems.find((item) => item.id === id) || null;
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

// The subtitle step of a saved item once more; the row follows the stream.
function retrySubtitles(item) {
  postForm('/queue/retry-subtitles', { id: item.id })
    .then(async (response) => {
      if (response.ok) return;
      const answer = await response.json().catch(() => ({}));
      showQueueNotice(answer.error || 'The subtitles could not be fetched again.');
    })
    .catch(() => showQueueNotice('Orvane did not answer. Is it still running?'));
}

function downloadAnother() {
  urlInput.value = '';
  linkChanged();
  urlInput.scrollIntoView({ block: 'center' });
  urlInput.focus();
}

// Brings the row of `id` into view once it is drawn (a new item, or the
// running panel for the one that starts at once).
function revealQueued(id) {
  const row = queueList.querySelector('li[data-key="' + CSS.escape(id) + '"]');
  const target = row || (runningId === id ? progressPanel : null);
  if (target) target.scrollIntoView({ block: 'nearest' });
}

function stateWords(item, place) {
  switch (item.state) {
    case 'queued': return place === 0 ? 'Next' : 'Waiting (' + (place + 1) + ' in line)';
    case 'done':
      if (item.subtitles_retrying) return 'Saved' + DOT + 'fetching the subtitles again';
      return item.subtitles_failed ? 'Saved, subtitles failed' : 'Saved';
    case 'failed': return 'Failed';
    case 'cancelled': return 'Download cancelled';
    default: return stepWords(item);
  }
}

// The figures of an active item the panel does not follow (one converting
// beside the next download): its percent and time left, as the panel says
// them, on one line. A step with no figures of its own shows none.
function activeFigures(item) {
  const figured = item.state === 'converting' || (item.state === 'downloading' && item.reported === true);
  if (!figured) return '';
  return describeProgress(item).status.split('\n').filter(Boolean).join(DOT);
}

// A button that names its item for whoever cannot see the row around it.
function itemButton(role, text, label, className = 'quiet-btn') {
  const button = actionButton(text, (event) => {
    const row = event.currentTarget.closest('li');
    const item = row && knownItem(row.dataset.key);
    if (item) queueAction(role, item);
  }, className);
  button.dataset.role = role;
  if (label) button.dataset.label = label;
  return button;
}

function queueAction(role, item) {
  const queuedIds = queuedOrder();
  const at = queuedIds.indexOf(item.id);
  switch (role) {
    case 'up': if (at > 0) moveItem(item, positionOf(queuedIds[at - 1])); break;
    case 'down': if (at >= 0 && at < queuedIds.length - 1) moveItem(item, positionOf(queuedIds[at + 1])); break;
    case 'remove': removeItem(item); break;
    case 'open': openFile(item.id); break;
    case 'reveal': revealFile(item.file); break;
    case 'another': downloadAnother(); break;
    case 'again': requeue(item, true); break;
    case 'cancel': postForm('/cancel', { id: item.id }).catch(() => {}); break;
    case 'retry-subtitles': retrySubtitles(item); break;
    case 'update-ytdlp': updateYtdlp(); break;
    case 'sign-in-cookies': {
      const cookies = document.getElementById('cookies-from');
      if (cookies) {
        cookies.scrollIntoView({ block: 'center' });
        cookies.focus();
      }
      break;
    }
    default: break;
  }
}

// The buttons of each state; rebuilt only when that set changes.
function actionsFor(item, newest) {
  const buttons = [];
  if (item.state === 'queued') {
    buttons.push(itemButton('up', '\u2191', 'Move up', 'quiet-btn order-btn'),
      itemButton('down', '\u2193', 'Move down', 'quiet-btn order-btn'),
      itemButton('remove', 'Remove', 'Remove'));
  } else if (item.state === 'done') {
    buttons.push(itemButton('open', 'Open', 'Open', 'main-action'),
      itemButton('reveal', 'Show in folder', 'Show in folder'));
    if (item.subtitles_failed && !item.subtitles_retrying) {
      buttons.push(itemButton('retry-subtitles', 'Retry subtitles', 'Retry subtitles'));
    }
    if (newest) buttons.push(itemButton('another', 'Download another', null));
    buttons.push(itemButton('remove', 'Remove', 'Remove'));
  } else if (item.state === 'failed') {
    if (item.action === 'update-ytdlp') {
      // "More options" adds "Try the nightly build" beside it, where offered.
      if (typeof ytdlpFixButtons === 'function') {
        for (const button of ytdlpFixButtons(updateYtdlp)) {
          button.dataset.role = button.textContent === 'Update yt-dlp' ? 'update-ytdlp' : 'nightly';
          buttons.push(button);
        }
      } else {
        buttons.push(itemButton('update-ytdlp', 'Update yt-dlp', null));
      }
    }
    buttons.push(itemButton('again', 'Try again', 'Try again', item.action ? 'quiet-btn' : 'main-action'));
    if (item.action === 'sign-in-cookies') buttons.push(itemButton('sign-in-cookies', 'Sign-in cookies', null));
    buttons.push(itemButton('remove', 'Remove', 'Remove'));
  } else if (item.state === 'cancelled') {
    buttons.push(itemButton('again', 'Start again', 'Start again', 'main-action'),
      itemButton('remove', 'Remove', 'Remove'));
   } else if (RUNNING_STATES.includes(item.state)) {
    // An item converting while the next one downloads.
    buttons.push(itemButton('cancel', 'Cancel', 'Cancel'));
  }
  return buttons;
}

let draggedId = null;

function makeQueueRow() {
  const row = element('li', 'item-row');
  const thumb = element('div', 'thumb-box');
  const img = element('img');
  img.alt = '';
  thumb.appendChild(img);
  const body = element('div', 'item-body');
  const fileName = element('p', 'file-name');
  const error = element('p', 'error-text');
  const details = element('details', 'error-details');
  details.append(element('summary', null, 'Details'), element('pre', 'error-text'));
  body.append(element('p', 'item-title'), element('p', 'item-meta'), element('p', 'item-state'),
    element('p', 'item-progress'), fileName, error, details);
  row.append(thumb, body, element('div', 'item-actions'));

  row.addEventListener('dragstart', (event) => {
    draggedId = row.dataset.key;
    row.classList.add('dragging');
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData('text/plain', row.dataset.key);
  });
  row.addEventListener('dragend', () => {
    draggedId = null;
    row.classList.remove('dragging');
  });
  row.addEventListener('dragover', (event) => {
    if (draggedId && draggedId !== row.dataset.key && row.draggable) event.preventDefault();
  });
  row.addEventListener('drop', (event) => {
    if (!draggedId) return;
    event.preventDefault();
    const dragged = knownItem(draggedId);
    if (dragged && draggedId !== row.dataset.key) moveItem(dragged, positionOf(row.dataset.key));
  });
  return row;
}

function updateQueueRow(row, item, place, queuedIds, newest) {
  const title = itemTitle(item);
  if (row.dataset.id !== item.id) row.dataset.id = item.id;
  if (row.dataset.state !== item.state) row.dataset.state = item.state;
  setFlag(row, 'draggable', item.state === 'queued');
  setThumbnail(row.querySelector('.thumb-box img'), item.thumbnail, item.id);
  const [titleLine, metaLine, stateLine, progressLine, fileLine, errorLine, details] =
    row.querySelector('.item-body').children;
  setText(titleLine, title);
  const meta = [choiceText(item)];
  if (item.state === 'done' && item.audio_detail) meta.push(item.audio_detail);
  if (item.state === 'done' && Number.isFinite(item.size)) meta.push(sizeText(item.size));
  setText(metaLine, meta.join(DOT));
  setText(stateLine, stateWords(item, place));
  if (stateLine.classList.contains('failed') !== (item.state === 'failed')) stateLine.classList.toggle('failed');
  const figures = activeFigures(item);
  setText(progressLine, figures);
  setHidden(progressLine, figures === '');

  const saved = item.state === 'done' && item.file;
  if (saved) {
    const [folder, name] = splitPath(item.file);
    setText(fileLine, name + (folder ? ' in ' + folder : ''));
  }
  setHidden(fileLine, !saved);
  // A saved item whose subtitles did not come shows why, as a failure does.
  const subtitlesError = item.state === 'done' && item.subtitles_failed && item.subtitles_error;
  const failed = (item.state === 'failed' && Boolean(item.error)) || Boolean(subtitlesError);
  setText(errorLine, failed ? (subtitlesError || item.error) : '');
  setHidden(errorLine, !failed);
  // The tool's own words, for whoever asks for them.
  const raw = failed && typeof item.details === 'string' && item.details !== '' && item.details !== item.error;
  setText(details.lastElementChild, raw ? item.details : '');
  setHidden(details, !raw);

  const actions = row.querySelector('.item-actions');
  // The set of buttons; a failure's fixes depend on what "More options" offers.
  const nightly = item.action === 'update-ytdlp' && typeof nightlyBuildOffered === 'function' && nightlyBuildOffered();
  const kind = item.state + (newest ? ' newest' : '') +
    (item.subtitles_failed && !item.subtitles_retrying ? ' subtitles' : '') +
    (item.state === 'failed' ? ' ' + (item.action || '') + (nightly ? ' nightly' : '') : '');
  if (actions.dataset.kind !== kind) {
    actions.dataset.kind = kind;
    actions.replaceChildren(...actionsFor(item, newest));
  }
  for (const button of actions.children) {
    if (button.dataset.label) setAttribute(button, 'aria-label', button.dataset.label + ' ' + title);
  }
  if (item.state === 'queued') {
    const at = queuedIds.indexOf(item.id);
    const [up, down] = actions.children;
    if (up.disabled !== (at <= 0)) up.disabled = at <= 0;
    if (down.disabled !== (at >= queuedIds.length - 1)) down.disabled = at >= queuedIds.length - 1;
  }
}

// An item's position in the server's list.
function positionOf(id) {
  return queueItems.findIndex((item) => item.id === id);
}

function queuedOrder() {
  return queueItems.filter((item) => item.state === 'queued').map((item) => item.id);
}

function renderQueue() {
  if (queueFrame !== null) {
    cancelAnimationFrame(queueFrame);
    queueFrame = null;
  }
  renderRunning();
  const running = runningItem();
  const shown = queueItems.filter((item) => item !== running);
  const queuedIds = queuedOrder();
  const done = shown.filter((item) => item.state === 'done');
  const newestDone = done.length ? done[done.length - 1].id : null;
  const places = new Map(queuedIds.map((id, index) => [id, index]));
  renderKeyed(queueList, shown, (item) => item.id, makeQueueRow,
    (row, item) => updateQueueRow(row, item, places.get(item.id) || 0, queuedIds, item.id === newestDone),
    urlInput);
  setHidden(queueClear, !shown.some((item) => FINISHED_STATES.includes(item.state)));
  const hidden = shown.length === 0 && queueNotice.hidden;
  if (queuePanel.hidden !== hidden) queuePanel.hidden = hidden;
}

// Takes every finished item out of the list (the history keeps them); the
// focus, on the button that then goes, returns to the form.
function clearFinished() {
  const finished = queueItems.filter((item) => FINISHED_STATES.includes(item.state)).map((item) => item.id);
  let chain = Promise.resolve();
  for (const id of finished) chain = chain.then(() => postForm('/queue/remove', { id }).catch(() => {}));
  chain.then(() => loadQueue()).then(() => {
    if (document.activeElement === queueClear || document.activeElement === document.body) urlInput.focus();
    announce(finished.length === 1 ? 'One finished item cleared' : finished.length + ' finished items cleared');
  });
}
