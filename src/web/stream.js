// The queue as the server keeps it: read whole at load and whenever the
// stream reopens, then kept up to date item by item from /queue-stream.
// Changes that come together are drawn once, in the next frame.

let queueItems = [];
let queueReload = null;
let queueFrame = null;

function loadQueue() {
  return fetch('/queue')
    .then((response) => response.json())
    .then((data) => {
      if (data && Array.isArray(data.items)) {
        noteEnds(data.items);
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

function itemChanged(item) {
  if (!item || typeof item.id !== 'string') return;
  const at = queueItems.findIndex((known) => known.id === item.id);
  if (item.removed === true || item.state === 'removed') {
    if (at >= 0) queueItems.splice(at, 1);
  } else if (at >= 0) {
    noteEnd(queueItems[at], item);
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

// The end of a download the page saw running is said once, in words.
function noteEnd(before, after) {
  if (!before || !RUNNING_STATES.includes(before.state) || !FINISHED_STATES.includes(after.state)) return;
  const item = { ...before, ...after };
  const title = itemTitle(item);
  if (item.state === 'done') {
    announce('Saved: ' + title);
    document.title = 'Saved' + DOT + title;
  }
  else if (item.state === 'failed') announce('Failed: ' + title + (item.error ? '. ' + item.error : ''));
  else announce('Download cancelled: ' + title);
}

function noteEnds(items) {
  for (const after of items) noteEnd(queueItems.find((known) => known.id === after.id), after);
}

function renderQueueSoon() {
  renderRunning();
  if (queueFrame !== null) return;
  queueFrame = requestAnimationFrame(() => {
    queueFrame = null;
    renderQueue();
  });
}

let queueSource = null;
let streamLost = null;

function watchQueue() {
  const source = new EventSource('/queue-stream');
  queueSource = source;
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
  source.onopen = () => {
    clearTimeout(streamLost);
    streamLost = null;
    showEnded(false);
    loadQueue();
  };
  // A stream that stays away while Orvane does not answer means it ended.
  source.onerror = () => {
    if (streamLost !== null) return;
    streamLost = setTimeout(checkStillRunning, 1500);
  };
}

function checkStillRunning() {
  fetch('/queue', { signal: AbortSignal.timeout(3000) })
    .then(() => { streamLost = null; })
    .catch(() => {
      streamLost = null;
      showEnded(true);
    });
}
