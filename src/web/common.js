// Shared by the page's parts: the constants, small DOM and text helpers,
// and the one routine that keeps a list of rows in line with a list of
// items. The page's scripts are plain scripts joined in the order of their
// tags in index.html; the markup calls their global functions by name from
// its event attributes. Everything the server sends is put into the page
// as text, never as markup.

const pageRoot = document.documentElement;
const downloadForm = document.getElementById('download-form');
const urlInput = document.getElementById('url');
const savePathInput = document.getElementById('save_path');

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

// Writes only what changed: rewriting a text node wipes a selection in it
// and makes a screen reader look again.
function setText(node, text) {
  const value = text === undefined || text === null ? '' : String(text);
  if (node.textContent !== value) node.textContent = value;
}

function setAttribute(node, name, value) {
  if (value === null || value === undefined) {
    if (node.hasAttribute(name)) node.removeAttribute(name);
  } else if (node.getAttribute(name) !== String(value)) {
    node.setAttribute(name, String(value));
  }
}

// Flags are written only when they change, so an update that changes
// nothing changes nothing in the document either.
function setHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

function setFlag(node, name, value) {
  if (node[name] !== value) node[name] = value;
}

function postForm(address, fields, signal) {
  const body = new URLSearchParams();
  for (const [key, value] of Object.entries(fields)) {
    if (value !== undefined && value !== null) body.append(key, String(value));
  }
  return fetch(address, { method: 'POST', body, signal });
}

// The one live region for what happened (a step, an end, a click's
// result); the figures themselves are never read out as they change.
const announcer = document.getElementById('announcer');
let lastAnnounced = '';

function announce(text) {
  if (!announcer || !text) return;
  // The same words twice in a row are still read: the region is emptied
  // first and filled in the next frame.
  if (text === lastAnnounced) announcer.textContent = '';
  lastAnnounced = text;
  requestAnimationFrame(() => { announcer.textContent = text; });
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

// "1st", "2nd", "3rd", "11th", "22nd".
function ordinal(n) {
  const tens = n % 100;
  const suffix = tens >= 11 && tens <= 13 ? 'th' : ['th', 'st', 'nd', 'rd'][n % 10] || 'th';
  return n + suffix;
}

function choiceText(item) {
  if (item.format === 'mp4') {
    const quality = String(item.quality || '');
    return 'MP4' + DOT + (quality === 'best' ? 'Best quality' : quality === '2160' ? '4K' : quality + 'p');
  }
  if (item.format === 'audio') return 'Original audio';
  const art = embedArtChoice(item);
  return 'MP3' + (art === 'no' ? DOT + 'no cover' : art === 'yes' ? DOT + 'with cover' : '');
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
  } else if (img.hasAttribute('src')) {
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

// The first control in `root` that can take the focus.
function firstFocusable(root) {
  if (!root) return null;
  return [...root.querySelectorAll('button, input, select, textarea, a[href], summary, [tabindex]')]
    .find((e) => !e.disabled && !e.hidden && e.getClientRects().length > 0 && e.tabIndex >= 0) || null;
}

// Brings `list`'s rows in line with `items`, one row per key, in order.
// A row is made once (`make(item)`) and brought up to date in place
// (`update(row, item, index)`); a row already in its place is not moved.
// So a progress event touches only the figures that changed, and a new,
// removed or moved item only its own row: focus, an open Details, a text
// selection and a drag in the other rows stay as they are.
// When the focus was in a row that moved, it is put back; when that row
// went, it goes to the row now in its place (the last row, or `fallback`).
function renderKeyed(list, items, keyOf, make, update, fallback) {
  const active = list.contains(document.activeElement) ? document.activeElement : null;
  const activeRow = active ? [...list.children].find((row) => row.contains(active)) : null;
  const activeIndex = activeRow ? [...list.children].indexOf(activeRow) : -1;
  const activeRole = active ? active.dataset.role : undefined;

  const old = new Map();
  for (const row of list.children) old.set(row.dataset.key, row);
  let next = list.firstElementChild;
  items.forEach((item, index) => {
    const key = String(keyOf(item));
    let row = old.get(key);
    if (row) {
      old.delete(key);
    } else {
      row = make(item);
      row.dataset.key = key;
    }
    update(row, item, index);
    if (row === next) {
      next = row.nextElementSibling;
    } else {
      list.insertBefore(row, next);
    }
  });
  for (const row of old.values()) row.remove();

  // A button that went off keeps the focus in Chromium, but no key works it.
  if (!active || (document.activeElement === active && !active.disabled)) return;
  if (active.isConnected && !active.disabled) {
    active.focus({ preventScroll: true });
    return;
  }
  // The same kind of button in the row that now stands there, else its first.
  const row = active.isConnected ? activeRow : list.children[Math.min(activeIndex, list.children.length - 1)];
  const same = row && activeRole ? row.querySelector('[data-role="' + activeRole + '"]:not(:disabled)') : null;
  const target = same || firstFocusable(row) || fallback;
  if (target) target.focus({ preventScroll: true });
}
