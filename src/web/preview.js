// The link field's preview: thumbnail, title, duration and uploader of a
// pasted or typed link, asked for once the field rests and dropped when the
// link changes meanwhile. A link sent to /?url= from another page is shown
// but not looked up (no preview, no playlist listing) until the user asks
// with "Show preview" or edits the field: the page that sent it chose it.

const linkPreview = document.getElementById('link-preview');
const linkPreviewImage = document.getElementById('link-preview-image');
const linkPreviewTitle = document.getElementById('link-preview-title');
const linkPreviewMeta = document.getElementById('link-preview-meta');
const linkPreviewStatus = document.getElementById('link-preview-status');
const sentLink = document.getElementById('sent-link');
const PREVIEW_DELAY_MS = 400;

let previewFor = null;
let previewTimer = null;
let previewRequest = null;
// True while a link sent to /?url= waits for the user's word.
let sentLinkHeld = false;

function durationText(seconds) {
  const total = Math.round(Number(seconds));
  if (!Number.isFinite(total) || total <= 0) return '';
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? h + ':' + String(m).padStart(2, '0') + ':' + s : m + ':' + s;
}

function hidePreview() {
  clearTimeout(previewTimer);
  previewTimer = null;
  if (previewRequest) previewRequest.abort();
  previewRequest = null;
  previewFor = null;
  linkPreview.hidden = true;
  linkPreviewImage.removeAttribute('src');
  setText(linkPreviewTitle, '');
  setText(linkPreviewMeta, '');
  setText(linkPreviewStatus, '');
}

// Called on every change of the field; asks once it has rested.
function previewLinkSoon(link) {
  if (link === previewFor) return;
  hidePreview();
  if (!looksLikeLink(link)) return;
  previewFor = link;
  previewTimer = setTimeout(() => showLinkPreview(link), PREVIEW_DELAY_MS);
}

function showLinkPreview(link) {
  previewTimer = null;
  previewFor = link;
  const request = new AbortController();
  previewRequest = request;
  linkPreview.hidden = false;
  setText(linkPreviewStatus, 'Looking up the link' + ELLIPSIS);
  postForm('/fetch-preview', { url: link }, request.signal)
    .then((response) => response.json())
    .then((data) => {
      if (previewRequest !== request || previewFor !== urlInput.value.trim()) return;
      previewRequest = null;
      if (typeof moreOptionsPreview === 'function') moreOptionsPreview(data);
      if (data && data.success === true) {
        // A fresh address each time, so no earlier image comes from the cache.
        linkPreviewImage.src = '/get-preview-image?t=' + Date.now();
        setText(linkPreviewTitle, typeof data.title === 'string' ? data.title : '');
        const meta = [durationText(data.duration), typeof data.uploader === 'string' ? data.uploader : '']
          .filter(Boolean);
        setText(linkPreviewMeta, meta.join(DOT));
        setText(linkPreviewStatus, '');
      } else if (data && typeof data.error === 'string') {
        setText(linkPreviewStatus, data.error);
      } else {
        linkPreview.hidden = true;
      }
    })
    .catch(() => {
      if (previewRequest === request) {
        previewRequest = null;
        linkPreview.hidden = true;
      }
    });
}

function linkChanged() {
  if (sentLinkHeld) releaseSentLink();
  const link = urlInput.value.trim();
  previewLinkSoon(link);
  playlistLinkChanged(link);
  updateSubmitText();
}

// A link from /?url=: in the field as text, looked up only on request.
function holdSentLink(link) {
  urlInput.value = link;
  sentLinkHeld = true;
  sentLink.hidden = false;
}

function releaseSentLink() {
  sentLinkHeld = false;
  sentLink.hidden = true;
}

function showSentPreview() {
  releaseSentLink();
  linkChanged();
  // Asked for: no need to wait for the field to rest.
  if (previewTimer !== null) {
    clearTimeout(previewTimer);
    showLinkPreview(previewFor);
  }
  urlInput.focus();
}
