// Whole downloads seen through the page: the real server, the real yt-dlp
// and FFmpeg, fetching throttled media from the local fixture site. The
// page's visible state is noted at every change, and the record is checked
// once the result card is in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { ORIGIN, withOrvane, saveScreenshot, waitFor, transitionsSettled } from './harness.mjs';
import { assertCleanLayout } from './layout.mjs';
import { startFixtureSite } from './fixtures.mjs';

let site;
before(async () => { site = await startFixtureSite(); });
after(() => site && site.stop());

// Notes a snapshot of everything the progress display shows whenever any
// of it changes, plus each preview image that finished loading.
function recordDisplay(page) {
  return page.addInitScript(() => {
    if (window !== window.top) return;
    window.__display = [];
    window.__previewLoads = [];
    const snapshot = () => {
      const byId = (id) => document.getElementById(id);
      const bar = byId('download-bar');
      const thumb = byId('preview-thumbnail');
      if (!bar || !thumb) return;
      const entry = {
        status: byId('status-text').textContent,
        bar: bar.position === -1 ? 'indeterminate' : bar.value,
        percent: byId('percentage-label').textContent,
        quote: byId('loading-quote').textContent,
        thumb: thumb.style.display,
        panel: byId('progress-panel').style.display,
      };
      const last = window.__display.at(-1);
      if (!last || JSON.stringify(last) !== JSON.stringify(entry)) window.__display.push(entry);
    };
    document.addEventListener('DOMContentLoaded', () => {
      snapshot();
      new MutationObserver(snapshot).observe(document.body,
        { subtree: true, childList: true, characterData: true, attributes: true });
      const thumb = document.getElementById('preview-thumbnail');
      thumb.addEventListener('load', () => {
        window.__previewLoads.push([thumb.getAttribute('src'), thumb.naturalWidth, thumb.naturalHeight]);
      });
    });
  });
}

const UNKNOWN_TIMES = ['Calculating', 'Unknown'];
const CONNECTING = 'Connecting to YouTube servers...';

function checkProgressRecord(display, label) {
  const downloadingText = new RegExp('^Downloading ' + label +
    ' files\\.\\.\\. (\\d+(?:\\.\\d+)?)% \\(Speed: (.+) \\| Time Left: (.+)\\)$');
  const finishing = 'Finishing up your ' + label + ' download... This may take a minute...';
  const convertingText = new RegExp('^Converting your ' + label +
    '\\.\\.\\. (\\d+(?:\\.\\d+)?)% \\(Speed: (\\d+(?:\\.\\d+)?x) \\| Time Left: (.+)\\)$');
  const working = display.filter((d) => d.panel === 'block');
  assert.ok(working.length > 3, 'a few progress changes were seen');

  // Until the first event the panel keeps its initial texts; the preview
  // may come in meanwhile, so there can be several such snapshots.
  const firstEvent = working.findIndex((d) => d.status !== CONNECTING);
  assert.ok(firstEvent > 0, 'the panel opened with its initial texts, then events came');
  for (const d of working.slice(0, firstEvent)) {
    assert.deepEqual([d.percent, d.bar], ['0%', 0], 'initial texts before the first event');
  }

  // From then on every status text is one of the three wordings, and the
  // percent label, the bar and the status always agree.
  const phases = [];
  const converted = [];
  let restarts = 0;
  let lastPercent = 0;
  for (const d of working.slice(firstEvent)) {
    const match = downloadingText.exec(d.status);
    const conversion = convertingText.exec(d.status);
    if (conversion) {
      assert.equal(d.percent, conversion[1] + '%');
      assert.equal(d.bar, Number(conversion[1]));
      converted.push(Number(conversion[1]));
      if (phases.at(-1) !== 'converting') phases.push('converting');
    } else if (match) {
      assert.equal(d.percent, match[1] + '%');
      assert.equal(d.bar, Number(match[1]));
      if (Number(match[1]) < lastPercent) restarts++;
      lastPercent = Number(match[1]);
      if (phases.at(-1) !== 'determinate') phases.push('determinate');
    } else {
      assert.equal(d.status, finishing);
      assert.equal(d.percent, 'Converting...');
      assert.equal(d.bar, 'indeterminate');
      if (phases.at(-1) !== 'indeterminate') phases.push('indeterminate');
    }
  }

  // The quotes rotate from the start and stop for good at the first event
  // with a known time left (or at processing, whichever comes first).
  const stopAt = working.findIndex((d) => {
    const match = downloadingText.exec(d.status);
    return d.status === finishing || convertingText.test(d.status) ||
      (match && !UNKNOWN_TIMES.includes(match[3]));
  });
  assert.ok(stopAt > 0, 'the quotes were stopped');
  assert.ok(working.slice(0, stopAt).every((d) => d.quote !== ''), 'quotes shown until the stop');
  assert.ok(working.slice(stopAt).every((d) => d.quote === ''), 'no quote after the stop');
  const stopper = downloadingText.exec(working[stopAt].status);
  return { phases, restarts, stoppedByKnownTime: Boolean(stopper), working, converted };
}

async function resultShots(page, name) {
  for (const width of [1280, 400]) {
    await page.setViewportSize({ width, height: 900 });
    for (const theme of ['light', 'dark']) {
      if ((await page.getAttribute('html', 'data-theme')) !== theme) await page.click('#theme-btn');
      await transitionsSettled(page);
      await saveScreenshot(page, `${name}-${theme}-${width}`);
      await assertCleanLayout(page, '.top-action-bar, .header-container, body > .card-container:last-child',
        `${name} ${theme} ${width}`);
    }
  }
}

// Whether the server's progress stream has anything to tell: an idle
// server ends the stream at once, without a byte.
function serverIsBusy() {
  return new Promise((resolve, reject) => {
    const request = http.get(ORIGIN + '/progress-stream', (response) => {
      response.once('data', () => { resolve(true); request.destroy(); });
      response.once('end', () => resolve(false));
    });
    request.once('error', reject);
  });
}

// The page opens its progress stream alongside /submit. When the stream
// gets there first, the idle server ends it empty and the browser reopens
// it only after its 3 s retry time, by when these short downloads may be
// half over (the page's own behaviour; quotes.test.mjs covers reopening).
// These tests check the record of a whole download, so the page's first
// stream goes through once the server has taken the download up.
async function holdFirstStreamUntilBusy(page) {
  let held = false;
  await page.route('**/progress-stream', async (route) => {
    if (!held) {
      held = true;
      await waitFor(serverIsBusy, 'the server taking the download up');
    }
    return route.fallback();
  });
}

async function download(browser, { url, folder, format, option }) {
  const page = await browser.newPage();
  await recordDisplay(page);
  await holdFirstStreamUntilBusy(page);
  await page.goto(ORIGIN + '/');
  await page.fill('#url', url);
  await page.fill('#save_path', folder);
  await page.check('#fmt-' + format);
  await page.check(option);
  const preview = page.waitForResponse('**/fetch-preview');
  const answer = page.waitForResponse('**/submit', { timeout: 120000 });
  await page.click('.submit-btn');
  assert.deepEqual(await (await preview).json(), { success: true });
  const reply = await answer;
  assert.equal(reply.status(), 200);
  page.replyBody = await reply.text();
  await waitFor(() => page.evaluate(() => document.body.lastElementChild.matches('div.card-container:not([id])')),
    'the result card');
  return page;
}

// The card holds the reply of /submit unchanged (its exact bytes are the
// route tests' to check); the saved name and path are read from it.
async function checkResultCard(page, name, file) {
  const result = await page.evaluate((reply) => {
    const card = document.body.lastElementChild;
    const parsed = document.createElement('div');
    parsed.innerHTML = reply;
    return {
      sameAsReply: card.innerHTML === parsed.innerHTML,
      saved: [card.querySelector('p > b')?.textContent, card.querySelector('input[name="file_path"]')?.value],
      className: card.className,
      main: document.getElementById('main-panel').style.display,
      panel: document.getElementById('progress-panel').style.display,
      // The tool notice (notice.test.mjs) stands outside the page's layout.
      order: [...document.body.children].filter((e) => e.id !== 'tool-notice')
        .map((e) => e.id || e.className || e.tagName),
    };
  }, page.replyBody);
  assert.deepEqual(result, {
    sameAsReply: true,
    saved: [name, file],
    className: 'card-container',
    main: 'none',
    panel: 'none',
    order: ['top-action-bar', 'header-container', 'main-panel', 'progress-panel', 'SCRIPT', 'card-container'],
  });
  assert.ok(fs.statSync(file).size > 0, file);
}

test('an MP3 download through the page, then Open Folder', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'music');
    fs.mkdirSync(folder);
    const page = await download(browser, {
      url: site.url + '/slow/audio.html', folder, format: 'mp3', option: '#art-no',
    });

    const record = checkProgressRecord(await page.evaluate(() => window.__display), 'audio');
    assert.deepEqual(record.phases, ['determinate', 'indeterminate']);
    assert.equal(record.restarts, 0);
    assert.ok(record.stoppedByKnownTime, 'the throttled download reports a time left');
    assert.ok(record.working.some((d) => d.thumb === 'inline-block'), 'the thumbnail was shown');
    const loads = await page.evaluate(() => window.__previewLoads);
    assert.equal(loads.length, 1);
    assert.match(loads[0][0], /^\/get-preview-image\?t=\d{13}$/);
    assert.deepEqual(loads[0].slice(1), [320, 180]);

    const file = path.join(folder, 'Short Song.mp3');
    await checkResultCard(page, 'Short Song.mp3', file);
    assert.deepEqual(await page.evaluate(() => ({ ...localStorage })),
      { format: 'mp3', embed_art: 'no', quality: '720' });

    await resultShots(page, 'result-mp3');

    // "Open Folder" posts into the fragment's hidden frame: the server
    // answers 204 and the page stays exactly as it is.
    const before = await page.evaluate(() => document.body.innerHTML);
    const opened = page.waitForResponse('**/open-folder');
    await page.click('text=Open Folder');
    const response = await opened;
    assert.equal(response.status(), 204);
    assert.equal(response.request().postData(), 'file_path=' + encodeURIComponent(file).replace(/%20/g, '+'));
    await page.waitForTimeout(200);
    assert.equal(page.url(), ORIGIN + '/');
    assert.equal(await page.evaluate(() => document.body.innerHTML), before);

    // "Convert Another" loads a fresh page in the form state.
    await page.click('text=Convert Another');
    await page.waitForSelector('#main-panel:visible');
    assert.equal(await page.isVisible('#progress-panel'), false);
    assert.deepEqual(page.pageErrors, []);
  });
});

test('an MP4 download through the page: two streams, then the MP4', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'videos');
    fs.mkdirSync(folder);
    const videoPage = await download(browser, {
      url: site.url + '/slow/video.html', folder, format: 'mp4', option: '#q-360',
    });

    const record = checkProgressRecord(await videoPage.evaluate(() => window.__display), 'video');
    // Picture and sound arrive as two streams, so the percent starts over
    // once, with "processing" between them (the fixture server holds the
    // sound playlist back for 1.5 s); "processing" again once they are
    // merged. The H.264 and AAC streams are then copied into the MP4 so
    // quickly that a "converting" event may or may not come between.
    assert.equal(record.restarts, 1, 'a second stream');
    assert.deepEqual(record.phases.filter((p) => p !== 'converting'),
      ['determinate', 'indeterminate', 'determinate', 'indeterminate']);
    assert.ok(record.phases.indexOf('converting') === -1 || record.phases.at(-1) === 'converting',
      record.phases.join(' '));
    assert.ok(record.working.some((d) => d.thumb === 'inline-block'), 'the thumbnail was shown');

    await checkResultCard(videoPage, 'Test Clip.mp4', path.join(folder, 'Test Clip.mp4'));
    assert.deepEqual(await videoPage.evaluate(() => ({ ...localStorage })),
      { format: 'mp4', embed_art: 'yes', quality: '360' });
    assert.equal(fs.existsSync(path.join(folder, 'temp_raw_master.mkv')), false);
    await resultShots(videoPage, 'result-mp4');
    assert.deepEqual(videoPage.pageErrors, []);
  });
});

test('Cancel: shown only while the download runs, one request for a double click, then the cancelled card', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'music');
    fs.mkdirSync(folder);
    const page = await browser.newPage();
    await holdFirstStreamUntilBusy(page);
    const cancels = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/cancel') cancels.push(request.method());
    });
    await page.goto(ORIGIN + '/');
    assert.equal(await page.isVisible('#cancel-btn'), false, 'no Cancel on the form');
    await page.fill('#url', site.url + '/slow/audio.html');
    await page.fill('#save_path', folder);
    await page.check('#fmt-mp3');
    const answer = page.waitForResponse('**/submit', { timeout: 120000 });
    await page.click('.submit-btn');
    await waitFor(() => page.evaluate(() =>
      /^Downloading audio files\.\.\. [1-9]/.test(document.getElementById('status-text').textContent)),
    'the download under way');

    assert.deepEqual(await page.evaluate(() => {
      const button = document.getElementById('cancel-btn');
      return [button.tagName, button.type, button.disabled, button.textContent,
        button.parentElement.id, button.parentElement.lastElementChild === button];
    }), ['BUTTON', 'button', false, 'Cancel', 'progress-panel', true]);
    assert.equal(await page.isVisible('#cancel-btn'), true);
    // It moves none of the panel's own elements.
    assert.deepEqual(await page.evaluate(() => {
      const ids = ['preview-thumbnail', 'status-text', 'download-bar', 'percentage-label', 'loading-quote',
        'respect-toast'];
      const boxes = () => ids.map((id) => JSON.stringify(document.getElementById(id).getBoundingClientRect()));
      const button = document.getElementById('cancel-btn');
      const shown = boxes();
      button.style.display = 'none';
      const hidden = boxes();
      button.style.display = '';
      return ids.filter((id, i) => shown[i] !== hidden[i]);
    }), []);
    // The keyboard reaches it.
    let focused = null;
    for (let presses = 0; presses < 10 && focused !== 'cancel-btn'; presses++) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
    }
    assert.equal(focused, 'cancel-btn', 'Tab reaches Cancel');

    await page.dblclick('#cancel-btn');
    assert.equal(await page.evaluate(() => document.getElementById('cancel-btn').disabled), true);
    const body = await (await answer).text();
    assert.equal(body, '<h3 style="color:#c0392b;margin-top:0;">Error:</h3><code>The download was cancelled.</code>' +
      '<br><br><a href="/">Try Again</a>');
    await waitFor(() => page.evaluate(() => document.body.lastElementChild.matches('div.card-container:not([id])')),
      'the cancelled card');
    assert.deepEqual(await page.evaluate(() => ({
      card: document.body.lastElementChild.querySelector('code').textContent,
      link: document.body.lastElementChild.querySelector('a').getAttribute('href'),
      panel: document.getElementById('progress-panel').style.display,
    })), { card: 'The download was cancelled.', link: '/', panel: 'none' });
    assert.equal(await page.isVisible('#cancel-btn'), false, 'no Cancel once the download has ended');
    await page.waitForTimeout(300);
    assert.deepEqual(cancels, ['POST'], 'one request for the double click');
    assert.deepEqual(fs.readdirSync(folder), []);
    await resultShots(page, 'cancelled-mp3');

    // "Try Again" leads back to the form.
    await page.click('text=Try Again');
    await page.waitForSelector('#main-panel:visible');
    assert.equal(await page.isVisible('#cancel-btn'), false);
    assert.deepEqual(page.pageErrors, []);
  });
});

test('an MP4 that needs a re-encode: the page follows FFmpeg to the end', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'videos');
    fs.mkdirSync(folder);
    // VP9 and Opus only: the MP4 is encoded, for a few seconds.
    const videoPage = await download(browser, {
      url: site.url + '/vp9.html', folder, format: 'mp4', option: '#q-720',
    });
    const record = checkProgressRecord(await videoPage.evaluate(() => window.__display), 'video');
    assert.equal(record.phases.at(-1), 'converting', record.phases.join(' '));
    assert.deepEqual(record.converted, [...record.converted].sort((a, b) => a - b), 'the percent went down');
    assert.ok(new Set(record.converted.filter((p) => p > 0)).size >= 2, record.converted.join(' '));
    await checkResultCard(videoPage, 'Free Codecs.mp4', path.join(folder, 'Free Codecs.mp4'));
    assert.deepEqual(videoPage.pageErrors, []);
  });
});
