// The running download's panel: its step, figures and bar, the quotes
// while the time left is unknown, and Cancel. The figures change quietly;
// the live region hears of each new step once (stream.js says the end).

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
const PAGE_TITLE = 'Orvane';

let runningId = null;
let cancellingId = null;
let quotesRunning = false;
let announcedStep = '';

// The item the panel follows: the one downloading, else the first active
// one (with downloads and conversions side by side, the others have rows).
function runningItem() {
  return queueItems.find((item) => item.state === 'downloading') ||
    queueItems.find((item) => RUNNING_STATES.includes(item.state)) || null;
}

function stopQuotes() {
  clearInterval(quoteInterval);
  quotesRunning = false;
}

function hideRespectToast() {
  respectToast.style.opacity = '0';
  respectToast.setAttribute('aria-hidden', 'true');
}

// Progress stops the quotes for good and clears what they showed.
function stopQuotesAndClear() {
  stopQuotes();
  loadingQuote.textContent = '';
  hideRespectToast();
}

function startQuotes(mediaLabel) {
  stopQuotes();
  isSnakeActive = false;
  quotesRunning = true;
  rotateQuotes(mediaLabel);
  quoteInterval = setInterval(() => rotateQuotes(mediaLabel), 4000);
}

// A speed worth showing: yt-dlp's "Unknown B/s" and FFmpeg's "30.7x" say
// nothing to a reader.
function speedWords(speed) {
  const text = typeof speed === 'string' ? speed.trim() : '';
  if (text === '' || /unknown/i.test(text) || /^[\d.]+\s*x$/i.test(text)) {
    return '';
  }
  return text;
}

// "130m 26s" and "7830s" read as "2 h 10 min"; shorter times as they come.
function etaWords(eta) {
  const text = String(eta || '');
  const parts = /^(?:(\d+)h\s*)?(?:(\d+)m\s*)?(?:(\d+)s)?$/.exec(text.trim());
  if (!parts || text.trim() === '') return text;
  const seconds = Number(parts[1] || 0) * 3600 + Number(parts[2] || 0) * 60 + Number(parts[3] || 0);
  if (seconds < 3600) return text;
  return Math.floor(seconds / 3600) + ' h ' + Math.floor((seconds % 3600) / 60) + ' min';
}

function timeLeftWords(eta, known) {
  return known ? etaWords(eta) + ' left' : 'time left unknown';
}

// What the panel says about the running item: the step, the status line,
// the bar (null: no share known) and the percentage.
function describeProgress(item) {
  const mp4 = item.format === 'mp4';
  const steps = 'Step ';
  const status = item.state;
  const percent = item.percent;
  const speed = speedWords(item.speed);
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
    const stream = item.stream === 'video' || item.stream === 'audio' ? ' ' + item.stream : '';
    const step = steps + '1 of 2' + DOT + 'Downloading' + stream;
    const received = Number.isFinite(item.downloaded_bytes) ? keep(sizeText(item.downloaded_bytes)) : '';
    const pace = [speed ? keep(speed) : '', keep(timeLeftWords(eta, etaKnown))].filter(Boolean).join(DOT);
    if (!Number.isFinite(item.total_bytes) && received) {
      // No total known: how much has come, on a bar that only moves.
      return { step, status: received + ' received\n' + pace, bar: null, percent: '', etaKnown };
    }
    // Two lines: how far, then how fast; neither breaks inside a figure.
    let line = percentText(percent);
    if (received && Number.isFinite(item.total_bytes)) {
      line += DOT + received + ' of ' + keep(sizeText(item.total_bytes));
    }
    return { step, status: line + '\n' + pace, bar: Number(percent) || 0, percent: percentText(percent), etaKnown };
  }
  if (status === 'converting') {
    const known = eta !== 'Unknown';
    const pace = [speed ? keep('Speed ' + speed) : '', keep(timeLeftWords(eta, etaKnown))].filter(Boolean).join(DOT);
    return {
      step: steps + '2 of 2' + DOT + 'Converting to MP4',
      status: (known ? percentText(percent) + '\n' : '') + pace,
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

// The step alone, without its number: what a row of an active item says.
function stepWords(item) {
  return describeProgress(item).step.replace(/^Step \d of \d \u00b7 /, '');
}

function renderRunning() {
  const item = runningItem();
  if (!item) {
    if (runningId !== null) {
      runningId = null;
      stopQuotesAndClear();
      if (!document.title.startsWith('Saved')) document.title = PAGE_TITLE;
    }
    progressPanel.style.display = 'none';
    return;
  }
  const mediaLabel = item.format === 'mp4' ? 'video' : 'audio';
  const title = itemTitle(item);
  if (item.id !== runningId) {
    // A new download: the last one's figures and quotes go.
    runningId = item.id;
    cancelBtn.disabled = false;
    cancelBtn.textContent = 'Cancel';
    startQuotes(mediaLabel);
  }
  progressPanel.style.display = 'block';
  setThumbnail(previewThumbnail, item.thumbnail, item.id);
  setText(runningTitle, title);
  setText(runningMeta, choiceText(item));
  setAttribute(cancelBtn, 'aria-label', 'Cancel ' + title);

  const shown = describeProgress(item);
  setText(stepText, shown.step);
  setText(statusText, shown.status);
  if (shown.bar === null) {
    // A progress element without a value is drawn as indeterminate.
    if (downloadBar.hasAttribute('value')) downloadBar.removeAttribute('value');
  } else if (downloadBar.value !== shown.bar || !downloadBar.hasAttribute('value')) {
    downloadBar.value = shown.bar;
  }
  setText(percentageLabel, shown.percent);
  if (quotesRunning && shown.etaKnown) stopQuotesAndClear();
  document.title = (shown.percent ? Math.floor(Number(item.percent) || 0) + '%' + DOT : '') + title;

  const stepKey = item.id + '\n' + shown.step;
  if (stepKey !== announcedStep) {
    announcedStep = stepKey;
    announce(stepWords(item) + ': ' + title);
  }

  if (cancellingId === item.id) {
    cancelBtn.disabled = true;
    cancelBtn.textContent = 'Cancelling' + ELLIPSIS;
  }
}

// Asks the server once to stop the running download; it stays in the list
// as cancelled (removing it would take it away), and the queue's next event
// for it ends the panel. The focus goes back to the form.
function cancelDownload() {
  const item = runningItem();
  if (!item || cancelBtn.disabled) return;
  cancellingId = item.id;
  cancelBtn.disabled = true;
  cancelBtn.textContent = 'Cancelling' + ELLIPSIS;
  urlInput.focus();
  // With the id, the one shown is cancelled even while another converts.
  postForm('/cancel', { id: item.id }).catch(() => {});
}
