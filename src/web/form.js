// The form: saved choices, the theme, the format's groups, folder browsing,
// and adding links to the queue with a word by the button about where
// they went.

const themeBtn = document.getElementById('theme-btn');
const submitBtn = document.getElementById('submit-btn');
const formError = document.getElementById('form-error');
const formResult = document.getElementById('form-result');

const SUBMIT_TEXT = 'Convert & Download';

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
// a cancelled dialog leaves the field as it is, a failure says so.
function chooseFolder() {
  fetch('/select-folder')
    .then((response) => response.json().then((data) => {
      if (data && typeof data.path === 'string' && data.path !== '') {
        savePathInput.value = data.path;
        showFormError('');
      } else if (!response.ok) {
        showFormError(data && typeof data.error === 'string' ? data.error : 'The folder dialog could not be opened.');
      }
    }))
    .catch(() => showFormError('The folder dialog could not be opened.'));
}

// The remembered download folder in the file manager; the request names no
// path, so the server opens only the folder its settings keep.
function openDownloadFolder() {
  postForm('/open-download-folder', {})
    .then(async (response) => {
      if (response.ok) {
        showFormError('');
        return;
      }
      const answer = await response.json().catch(() => ({}));
      showFormError(typeof answer.error === 'string' ? answer.error : 'The download folder could not be opened.');
    })
    .catch(() => showFormError('Orvane did not answer. Is it still running?'));
}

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
  if (text) showFormResult('');
}

// What became of the last click, by the button: "Added, starts now".
function showFormResult(text) {
  setText(formResult, text);
  formResult.hidden = !text;
}

// Text that cannot be a link ("hello there") is refused before it is sent.
function looksLikeLink(text) {
  const value = String(text).trim();
  if (value === '' || /\s/.test(value)) return false;
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(value)) return true;
  // A bare address: "youtube.com/watch?v=..." or "youtu.be/...".
  return /^[^\s/?#.]+(\.[^\s/?#.]+)+([/?#]|$)/.test(value);
}

const NOT_A_LINK = 'This is not a link. Paste the address of a video, such as https://www.youtube.com/watch?v=\u2026';

// Adds one link; resolves to { error } or { id, existing }.
function addToQueue(fields) {
  const known = new Set(queueItems.map((item) => item.id));
  return postForm('/queue', fields)
    .then((response) => response.json().then((reply) => {
      if (response.ok && reply && typeof reply.id === 'string') {
        return { id: reply.id, existing: reply.existing === true || known.has(reply.id) };
      }
      return { error: reply && typeof reply.error === 'string' ? reply.error : 'Orvane could not queue this link.' };
    }, () => ({ error: 'Orvane could not queue this link.' })))
    .catch(() => ({ error: 'Orvane did not answer. Is it still running?' }));
}

// Where an added item stands once the list is read again.
function addedText(results) {
  const added = results.filter((result) => result.id && !result.existing);
  if (added.length === 0) return 'Already in the queue';
  const first = queueItems.find((item) => item.id === added[0].id);
  let where = '';
  if (first) {
    if (RUNNING_STATES.includes(first.state)) {
      where = 'starts now';
    } else if (first.state === 'queued') {
      const waiting = queueItems.filter((item) => item.state === 'queued');
      const place = waiting.findIndex((item) => item.id === first.id);
      const busy = queueItems.some((item) => RUNNING_STATES.includes(item.state));
      if (place === 0) where = busy ? 'next in line' : 'starts now';
      else if (place > 0) where = ordinal(place + 1) + ' in line';
    }
  }
  const count = added.length > 1 ? 'Added ' + added.length : 'Added';
  const already = results.length - added.length - results.filter((result) => result.error).length;
  return [count, where, already > 0 ? already + ' already in the queue' : ''].filter(Boolean).join(DOT);
}

// Queues `list` (one field set per link) in order, then says where they
// went and brings the first new row into view.
function queueLinks(list, button) {
  if (button) button.disabled = true;
  const results = [];
  let chain = Promise.resolve();
  for (const fields of list) {
    chain = chain.then(() => addToQueue(fields).then((result) => { results.push(result); }));
  }
  return chain.then(() => loadQueue()).then(() => {
    if (button) button.disabled = false;
    const failures = results.filter((result) => result.error);
    if (failures.length === results.length) {
      showFormError(list.length === 1 ? failures[0].error
        : failures.length + ' of ' + list.length + ' could not be queued: ' + failures[0].error);
      return results;
    }
    if (failures.length > 0) {
      showFormError(failures.length + ' of ' + list.length + ' could not be queued: ' + failures[0].error);
    } else {
      showFormError('');
    }
    const text = addedText(results);
    showFormResult(text);
    announce(text);
    const first = results.find((result) => result.id);
    if (first) revealQueued(first.id);
    return results;
  });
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
  const whole = wholePlaylistChosen();
  const links = whole ? tickedEntries() : [fields.url];
  if (links.length === 0) {
    showFormError('Tick at least one video of the playlist.');
    return;
  }
  if (!whole && fields.url.trim() !== '' && !looksLikeLink(fields.url)) {
    showFormError(NOT_A_LINK);
    return;
  }
  // The choices of "More options" that differ from their defaults.
  const more = typeof moreOptionsFields === 'function' ? moreOptionsFields(whole ? links.length : 0) : {};
  if (more.error) {
    showFormError(more.error);
    return;
  }
  Object.assign(fields, more);
  showFormError('');
  showFormResult('');
  const places = whole ? tickedEntryPlaces() : [];
  queueLinks(links.map((link, at) => ({ ...fields, ...(places[at] || {}), url: link })), submitBtn).then((results) => {
    if (results.every((result) => !result.error)) {
      urlInput.value = '';
      linkChanged();
    }
  });
}
