// The tool notice: a bar fixed to the bottom of the window, drawn only when
// the tools need the user (yt-dlp missing or old, FFmpeg missing, no
// JavaScript runtime that yt-dlp accepts, for a yt-dlp that needs one). It
// lives outside the page's own layout, which reserves its height at the foot
// so that nothing stays under it; the user can dismiss it for the session.
// Missing tools are fetched with one button, one after another, the notice
// following /tools until all are there.
const YTDLP_OLD_AFTER_DAYS = 90;
const YTDLP_NEEDS_RUNTIME_FROM = '2025.11.12';
const GET_ALL_TEXT = 'Get what Orvane needs';
let toolNotice = null;
// The notice stands just before the page's script, after the page's own
// elements: the cards that the page appends to the body stay its last children.
const toolNoticePlace = document.currentScript;
let toolPoll = null;
let watchingUpdate = false;
let orvaneClosed = false;
// While "Get what Orvane needs" runs: the tools fetched so far, by name.
let gathering = null;

const TOOL_FETCHES = {
  'yt-dlp': { address: '/tools/update-ytdlp', getting: 'Getting yt-dlp' },
  FFmpeg: { address: '/tools/get-ffmpeg', getting: 'Getting FFmpeg' },
  Deno: { address: '/tools/get-deno', getting: 'Getting Deno' },
};

function onWindows() {
  return navigator.userAgent.includes('Windows');
}

function runtimeNeeded(tools) {
  const runtime = tools.js_runtime || {};
  const version = typeof (tools.yt_dlp || {}).version === 'string' ? tools.yt_dlp.version : '';
  return !runtime.found && /^\d{4}\.\d{2}\.\d{2}/.test(version) && version.slice(0, 10) >= YTDLP_NEEDS_RUNTIME_FROM;
}

// The tools that are not there and that Orvane can fetch, in fetching order.
function missingTools(tools) {
  const missing = [];
  if (!(tools.yt_dlp || {}).found) missing.push('yt-dlp');
  if ((!(tools.ffmpeg || {}).found || !(tools.ffprobe || {}).found) && onWindows()) missing.push('FFmpeg');
  if (runtimeNeeded(tools)) missing.push('Deno');
  return missing;
}

// What is wrong, in one sentence, and the button that fixes it (if any).
function toolProblem(tools) {
  const ytdlp = tools.yt_dlp || {};
  const missing = missingTools(tools);
  if (!ytdlp.found) {
    return {
      text: 'yt-dlp, which Orvane needs to download anything, was not found.',
      button: GET_ALL_TEXT,
      action: getAllTools,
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
    if (onWindows()) {
      return {
        text: 'FFmpeg (ffmpeg.exe and ffprobe.exe), which Orvane needs to convert downloads, was not found.',
        button: missing.length > 1 ? GET_ALL_TEXT : 'Get FFmpeg',
        action: missing.length > 1 ? getAllTools : getFfmpeg,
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
  if (runtimeNeeded(tools)) {
    return {
      text: 'yt-dlp needs a JavaScript runtime for YouTube, and none was found, so YouTube downloads may fail. ' +
        'Get Deno, and Orvane will use it.',
      button: 'Get Deno',
      action: getDeno,
    };
  }
  return null;
}

const NOTICE_DISMISSED_KEY = 'tool-notice-dismissed';
const bodyPadding = parseFloat(getComputedStyle(document.body).paddingBottom) || 0;
const noticeSpace = typeof ResizeObserver === 'function' ? new ResizeObserver(reserveNoticeSpace) : null;

function reserveNoticeSpace() {
  document.body.style.paddingBottom = toolNotice ? (bodyPadding + toolNotice.offsetHeight) + 'px' : '';
}

// A notice that goes with the focus in it hands the focus to the form.
function removeToolNotice() {
  if (toolNotice) {
    const hadFocus = toolNotice.contains(document.activeElement);
    if (noticeSpace) noticeSpace.unobserve(toolNotice);
    toolNotice.remove();
    toolNotice = null;
    if (hadFocus && !orvaneClosed) urlInput.focus();
  }
  reserveNoticeSpace();
}

function noticeDismissed() {
  try {
    return sessionStorage.getItem(NOTICE_DISMISSED_KEY) === '1';
  } catch (error) {
    return false;
  }
}

function dismissToolNotice() {
  try {
    sessionStorage.setItem(NOTICE_DISMISSED_KEY, '1');
  } catch (error) {
    // Without session storage it goes for this page only.
  }
  gathering = null;
  removeToolNotice();
}

// Returns the notice, or null once Orvane has been closed from the page.
// `dismissable`: a notice the user may put away for the session. When the
// focus was in the notice, it goes to the new button (or the notice).
function drawToolNotice(text, buttonText, onButton, dismissable = false) {
  if (orvaneClosed) {
    return null;
  }
  if (!toolNotice) {
    toolNotice = document.createElement('div');
    toolNotice.id = 'tool-notice';
    toolNotice.setAttribute('role', 'status');
    toolNotice.tabIndex = -1;
    if (noticeSpace) noticeSpace.observe(toolNotice);
    if (toolNoticePlace && toolNoticePlace.parentNode === document.body) {
      document.body.insertBefore(toolNotice, toolNoticePlace);
    } else {
      document.body.appendChild(toolNotice);
    }
  }
  const hadFocus = toolNotice.contains(document.activeElement);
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
  if (dismissable) {
    const dismiss = document.createElement('button');
    dismiss.type = 'button';
    dismiss.className = 'tool-notice-dismiss';
    dismiss.textContent = 'Dismiss';
    dismiss.addEventListener('click', dismissToolNotice);
    parts.push(dismiss);
  }
  toolNotice.replaceChildren(...parts);
  reserveNoticeSpace();
  if (hadFocus && (document.activeElement === toolNotice || !toolNotice.contains(document.activeElement))) {
    (toolNotice.querySelector('button') || toolNotice).focus({ preventScroll: true });
  }
  return toolNotice;
}

function drawToolUpdate(update, label) {
  const percent = typeof update.percent === 'number' ? Math.floor(update.percent) : 0;
  const what = label || (typeof update.message === 'string' ? update.message.replace(/\u2026$/, '...') : 'Updating yt-dlp...');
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
  if (gathering) {
    continueGathering(tools);
    return;
  }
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
    drawToolNotice(update.message || '', retry ? retry.button : 'OK', retry ? retry.action : removeToolNotice,
      update.state === 'failed');
    return;
  }
  if (problem && !noticeDismissed()) {
    drawToolNotice(problem.text, problem.button, problem.action, true);
  } else {
    removeToolNotice();
  }
}

function checkTools() {
  return fetch('/tools', { cache: 'no-store' })
    .then((response) => response.json())
    .then(showTools)
    .catch(() => {});
}

function pollToolsSoon() {
  if (toolPoll === null) {
    toolPoll = setTimeout(() => {
      toolPoll = null;
      checkTools();
    }, 500);
  }
}

function watchToolUpdate() {
  watchingUpdate = true;
  pollToolsSoon();
}

// "Get what Orvane needs": the missing tools, one after another through
// their fetch routes. Each /tools answer says what is still missing; the
// notice names the tool being fetched, goes by itself when all are there,
// and a failure names the tool and offers a retry or Dismiss.
function getAllTools() {
  gathering = { current: null, done: [] };
  drawToolNotice('Checking what Orvane needs' + ELLIPSIS, null, null);
  checkTools();
}

function gatheringFailed(tool, message) {
  gathering = null;
  const words = tool + ' could not be fetched' + (message ? ': ' + message.replace(/\.?$/, '.') : '.');
  drawToolNotice(words, 'Try again', getAllTools, true);
  announce(words);
}

function continueGathering(tools) {
  const update = tools.update || {};
  const current = gathering.current;
  if (current && update.state === 'running') {
    drawToolUpdate(update, TOOL_FETCHES[current].getting + progressCount() + '...');
    pollToolsSoon();
    return;
  }
  if (current && update.state === 'failed') {
    gatheringFailed(current, typeof update.message === 'string' ? update.message : '');
    return;
  }
  if (current) {
    gathering.done.push(current);
    gathering.current = null;
  }
  const missing = missingTools(tools).filter((tool) => !gathering.done.includes(tool));
  if (missing.length === 0) {
    gathering = null;
    announce('Orvane has what it needs.');
    showTools(tools);
    return;
  }
  startGathering(missing[0], missing.length);
}

function progressCount() {
  return gathering && gathering.total > 1 ? ' (' + gathering.step + ' of ' + gathering.total + ')' : '';
}

function startGathering(tool, left) {
  gathering.current = tool;
  gathering.step = gathering.done.length + 1;
  gathering.total = gathering.done.length + left;
  const fetchOf = TOOL_FETCHES[tool];
  drawToolUpdate({ percent: 0 }, fetchOf.getting + progressCount() + '...');
  announce(fetchOf.getting + ELLIPSIS);
  fetch(fetchOf.address, { method: 'POST' })
    .then((response) => response.json())
    .then((reply) => {
      if (!gathering) return;
      if (reply && typeof reply.error === 'string') gatheringFailed(tool, reply.error);
      else pollToolsSoon();
    })
    .catch(() => { if (gathering) gatheringFailed(tool, 'Orvane did not answer.'); });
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
        drawToolNotice(reply.error, 'OK', removeToolNotice, true);
      } else {
        watchToolUpdate();
      }
    })
    .catch(() => {});
}
