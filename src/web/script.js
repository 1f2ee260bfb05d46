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
        // No answer at all: the panel stays as it is and only a reload helps.
        stopQuotes();
        progressSource.close();
        alert(String(error));
      });
}

function closeOrvane() {
  if (!confirm('Are you sure you want to close Orvane down completely?')) {
    return;
  }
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
})();
