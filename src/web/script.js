// Page behaviour: saved choices, theme, format groups, folder browsing, one
// download with live progress, and shutting the program down. The markup
// calls the global functions below by name from its event attributes.

const pageRoot = document.documentElement;
const themeBtn = document.getElementById('theme-btn');
const downloadForm = document.getElementById('download-form');
const savePathInput = document.getElementById('save_path');
const mainPanel = document.getElementById('main-panel');
const progressPanel = document.getElementById('progress-panel');
const previewThumbnail = document.getElementById('preview-thumbnail');
const statusText = document.getElementById('status-text');
const downloadBar = document.getElementById('download-bar');
const percentageLabel = document.getElementById('percentage-label');
const loadingQuote = document.getElementById('loading-quote');
const respectToast = document.getElementById('respect-toast');
const cancelBtn = document.getElementById('cancel-btn');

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

function stopQuotes() {
  clearInterval(quoteInterval);
}

// Progress events stop the quotes for good and clear what they showed.
function stopQuotesAndClear() {
  stopQuotes();
  loadingQuote.textContent = '';
  respectToast.style.opacity = '0';
}

function showProgress(progress, mediaLabel) {
  if (progress.status === 'downloading') {
    statusText.textContent = 'Downloading ' + mediaLabel + ' files... ' + progress.percent +
      '% (Speed: ' + progress.speed + ' | Time Left: ' + progress.eta + ')';
    downloadBar.value = progress.percent;
    percentageLabel.textContent = progress.percent + '%';
    if (progress.eta !== 'Calculating' && progress.eta !== 'Unknown') {
      stopQuotesAndClear();
    }
  } else if (progress.status === 'processing') {
    stopQuotesAndClear();
    statusText.textContent = 'Finishing up your ' + mediaLabel +
      ' download... This may take a minute...';
    // A progress element without a value is drawn as indeterminate.
    downloadBar.removeAttribute('value');
    percentageLabel.textContent = 'Converting...';
  } else if (progress.status === 'converting') {
    stopQuotesAndClear();
    // FFmpeg writing the MP4; without the source's duration there is no share to show.
    if (progress.eta === 'Unknown') {
      statusText.textContent = 'Converting your ' + mediaLabel + '... (Speed: ' + progress.speed +
        ' | Time Left: ' + progress.eta + ')';
      downloadBar.removeAttribute('value');
      percentageLabel.textContent = 'Converting...';
    } else {
      statusText.textContent = 'Converting your ' + mediaLabel + '... ' + progress.percent +
        '% (Speed: ' + progress.speed + ' | Time Left: ' + progress.eta + ')';
      downloadBar.value = progress.percent;
      percentageLabel.textContent = progress.percent + '%';
    }
  }
}

function startDownload(event) {
  event.preventDefault();

  const mediaLabel = checkedValue('format') === 'mp3' ? 'audio' : 'video';
  const embedArt = checkedValue('embed_art');
  if (embedArt !== null) {
    localStorage.setItem('embed_art', embedArt);
  }
  const quality = checkedValue('quality');
  if (quality !== null) {
    localStorage.setItem('quality', quality);
  }

  // Built once, before the panels change, and sent unchanged twice.
  const formData = new FormData(downloadForm);

  mainPanel.style.display = 'none';
  progressPanel.style.display = 'block';

  isSnakeActive = false;
  rotateQuotes(mediaLabel);
  quoteInterval = setInterval(() => rotateQuotes(mediaLabel), 4000);

  // The three requests go out in this order without waiting on each other;
  // the server takes them up side by side.
  fetch('/fetch-preview', { method: 'POST', body: formData })
    .then((response) => response.json())
    .then((data) => {
      if (data && data.success === true) {
        // A fresh address each time, so no earlier image comes from the cache.
        previewThumbnail.src = '/get-preview-image?t=' + Date.now();
        previewThumbnail.style.display = 'inline-block';
      }
    })
    .catch(() => {});

  // An empty or lost stream is reopened by the browser itself.
  const progressSource = new EventSource('/progress-stream');
  progressSource.onmessage = (message) => {
    let progress;
    try {
      progress = JSON.parse(message.data);
    } catch (error) {
      return;
    }
    if (progress) {
      showProgress(progress, mediaLabel);
    }
  };

  fetch('/submit', { method: 'POST', body: formData })
    .then((response) => response.text())
    .then(
      (body) => {
        stopQuotes();
        progressSource.close();
        progressPanel.style.display = 'none';
        const resultCard = document.createElement('div');
        resultCard.className = 'card-container';
        // The server's own fragment, with its "Open Folder" form and links.
        resultCard.innerHTML = body;
        document.body.appendChild(resultCard);
      },
      (error) => {
        // No answer at all: the panel stays as it is and only a reload
        // helps; no download runs that could be cancelled.
        stopQuotes();
        progressSource.close();
        cancelBtn.style.display = 'none';
        alert(String(error));
      });
}

// Asks the server once to stop the running download. Its answer changes
// nothing here: /submit then answers for the cancelled download, and that
// answer ends the working state like any other.
function cancelDownload() {
  if (cancelBtn.disabled) {
    return;
  }
  cancelBtn.disabled = true;
  fetch('/cancel', { method: 'POST' }).catch(() => {});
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
  const card = document.createElement('div');
  card.className = 'card-container';
  card.setAttribute('style', 'margin:80px auto;text-align:center;');
  const heading = document.createElement('h3');
  heading.setAttribute('style', 'color:#2c3e50;');
  heading.textContent = 'Orvane has been shut down safely.';
  const note = document.createElement('p');
  note.setAttribute('style', 'font-size:14px;color:#7f8c8d;');
  note.textContent = 'You can close this tab now.';
  card.append(heading, note);
  document.body.replaceChildren(card);

  // The process ends without answering; the failed request means nothing.
  fetch('/shutdown-server', { method: 'POST' }).catch(() => {});
}

// The tool notice: a bar fixed to the bottom of the window, drawn only when
// the tools need the user (yt-dlp missing or old, FFmpeg missing, no
// JavaScript runtime that yt-dlp accepts, for a yt-dlp that needs one). It
// lives outside the page's own layout and leaves the page's elements alone.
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

function removeToolNotice() {
  if (toolNotice) {
    toolNotice.remove();
    toolNotice = null;
  }
}

// Returns the notice, or null once Orvane has been closed from the page.
function drawToolNotice(text, buttonText, onButton) {
  if (orvaneClosed) {
    return null;
  }
  if (!toolNotice) {
    toolNotice = document.createElement('div');
    toolNotice.id = 'tool-notice';
    toolNotice.setAttribute('role', 'status');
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
  toolNotice.replaceChildren(...parts);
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
  if (problem) {
    drawToolNotice(problem.text, problem.button, problem.action);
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

// Page load: restore the saved choices.
(() => {
  const theme = readChoice('theme', 'light');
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

  // After load, so the page never waits for it.
  window.addEventListener('load', checkTools);
})();
