// The playlist picker: for a link that names a playlist, "Just this video"
// or the whole playlist, whose entries are listed to tick.

const playlistChoice = document.getElementById('playlist-choice');
const playlistWhole = document.getElementById('pl-whole');
const playlistWholeText = document.getElementById('pl-whole-text');
const playlistStatus = document.getElementById('playlist-status');
const playlistEntries = document.getElementById('playlist-entries');
const playlistTicks = document.getElementById('playlist-ticks');
let playlistFor = null;
// The listed playlist's title, which names its folder and fills {playlist_title}.
let playlistTitle = '';
let playlistTimer = null;

function looksLikePlaylist(link) {
  return /[?&]list=[^&#\s]/.test(link) || /\/playlist(?:[/?#]|$)/.test(link);
}

function wholePlaylistChosen() {
  return !playlistChoice.hidden && playlistWhole.checked;
}

function tickedEntries() {
  return [...playlistEntries.querySelectorAll('input[name="playlist_entry"]:checked')].map((box) => box.value);
}

// What each ticked entry tells the server of its playlist, in the same order.
function tickedEntryPlaces() {
  return [...playlistEntries.querySelectorAll('input[name="playlist_entry"]:checked')]
    .map((box) => ({ playlist_title: playlistTitle, playlist_index: box.dataset.index }));
}

function updateSubmitText() {
  submitBtn.textContent = wholePlaylistChosen() ? 'Add ' + tickedEntries().length + ' to the queue' : SUBMIT_TEXT;
}

function playlistModeChanged() {
  const listed = wholePlaylistChosen() && playlistEntries.childElementCount > 0;
  playlistEntries.hidden = !listed;
  playlistTicks.hidden = !listed;
  updateSubmitText();
}

function tickAllEntries(ticked) {
  for (const box of playlistEntries.querySelectorAll('input[name="playlist_entry"]:not(:disabled)')) {
    box.checked = ticked;
  }
  updateSubmitText();
}

function showPlaylist(listing) {
  const entries = Array.isArray(listing.entries) ? listing.entries : [];
  playlistWholeText.textContent = 'The whole playlist (' + entries.length + ' video' + (entries.length === 1 ? '' : 's') + ')';
  playlistWhole.disabled = entries.length === 0;
  playlistTitle = listing.title ? String(listing.title) : '';
  playlistStatus.textContent = playlistTitle;
  const rows = entries.map((entry, index) => {
    const row = element('li');
    const label = element('label', 'radio-label' + (entry.available === false ? ' unavailable' : ''));
    const box = element('input');
    box.type = 'checkbox';
    box.name = 'playlist_entry';
    box.value = String(entry.url || '');
    box.dataset.index = String(index + 1);
    box.checked = entry.available !== false && Boolean(entry.url);
    box.disabled = !entry.url;
    box.addEventListener('change', updateSubmitText);
    const length = durationText(entry.duration);
    const words = (index + 1) + '. ' + (entry.title || entry.url || 'Untitled') +
      (length ? ' (' + length + ')' : '') + (entry.available === false ? ' (unavailable)' : '');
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
      if (playlistFor === link) playlistStatus.textContent = 'The playlist could not be read: Orvane did not answer.';
    });
}

function playlistLinkChanged(link) {
  if (looksLikePlaylist(link)) {
    if (link !== playlistFor) {
      playlistFor = link;
      playlistChoice.hidden = false;
      document.getElementById('pl-single').checked = true;
      playlistModeChanged();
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
}
