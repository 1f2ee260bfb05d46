// "More options": the download choices beyond format and quality, and the
// tools settings (yt-dlp channel, proxy, "be gentle"), in one disclosure
// under the form. Closed by default and remembered; closed, it lists each
// choice's current value. The download choices go with each queued link
// (moreOptionsFields); the tools settings are stored by POST /settings.
(function () {
  'use strict';

  const STORE = 'more_options.';
  const CATEGORIES = [
    ['sponsor', 'Sponsor'], ['selfpromo', 'Self-promotion'], ['interaction', 'Interaction reminder'],
    ['intro', 'Intro'], ['outro', 'Outro'], ['preview', 'Preview'], ['filler', 'Filler'],
    ['music_offtopic', 'Music: off-topic'],
  ];
  const DEFAULT_CATEGORIES = ['sponsor', 'selfpromo', 'interaction'];
  const PRESETS = [
    ['title', 'Title', '{title}'],
    ['artist-title', 'Artist - Title', '{artist} - {title}'],
    ['uploader-title', 'Uploader - Title', '{uploader} - {title}'],
    ['date-title', 'Date - Title', '{upload_date} - {title}'],
    ['playlist-index-title', 'Playlist number - Title', '{playlist_index} - {title}'],
  ];
  const TEMPLATE_FIELDS = ['title', 'uploader', 'artist', 'upload_date', 'id', 'playlist_title',
    'playlist_index', 'resolution'];
  // What the example shows until a link is previewed.
  const SAMPLE = {
    title: 'Video title', uploader: 'Channel', artist: 'Artist', upload_date: '2026-01-31', id: 'dQw4w9WgXcQ',
    playlist_title: 'Playlist', playlist_index: '01', resolution: '1280x720',
  };

  // --- Small helpers (this file stands alone) ---------------------------

  function make(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else if (value === true) node.setAttribute(key, '');
      else if (value !== false && value !== undefined && value !== null) node.setAttribute(key, value);
    }
    node.append(...children.filter((child) => child !== null && child !== undefined));
    return node;
  }

  let uid = 0;
  const nextId = (stem) => 'mo-' + stem + '-' + (++uid);

  function remembered(key, fallback) {
    const value = localStorage.getItem(STORE + key);
    return value === null ? fallback : value;
  }
  function remember(key, value) {
    localStorage.setItem(STORE + key, String(value));
  }

  // A labelled group: its legend, a plain-words hint, and the controls.
  function group(title, hint, ...controls) {
    const hintId = nextId('hint');
    const set = make('fieldset', { class: 'mo-group', 'aria-describedby': hintId },
      make('legend', { text: title }),
      make('p', { class: 'mo-hint', id: hintId, text: hint }),
      ...controls);
    return set;
  }

  function radio(name, value, text, checked) {
    const input = make('input', { type: 'radio', name: 'mo-' + name, value, checked });
    return { input, label: make('label', { class: 'radio-label' }, input, text) };
  }

  function checkbox(text, checked, extra) {
    const input = make('input', { type: 'checkbox', checked, ...extra });
    return { input, label: make('label', { class: 'radio-label' }, input, text) };
  }

  function labelled(text, control) {
    const id = control.id || nextId('field');
    control.id = id;
    return make('div', { class: 'mo-field' }, make('label', { for: id, text }), control);
  }

  function select(options, value) {
    const node = make('select', {});
    for (const [optionValue, text] of options) {
      node.append(make('option', { value: optionValue, text, selected: optionValue === value }));
    }
    return node;
  }

  const radioValue = (name) => {
    const input = root.querySelector('input[name="mo-' + name + '"]:checked');
    return input ? input.value : null;
  };

  function mainFormat() {
    const input = document.querySelector('#download-form input[name="format"]:checked');
    return input ? input.value : 'mp4';
  }

  // --- Times ----------------------------------------------------------------

  // Seconds for "90", "1:30" or "01:02:03"; null for anything else.
  function parseTime(text) {
    const value = text.trim();
    if (!/^\d+(?::\d{1,2}){0,2}(?:\.\d+)?$/.test(value)) return null;
    const parts = value.split(':').map(Number);
    if (parts.slice(1).some((part) => part >= 60)) return null;
    return parts.reduce((total, part) => total * 60 + part, 0);
  }

  // --- File names -------------------------------------------------------

  // Why a custom name is refused, or '' when it is fine.
  function templateProblem(text) {
    if (!text.trim()) return 'Write the file name, for example {uploader} - {title}.';
    if (text.includes('%(')) return 'Use the fields in braces, such as {title}: yt-dlp\u2019s own %(\u2026) form is not taken.';
    if (/[/\\]/.test(text)) return 'A file name cannot hold / or \\: the file stays in the chosen folder.';
    if (text.includes('..')) return 'A file name cannot hold "..".';
    for (const match of text.matchAll(/\{([^{}]*)\}/g)) {
      if (!TEMPLATE_FIELDS.includes(match[1])) return '{' + match[1] + '} is not one of the fields below.';
    }
    if (/[{}]/.test(text.replace(/\{[^{}]*\}/g, ''))) return 'Each field is written in braces, such as {title}.';
    return '';
  }

  function fillTemplate(template, info) {
    return template.replace(/\{([a-z_]+)\}/g, (_, field) => {
      const value = info[field];
      return value === undefined || value === null || value === '' ? '' : String(value);
    }).replace(/^[\s-]+|[\s-]+$/g, '') || info.title || SAMPLE.title;
  }

  // --- State ------------------------------------------------------------------

  let preview = null;  // the /fetch-preview answer for the link in the field
  let tools = { ytdlp_channel: 'stable', proxy: 'system', gentle: 'yes' };
  let root = null;
  const ui = {};

  // --- Building ---------------------------------------------------------

  function buildAudio() {
    const kind = remembered('audio', 'mp3');
    const mp3 = radio('audio', 'mp3', 'MP3', kind === 'mp3');
    const original = radio('audio', 'audio', 'Audio (original)', kind === 'audio');
    ui.bitrate = select([['128', '128 kbit/s'], ['192', '192 kbit/s (standard)'], ['256', '256 kbit/s'],
      ['320', '320 kbit/s']], remembered('mp3_bitrate', '192'));
    return group('Audio',
      'For audio downloads. MP3 is converted at the bitrate you pick; "Audio (original)" keeps YouTube\u2019s own ' +
      'sound as it is, without converting (.m4a or .opus).',
      make('div', { class: 'radio-group' }, mp3.label, original.label),
      labelled('MP3 bitrate', ui.bitrate));
  }

  function buildSubtitles() {
    ui.subtitleList = make('div', { class: 'mo-checks', id: 'mo-subtitle-languages' });
    ui.subtitleCodes = make('input', { type: 'text', placeholder: 'en, de', autocomplete: 'off' });
    ui.subtitleCodesField = labelled('Language codes', ui.subtitleCodes);
    const mode = remembered('subtitle_mode', 'embed');
    const embed = radio('subtitle_mode', 'embed', 'Embedded in the MP4', mode === 'embed');
    const sidecar = radio('subtitle_mode', 'sidecar', 'Beside the file (.srt)', mode === 'sidecar');
    ui.subtitleEmbed = embed.input;
    return group('Subtitles',
      'Tick the languages to save. Subtitles are fetched after the video; if that fails, the video is still saved. ' +
      'MP3 downloads get them beside the file.',
      ui.subtitleList, ui.subtitleCodesField,
      make('div', { class: 'radio-group' }, embed.label, sidecar.label));
  }

  function buildSponsorBlock() {
    ui.sponsorblock = select([['off', 'Off'], ['mark', 'Mark segments as chapters'], ['remove', 'Remove segments']],
      remembered('sponsorblock', 'off'));
    const ticked = remembered('sponsorblock_categories', DEFAULT_CATEGORIES.join(',')).split(',');
    ui.categories = make('div', { class: 'mo-checks' });
    for (const [value, text] of CATEGORIES) {
      ui.categories.append(checkbox(text, ticked.includes(value), { value }).label);
    }
    ui.removeNote = make('p', { class: 'mo-note', text: 'Removing cuts these parts out of the saved file for good.' });
    return group('SponsorBlock',
      'Uses the community\u2019s list of sponsor and other segments in the video.',
      labelled('Segments', ui.sponsorblock), ui.categories, ui.removeNote);
  }

  function buildChapters() {
    ui.split = checkbox('One file per chapter', remembered('split_chapters', 'no') === 'yes').input;
    return group('Chapters',
      'Splits a video with chapters into one file per chapter, in a folder named after the video.',
      ui.split.parentNode);
  }

  function buildPart() {
    ui.start = make('input', { type: 'text', placeholder: '1:30', autocomplete: 'off', inputmode: 'numeric' });
    ui.end = make('input', { type: 'text', placeholder: '2:45', autocomplete: 'off', inputmode: 'numeric' });
    ui.exact = checkbox('Exact cuts (re-encodes, slower)', remembered('exact_cuts', 'no') === 'yes').input;
    ui.partError = make('p', { class: 'mo-error', role: 'alert', hidden: true });
    return group('Part of the video',
      'Leave both empty for the whole video. Times as 90, 1:30 or 01:02:03. Without exact cuts the part starts ' +
      'at the nearest key frame.',
      make('div', { class: 'flex-row mo-times' }, labelled('Start', ui.start), labelled('End', ui.end)),
      ui.exact.parentNode, ui.partError);
  }

  function buildName() {
    ui.preset = select([...PRESETS.map(([value, text]) => [value, text]), ['custom', 'Custom\u2026']],
      remembered('name_preset', 'title'));
    ui.custom = make('input', { type: 'text', autocomplete: 'off', value: remembered('name_custom', '{uploader} - {title}') });
    ui.customField = labelled('Custom name', ui.custom);
    ui.fieldList = make('p', { class: 'mo-hint', text: 'Fields: ' + TEMPLATE_FIELDS.map((f) => '{' + f + '}').join(' ') });
    ui.example = make('p', { class: 'mo-example', 'aria-live': 'polite' });
    ui.nameError = make('p', { class: 'mo-error', role: 'alert', hidden: true });
    ui.playlistFolder = checkbox('Put a whole playlist in a folder named after it',
      remembered('playlist_folder', 'no') === 'yes').input;
    return group('File name',
      'How saved files are named. Orvane fills in the fields from the video; names stay valid on every system.',
      labelled('Name', ui.preset), ui.customField, ui.fieldList, ui.example, ui.nameError,
      ui.playlistFolder.parentNode);
  }

  function buildTools() {
    const stable = radio('channel', 'stable', 'Stable', true);
    const nightly = radio('channel', 'nightly', 'Nightly', false);
    ui.channelStable = stable.input;
    ui.channelNightly = nightly.input;
    ui.proxyKind = select([['system', 'System (as the computer is set up)'], ['none', 'None'],
      ['address', 'This address']], 'system');
    ui.proxyAddress = make('input', { type: 'text', autocomplete: 'off', spellcheck: 'false',
      placeholder: 'http://host:port or socks5://user:password@host:port' });
    ui.proxyAddressField = labelled('Proxy address', ui.proxyAddress);
    ui.proxySave = make('button', { type: 'button', class: 'quiet-btn', text: 'Use this proxy' });
    ui.gentle = checkbox('Be gentle: pause between the videos of a playlist of more than 10', true).input;
    ui.toolsStatus = make('p', { class: 'mo-status', role: 'status' });
    return make('div', { class: 'mo-tools' },
      make('h3', { class: 'mo-heading', text: 'yt-dlp and network' }),
      group('yt-dlp channel',
        'Stable is tested for weeks. Nightly has the newest fixes, often the day YouTube changes; switching fetches ' +
        'that build now.',
        make('div', { class: 'radio-group' }, stable.label, nightly.label)),
      group('Proxy',
        'Used by yt-dlp and by Orvane\u2019s own tool downloads. A password in the address is kept only until ' +
        'Orvane closes and is never shown again.',
        labelled('Proxy', ui.proxyKind), ui.proxyAddressField, ui.proxySave),
      group('Playlists',
        'Pauses 10 to 20 seconds between downloads, as yt-dlp advises against YouTube\u2019s rate limits.',
        ui.gentle.parentNode),
      ui.toolsStatus);
  }

  // --- Reading the choices ---------------------------------------------

  function subtitleCodes() {
    const ticked = [...ui.subtitleList.querySelectorAll('input:checked')].map((box) => box.value);
    if (ui.subtitleList.childElementCount > 0) return ticked;
    return ui.subtitleCodes.value.split(/[\s,]+/).filter(Boolean);
  }

  function subtitleName(code) {
    const track = preview && Array.isArray(preview.subtitles) ? preview.subtitles.find((t) => t.lang === code) : null;
    return track && track.name ? track.name : code;
  }

  function chosenTemplate() {
    if (ui.preset.value !== 'custom') return PRESETS.find(([value]) => value === ui.preset.value)[2];
    return ui.custom.value;
  }

  // The part's problem in plain words, or ''.
  function partProblem() {
    const startText = ui.start.value.trim();
    const endText = ui.end.value.trim();
    if (!startText && !endText) return '';
    const start = startText ? parseTime(startText) : 0;
    const end = endText ? parseTime(endText) : null;
    if (start === null) return 'The start "' + startText + '" is not a time: write 90, 1:30 or 01:02:03.';
    if (endText && end === null) return 'The end "' + endText + '" is not a time: write 90, 1:30 or 01:02:03.';
    if (end !== null && end <= start) return 'The end must come after the start.';
    const duration = preview && Number.isFinite(Number(preview.duration)) ? Number(preview.duration) : null;
    if (duration !== null && duration > 0) {
      if (start >= duration) return 'The start is after the end of the video (' + clock(duration) + ').';
      if (end !== null && end > duration) return 'The end is after the end of the video (' + clock(duration) + ').';
    }
    return '';
  }

  function clock(seconds) {
    const whole = Math.floor(seconds);
    const h = Math.floor(whole / 3600);
    const m = Math.floor((whole % 3600) / 60);
    const s = String(whole % 60).padStart(2, '0');
    return h > 0 ? h + ':' + String(m).padStart(2, '0') + ':' + s : m + ':' + s;
  }

  // One "Name: value" text per choice, as the closed disclosure lists them.
  function values() {
    const audio = radioValue('audio') === 'audio' ? 'Audio (original)' : 'MP3 \u00b7 ' + ui.bitrate.value + ' kbit/s';
    const codes = subtitleCodes();
    const mode = mainFormat() === 'mp3' || radioValue('subtitle_mode') === 'sidecar' ? 'Beside the file' : 'Embedded';
    const subtitles = codes.length ? codes.map(subtitleName).join(', ') + ' \u00b7 ' + mode : 'None';
    const sponsor = ui.sponsorblock.value === 'off' ? 'Off'
      : (ui.sponsorblock.value === 'mark' ? 'Mark ' : 'Remove ') + tickedCategories().length + ' kinds';
    const start = ui.start.value.trim();
    const end = ui.end.value.trim();
    const part = start || end ? (start || '0:00') + ' \u2013 ' + (end || 'end') + (ui.exact.checked ? ' \u00b7 exact' : '')
      : 'Whole video';
    const preset = ui.preset.value === 'custom' ? ui.custom.value : ui.preset.selectedOptions[0].textContent;
    const proxy = tools.proxy === 'system' ? 'System' : tools.proxy === 'none' ? 'None' : tools.proxy;
    return [
      'Audio: ' + audio,
      'Subtitles: ' + subtitles,
      'SponsorBlock: ' + sponsor,
      'Chapters: ' + (ui.split.checked ? 'One file each' : 'One file'),
      'Part: ' + part,
      'File name: ' + preset,
      'yt-dlp: ' + (tools.ytdlp_channel === 'nightly' ? 'Nightly' : 'Stable'),
      'Proxy: ' + proxy,
      'Be gentle: ' + (tools.gentle === 'yes' ? 'On' : 'Off'),
    ];
  }

  function tickedCategories() {
    return [...ui.categories.querySelectorAll('input:checked')].map((box) => box.value);
  }

  // --- Showing ----------------------------------------------------------

  function refresh() {
    const mp3 = mainFormat() === 'mp3';
    ui.bitrate.disabled = radioValue('audio') === 'audio';
    ui.subtitleEmbed.disabled = mp3;
    ui.subtitleCodesField.hidden = ui.subtitleList.childElementCount > 0;
    ui.categories.hidden = ui.sponsorblock.value === 'off';
    ui.removeNote.hidden = ui.sponsorblock.value !== 'remove';
    ui.customField.hidden = ui.preset.value !== 'custom';
    ui.fieldList.hidden = ui.preset.value !== 'custom';
    const nameProblem = ui.preset.value === 'custom' ? templateProblem(ui.custom.value) : '';
    ui.nameError.textContent = nameProblem;
    ui.nameError.hidden = !nameProblem;
    ui.example.textContent = nameProblem ? ''
      : 'Example: ' + fillTemplate(chosenTemplate(), exampleInfo()) + (mp3 ? '.mp3' : '.mp4');
    const timeProblem = partProblem();
    ui.partError.textContent = timeProblem;
    ui.partError.hidden = !timeProblem;
    ui.proxyAddressField.hidden = ui.proxyKind.value !== 'address';
    ui.proxySave.hidden = ui.proxyKind.value !== 'address';
    ui.summaryText.textContent = values().join(' \u00b7 ');
  }

  function exampleInfo() {
    const info = { ...SAMPLE };
    for (const field of TEMPLATE_FIELDS) {
      if (preview && preview[field] !== undefined && preview[field] !== null) info[field] = preview[field];
    }
    return info;
  }

  function showSubtitleTracks() {
    const tracks = preview && Array.isArray(preview.subtitles) ? preview.subtitles : [];
    const before = new Set(subtitleCodes());
    const mine = (navigator.language || 'en').toLowerCase().split('-')[0];
    const sorted = [...tracks].sort((a, b) => {
      const first = (t) => (String(t.lang).toLowerCase().split('-')[0] === mine ? 0 : 1);
      return first(a) - first(b) || Number(Boolean(a.auto)) - Number(Boolean(b.auto)) ||
        String(a.name || a.lang).localeCompare(String(b.name || b.lang));
    });
    ui.subtitleList.replaceChildren(...sorted.map((track) =>
      checkbox((track.name || track.lang) + (track.auto ? ' (automatic)' : ''), before.has(track.lang),
        { value: track.lang }).label));
  }

  // --- The tools settings -------------------------------------------------

  // The stored settings as an answer of /settings gives them; the proxy's
  // field keeps what was typed unless `proxyField`.
  function applyTools(answer, proxyField = true) {
    if (!answer || typeof answer.ytdlp_channel !== 'string') return;
    tools = { ytdlp_channel: answer.ytdlp_channel, proxy: answer.proxy, gentle: answer.gentle };
    // Only here: refresh() runs on every keystroke and must not undo a click.
    ui.channelStable.checked = tools.ytdlp_channel !== 'nightly';
    ui.channelNightly.checked = tools.ytdlp_channel === 'nightly';
    ui.gentle.checked = tools.gentle === 'yes';
    if (!proxyField) return;
    if (tools.proxy === 'system' || tools.proxy === 'none') {
      ui.proxyKind.value = tools.proxy;
    } else {
      ui.proxyKind.value = 'address';
      ui.proxyAddress.value = tools.proxy;
    }
  }

  function saveTools(fields, done) {
    const body = new URLSearchParams(fields);
    ui.toolsStatus.textContent = 'Saving\u2026';
    return fetch('/settings', { method: 'POST', body })
      .then((response) => response.json().then((answer) => {
        // A refused address stays in its field, to be put right.
        applyTools(answer, response.ok);
        if (!response.ok) {
          ui.toolsStatus.textContent = answer && answer.error ? answer.error : 'The setting could not be saved.';
        } else if (answer.ytdlp_update === 'started') {
          ui.toolsStatus.textContent = 'Saved. yt-dlp ' + (answer.ytdlp_channel === 'nightly' ? 'nightly' : 'stable') +
            ' is being fetched\u2026';
          followUpdate();
        } else {
          ui.toolsStatus.textContent = answer.ytdlp_update ? 'Saved. ' + answer.ytdlp_update : 'Saved.';
        }
        refresh();
        if (done) done(response.ok, answer);
      }))
      .catch(() => {
        ui.toolsStatus.textContent = 'Orvane did not answer. Is it still running?';
        refresh();
      });
  }

  // Follows the fetch a change of channel started, in the status line.
  function followUpdate() {
    fetch('/tools', { cache: 'no-store' })
      .then((response) => response.json())
      .then((report) => {
        const update = report && report.update;
        if (!update || update.state === 'running' || update.state === 'idle') {
          setTimeout(followUpdate, 500);
          return;
        }
        ui.toolsStatus.textContent = update.message || '';
      })
      .catch(() => {});
  }

  // --- Wiring -----------------------------------------------------------

  function build(container) {
    const summaryText = make('span', { class: 'mo-summary-values' });
    ui.summaryText = summaryText;
    const details = make('details', { class: 'more-options', id: 'more-options-panel' },
      make('summary', { class: 'mo-summary' }, make('span', { class: 'mo-title', text: 'More options' }), summaryText),
      make('div', { class: 'mo-body' },
        buildAudio(), buildSubtitles(), buildSponsorBlock(), buildChapters(), buildPart(), buildName(),
        buildTools()));
    details.open = remembered('open', 'no') === 'yes';
    details.addEventListener('toggle', () => remember('open', details.open ? 'yes' : 'no'));
    container.replaceChildren(details);
    // The controls belong to a form of their own, outside the download
    // form: their values are sent only as moreOptionsFields gives them, and
    // Enter in one of them submits nothing.
    const ownForm = make('form', { id: 'more-options-form', hidden: true, onsubmit: (event) => event.preventDefault() });
    const downloadForm = container.closest('form');
    if (downloadForm) downloadForm.after(ownForm);
    else container.after(ownForm);
    details.querySelectorAll('input, select').forEach((control) => control.setAttribute('form', ownForm.id));
    root = details;
    ui.details = details;

    details.addEventListener('change', (event) => {
      const target = event.target;
      if (target.name === 'mo-audio') remember('audio', target.value);
      if (target === ui.bitrate) remember('mp3_bitrate', ui.bitrate.value);
      if (target.name === 'mo-subtitle_mode') remember('subtitle_mode', target.value);
      if (target === ui.sponsorblock) remember('sponsorblock', ui.sponsorblock.value);
      if (ui.categories.contains(target)) remember('sponsorblock_categories', tickedCategories().join(','));
      if (target === ui.split) remember('split_chapters', ui.split.checked ? 'yes' : 'no');
      if (target === ui.exact) remember('exact_cuts', ui.exact.checked ? 'yes' : 'no');
      if (target === ui.preset) remember('name_preset', ui.preset.value);
      if (target === ui.playlistFolder) remember('playlist_folder', ui.playlistFolder.checked ? 'yes' : 'no');
      // Shown at once; the answer puts back what is stored should it fail.
      if (target.name === 'mo-channel') {
        tools.ytdlp_channel = target.value;
        saveTools({ ytdlp_channel: target.value });
      }
      if (target === ui.gentle) {
        tools.gentle = ui.gentle.checked ? 'yes' : 'no';
        saveTools({ gentle: tools.gentle });
      }
      if (target === ui.proxyKind && ui.proxyKind.value !== 'address') saveTools({ proxy: ui.proxyKind.value });
      refresh();
    });
    details.addEventListener('input', (event) => {
      if (event.target === ui.custom) remember('name_custom', ui.custom.value);
      refresh();
    });
    const saveProxy = () => saveTools({ proxy: ui.proxyAddress.value.trim() });
    ui.proxySave.addEventListener('click', saveProxy);
    ui.proxyAddress.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();  // not the download form's submit
        saveProxy();
      }
    });
    // A new link makes the previewed one's tracks and length stale.
    const url = document.getElementById('url');
    if (url) url.addEventListener('input', () => moreOptionsPreview(null));
    document.querySelectorAll('#download-form input[name="format"]').forEach((input) =>
      input.addEventListener('change', refresh));

    refresh();
    fetch('/settings').then((response) => response.json()).then((answer) => {
      applyTools(answer);
      refresh();
    }).catch(() => {});
  }

  // --- What the rest of the page calls ------------------------------------

  // The fields of the choices away from their defaults, for a link queued
  // with the form (`playlistItems`: how many are queued together, 0 for a
  // single link), or {error} in plain words when a choice is not valid.
  window.moreOptionsFields = function (playlistItems = 0) {
    if (!root) return {};
    const fields = {};
    const format = mainFormat();
    if (format === 'mp3') {
      if (radioValue('audio') === 'audio') fields.format = 'audio';
      else if (ui.bitrate.value !== '192') fields.mp3_bitrate = ui.bitrate.value;
    }
    const codes = subtitleCodes();
    if (codes.length) {
      fields.subtitles = codes.join(',');
      fields.subtitle_mode = format === 'mp4' && radioValue('subtitle_mode') === 'embed' ? 'embed' : 'sidecar';
    }
    if (ui.sponsorblock.value !== 'off') {
      const categories = tickedCategories();
      if (!categories.length) return { error: 'Tick at least one kind of SponsorBlock segment, or turn it off.' };
      fields.sponsorblock = ui.sponsorblock.value;
      fields.sponsorblock_categories = categories.join(',');
    }
    if (ui.split.checked) fields.split_chapters = 'yes';
    const timeProblem = partProblem();
    if (timeProblem) return { error: timeProblem };
    if (ui.start.value.trim()) fields.section_start = ui.start.value.trim();
    if (ui.end.value.trim()) fields.section_end = ui.end.value.trim();
    if ((fields.section_start || fields.section_end) && ui.exact.checked) fields.exact_cuts = 'yes';
    if (ui.preset.value === 'custom') {
      const problem = templateProblem(ui.custom.value);
      if (problem) return { error: problem };
      fields.name_template = ui.custom.value;
    } else if (ui.preset.value !== 'title') {
      fields.name_template = ui.preset.value;
    }
    if (playlistItems > 0) {
      fields.playlist_items = String(playlistItems);
      if (ui.playlistFolder.checked) fields.playlist_folder = 'yes';
    }
    return fields;
  };

  // The /fetch-preview answer for the link now in the field (null: none).
  window.moreOptionsPreview = function (answer) {
    preview = answer && answer.success === true ? answer : null;
    if (!root) return;
    showSubtitleTracks();
    refresh();
  };

  // For a failure that a newer yt-dlp fixes: whether "Try the nightly
  // build" is offered (only on stable), and the switch itself, which fetches
  // the nightly build. `done(ok)` follows the answer.
  window.nightlyBuildOffered = () => tools.ytdlp_channel !== 'nightly';
  window.tryNightlyBuild = (done) => saveTools({ ytdlp_channel: 'nightly' }, done);

  // The buttons of a failure that a newer yt-dlp fixes: "Update yt-dlp"
  // (calling `update`), and on the stable channel "Try the nightly build",
  // whose progress the tools settings' status line follows.
  window.ytdlpFixButtons = function (update) {
    const buttons = [make('button', { type: 'button', class: 'main-action', text: 'Update yt-dlp', onclick: update })];
    if (window.nightlyBuildOffered()) {
      buttons.push(make('button', { type: 'button', class: 'quiet-btn', text: 'Try the nightly build',
        onclick: (event) => {
          event.currentTarget.disabled = true;
          window.tryNightlyBuild();
        } }));
    }
    return buttons;
  };

  const container = document.getElementById('more-options');
  if (container) build(container);
})();
