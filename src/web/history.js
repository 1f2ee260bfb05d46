// The history: finished downloads, newest first, searched by title or
// link, drawn a page at a time and kept by id like the queue's rows.

const historyPanel = document.getElementById('history-panel');
const historyList = document.getElementById('history-list');
const historySearch = document.getElementById('history-search');
const historyEmpty = document.getElementById('history-empty');
const historyMore = document.getElementById('history-more');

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

function knownEntry(id) {
  return historyEntries.find((entry) => entry.id === id) || null;
}

// Every choice the entry kept, so the new item is the same download.
function againFields(entry) {
  const fields = queueFields(entry);
  if (entry.file) fields.save_path = splitPath(entry.file)[0] || fields.save_path;
  for (const [key, value] of Object.entries(entry)) {
    if (!(key in fields) && AGAIN_SKIPPED.indexOf(key) < 0 && ['string', 'number', 'boolean'].includes(typeof value)) {
      fields[key] = typeof value === 'boolean' ? (value ? 'yes' : 'no') : value;
    }
  }
  return fields;
}

// What an entry holds that is not a choice of the download.
const AGAIN_SKIPPED = ['id', 'title', 'thumbnail', 'file', 'size', 'exists', 'finished', 'finished_at', 'outcome',
  'error', 'details', 'action', 'state', 'duration', 'uploader'];

function historyAction(role, entry, row) {
  switch (role) {
    case 'open': openFile(entry.id); break;
    case 'reveal': revealFile(entry.file); break;
    case 'again': {
      const result = row.querySelector('.row-result');
      queueLinks([againFields(entry)], null).then((results) => {
        const first = results[0];
        setText(result, first && first.error ? first.error : formResult.textContent);
        setHidden(result, false);
        result.classList.toggle('failed', Boolean(first && first.error));
        if (first && first.error) showFormError('');
      });
      break;
    }
    case 'remove':
      postForm('/history/remove', { id: entry.id }).catch(() => {}).then(() => loadHistory());
      break;
    default: break;
  }
}

function historyButton(role, text, label, className = 'quiet-btn') {
  const button = actionButton(text, (event) => {
    const row = event.currentTarget.closest('li');
    const entry = row && knownEntry(row.dataset.key);
    if (entry) historyAction(role, entry, row);
  }, className);
  button.dataset.role = role;
  button.dataset.label = label;
  return button;
}

function makeHistoryRow() {
  const row = element('li', 'item-row');
  const thumb = element('div', 'thumb-box');
  const img = element('img');
  img.alt = '';
  thumb.appendChild(img);
  const body = element('div', 'item-body');
  const details = element('details', 'error-details');
  details.append(element('summary', null, 'Details'), element('pre', 'error-text'));
  const result = element('p', 'row-result');
  setHidden(result, true);
  result.setAttribute('role', 'status');
  body.append(element('p', 'item-title'), element('p', 'missing-mark', 'File no longer exists'),
    element('p', 'item-meta'), element('p', 'item-state'), element('p', 'error-text'), details,
    element('p', 'file-name'), result);
  row.append(thumb, body, element('div', 'item-actions'));
  return row;
}

function updateHistoryRow(row, entry) {
  const title = itemTitle(entry);
  if (row.dataset.id !== entry.id) row.dataset.id = entry.id;
  setThumbnail(row.querySelector('.thumb-box img'), entry.thumbnail);
  const [titleLine, missing, metaLine, stateLine, errorLine, details, fileLine] =
    row.querySelector('.item-body').children;
  setText(titleLine, title);
  setHidden(missing, !(entry.exists === false && entry.file));
  const meta = [choiceText(entry)];
  if (Number.isFinite(entry.size)) meta.push(sizeText(entry.size));
  const when = finishedText(entry);
  if (when) meta.push(when);
  setText(metaLine, meta.join(DOT));
  const ended = entry.outcome && entry.outcome !== 'done';
  const failed = entry.outcome === 'failed';
  setText(stateLine, ended ? (failed ? 'Failed' : 'Download cancelled') : '');
  setHidden(stateLine, !ended);
  stateLine.classList.toggle('failed', failed);
  const reason = failed && typeof entry.error === 'string' ? entry.error : '';
  setText(errorLine, reason);
  setHidden(errorLine, !reason);
  const raw = reason && typeof entry.details === 'string' && entry.details !== '' && entry.details !== reason;
  setText(details.lastElementChild, raw ? entry.details : '');
  setHidden(details, !raw);
  if (entry.file) {
    const [folder, name] = splitPath(entry.file);
    setText(fileLine, name + (folder ? ' in ' + folder : ''));
  }
  setHidden(fileLine, !entry.file);

  // Open and Show only for a file that is there; a failure has none.
  const present = entry.exists === true && Boolean(entry.file);
  const actions = row.querySelector('.item-actions');
  const kind = present ? 'present' : 'absent';
  if (actions.dataset.kind !== kind) {
    actions.dataset.kind = kind;
    const buttons = present ? [historyButton('open', 'Open', 'Open', 'main-action'),
      historyButton('reveal', 'Show in folder', 'Show in folder')] : [];
    buttons.push(historyButton('again', 'Download again', 'Download again', present ? 'quiet-btn' : 'main-action'),
      historyButton('remove', 'Remove', 'Remove'));
    actions.replaceChildren(...buttons);
  }
  for (const button of actions.children) setAttribute(button, 'aria-label', button.dataset.label + ' ' + title);
}

// Rows are drawn a page at a time: a thousand at once would hold the page
// up for a noticeable moment, and nobody reads that far without asking.
const HISTORY_PAGE = 50;
let historyShown = HISTORY_PAGE;
let historySearched = '';

function historyMatches(entry, words) {
  return itemTitle(entry).toLowerCase().includes(words) || String(entry.url || '').toLowerCase().includes(words);
}

function renderHistory() {
  const words = historySearch.value.trim().toLowerCase();
  if (words !== historySearched) {
    historySearched = words;
    historyShown = HISTORY_PAGE;
  }
  const matching = words ? historyEntries.filter((entry) => historyMatches(entry, words)) : historyEntries;
  renderKeyed(historyList, matching.slice(0, historyShown), (entry) => entry.id, makeHistoryRow, updateHistoryRow,
    historySearch);
  setHidden(historyEmpty, matching.length > 0);
  historyEmpty.textContent = historyEntries.length === 0 ? 'Nothing saved yet.' : 'Nothing matches.';
  const more = matching.length - historyShown;
  setHidden(historyMore, more <= 0);
  historyMore.textContent = 'Show ' + Math.min(more, HISTORY_PAGE) + ' more (' + more + ' not shown)';
}

function showMoreHistory() {
  historyShown += HISTORY_PAGE;
  renderHistory();
}

function clearHistory() {
  if (!confirm('Remove every entry from the history? The files stay where they are.')) return;
  postForm('/history/clear', {}).catch(() => {}).then(() => loadHistory());
}
