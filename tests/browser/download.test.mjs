// Whole downloads seen through the page: the real server, the real yt-dlp
// and FFmpeg, fetching throttled media from the local fixture site. The
// running item's panel is noted at every change, and the record is checked
// once the item's row says it is saved (or cancelled).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ORIGIN, withOrvane, saveScreenshot, waitFor, transitionsSettled } from './harness.mjs';
import { assertCleanLayout } from './layout.mjs';
import { startFixtureSite } from './fixtures.mjs';

let site;
before(async () => { site = await startFixtureSite(); });
after(() => site && site.stop());

// Notes a snapshot of everything the running item's panel shows whenever
// any of it changes, plus each thumbnail that finished loading.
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
        step: byId('step-text').textContent,
        status: byId('status-text').textContent,
        bar: bar.position === -1 ? 'indeterminate' : bar.value,
        percent: byId('percentage-label').textContent,
        quote: byId('loading-quote').textContent,
        thumb: thumb.getAttribute('src') || '',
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

const DOT = ' \u00b7 ';
const NB = '\u00a0';
const STEPS = {
  reading: 'Step 1 of 2' + DOT + 'Reading the video\'s page',
  downloading: 'Step 1 of 2' + DOT + 'Downloading',
  // A split download names the stream it fetches.
  video: 'Step 1 of 2' + DOT + 'Downloading video',
  audio: 'Step 1 of 2' + DOT + 'Downloading audio',
  joining: 'Step 1 of 2' + DOT + 'Joining picture and sound',
  mp3: 'Step 2 of 2' + DOT + 'Converting to MP3',
  mp4: 'Step 2 of 2' + DOT + 'Converting to MP4',
};
const FIGURE = '(\\d+\\.\\d)%';
const SIZE = '\\d+(?:\\.\\d)?' + NB + '(?:bytes|KB|MB)';
// "12.0% · 1.2 MB of 10.0 MB", then "1.4 MB/s · 1m 5s left" on a line of its
// own; the spaces inside a figure are no-break spaces (which \s would take).
// The speed is left out where it is unknown; FFmpeg's factor is never shown.
const downloadingText = new RegExp('^' + FIGURE + '(?:' + DOT + '(' + SIZE + ') of (' + SIZE + '))?\\n' +
  '(?:([^ \\n]+)' + DOT + ')?([^ \\n]+)$');
const convertingText = new RegExp('^(?:' + FIGURE + '\\n)?[^ \\n]+$');

// Every state the panel went through, checked against its wording; the
// phases in the order they came, and the figures seen.
function checkProgressRecord(display, format) {
  const working = display.filter((d) => d.panel === 'block');
  assert.ok(working.length > 3, 'a few progress changes were seen');
  // While yt-dlp still reads the page there is no "0%": the step says so.
  assert.equal(working[0].step, STEPS.reading, JSON.stringify(working[0]));

  const phases = [];
  const converted = [];
  let restarts = 0;
  let lastPercent = 0;
  let withBytes = 0;
  let stopAt = -1;
  working.forEach((d, index) => {
    const phase = Object.keys(STEPS).find((key) => STEPS[key] === d.step);
    assert.ok(phase, 'a step in words: ' + JSON.stringify(d));
    if (phase === 'downloading' || phase === 'video' || phase === 'audio') {
      const match = downloadingText.exec(d.status);
      assert.ok(match, JSON.stringify(d.status));
      assert.equal(d.percent, match[1] + '%');
      assert.equal(d.bar, Number(match[1]));
      if (match[2]) withBytes++;
      if (Number(match[1]) < lastPercent) restarts++;
      lastPercent = Number(match[1]);
      if (stopAt < 0 && match[5] !== 'time' + NB + 'left' + NB + 'unknown') stopAt = index;
    } else if (phase === 'mp4' && convertingText.exec(d.status)?.[1] !== undefined) {
      const match = convertingText.exec(d.status);
      assert.equal(d.percent, match[1] + '%');
      assert.equal(d.bar, Number(match[1]));
      converted.push(Number(match[1]));
      if (stopAt < 0) stopAt = index;
    } else {
      assert.equal(d.bar, 'indeterminate', JSON.stringify(d));
      assert.equal(d.percent, '');
      if (stopAt < 0 && phase !== 'reading') stopAt = index;
    }
    if (phases.at(-1) !== phase) phases.push(phase);
  });
  assert.ok(!phases.includes(format === 'mp3' ? 'mp4' : 'mp3'), phases.join(' '));

  // The quotes rotate from the start and stop for good at the first known
  // time left (or at the next step, whichever comes first).
  assert.ok(stopAt > 0, 'the quotes were stopped');
  assert.ok(working.slice(0, stopAt).every((d) => d.quote !== ''), 'quotes shown until the stop');
  assert.ok(working.slice(stopAt).every((d) => d.quote === ''), 'no quote after the stop');
  return { phases, restarts, withBytes, working, converted };
}

async function resultShots(page, name) {
  for (const width of [1280, 400]) {
    await page.setViewportSize({ width, height: 900 });
    for (const theme of ['light', 'dark']) {
      if ((await page.getAttribute('html', 'data-theme')) !== theme) await page.click('#theme-btn');
      await transitionsSettled(page);
      await saveScreenshot(page, `${name}-${theme}-${width}`);
      await assertCleanLayout(page, '.top-action-bar, .header-container, #main-panel, #queue-panel',
        `${name} ${theme} ${width}`);
    }
  }
}

// One link through the form: it starts at once, since nothing else runs.
async function download(browser, { url, folder, format, option }) {
  const page = await browser.newPage();
  await recordDisplay(page);
  await page.goto(ORIGIN + '/');
  await page.fill('#url', url);
  await page.fill('#save_path', folder);
  await page.check('#fmt-' + format);
  await page.check(option);
  const queued = page.waitForResponse((r) => new URL(r.url()).pathname === '/queue' && r.request().method() === 'POST');
  await page.click('.submit-btn');
  const reply = await queued;
  assert.equal(reply.status(), 200);
  page.itemId = (await reply.json()).id;
  await waitFor(() => page.evaluate((id) => {
    const row = document.querySelector('#queue-list > li[data-id="' + id + '"]');
    return row && row.dataset.state === 'done';
  }, page.itemId), 'the saved row', 120000);
  return page;
}

// The finished item's row: title, choices and size, file and folder, and
// its actions; the file is there.
async function checkSavedRow(page, { title, choice, file }) {
  const row = await page.evaluate((id) => {
    const li = document.querySelector('#queue-list > li[data-id="' + id + '"]');
    return {
      title: li.querySelector('.item-title').textContent,
      meta: li.querySelector('.item-meta').textContent,
      state: li.querySelector('.item-state').textContent,
      file: li.querySelector('.file-name').textContent,
      thumbnail: li.querySelector('img').getAttribute('src'),
      buttons: [...li.querySelectorAll('button')].map((b) => b.textContent),
      panel: document.getElementById('progress-panel').style.display,
      form: getComputedStyle(document.getElementById('main-panel')).display,
    };
  }, page.itemId);
  const size = fs.statSync(file).size;
  assert.ok(size > 0, file);
  const sizeWords = (size / 1048576 >= 1 ? (size / 1048576).toFixed(1) + ' MB' : (size / 1024).toFixed(1) + ' KB');
  assert.deepEqual({ ...row, thumbnail: undefined }, {
    title,
    meta: choice + DOT + sizeWords,
    state: 'Saved',
    file: path.basename(file) + ' in ' + path.dirname(file),
    thumbnail: undefined,
    buttons: ['Open', 'Show in folder', 'Download another', 'Remove'],
    panel: 'none',
    form: 'block',
  });
  return row;
}

test('an MP3 through the page: reading, downloading with bytes, converting, then the saved row', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'music');
    fs.mkdirSync(folder);
    const page = await download(browser, {
      url: site.url + '/slow/audio.html', folder, format: 'mp3', option: '#art-no',
    });

    const record = checkProgressRecord(await page.evaluate(() => window.__display), 'mp3');
    assert.deepEqual(record.phases, ['reading', 'downloading', 'mp3']);
    assert.equal(record.restarts, 0);
    assert.ok(record.withBytes > 0, 'bytes done of total were shown');
    assert.deepEqual(page.pageErrors, []);

    const file = path.join(folder, 'Short Song.mp3');
    await checkSavedRow(page, { title: 'Short Song', choice: 'MP3' + DOT + 'no cover', file });
    assert.deepEqual(await page.evaluate(() => ({ ...localStorage })),
      { format: 'mp3', embed_art: 'no', quality: '720' });
    await resultShots(page, 'result-mp3');

    // "Show in folder" asks for the reveal and the page stays as it is.
    const before = await page.evaluate(() => document.body.innerHTML);
    const revealed = page.waitForResponse('**/open-folder');
    await page.click('#queue-list >> text=Show in folder');
    const response = await revealed;
    assert.equal(response.status(), 204);
    assert.equal(response.request().postData(), new URLSearchParams({ file_path: file }).toString());
    await page.waitForTimeout(200);
    assert.equal(page.url(), ORIGIN + '/');
    assert.equal(await page.evaluate(() => document.body.innerHTML), before);

    // "Download another" is a button: the link field, empty and focused.
    await page.fill('#url', 'left over');
    await page.click('#queue-list >> text=Download another');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('url').value]),
      ['url', '']);
    assert.deepEqual(page.pageErrors, []);
  });
});

test('an MP4 through the page: two streams joined, then the MP4', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'videos');
    fs.mkdirSync(folder);
    const page = await download(browser, {
      url: site.url + '/slow/video.html', folder, format: 'mp4', option: '#q-360',
    });

    const record = checkProgressRecord(await page.evaluate(() => window.__display), 'mp4');
    // Picture and sound arrive as two streams, so the percent starts over
    // once, with yt-dlp's processing between them (the fixture server holds
    // the sound playlist back for 1.5 s), and again once they are joined.
    // The H.264 and AAC streams are then copied into the MP4 so quickly that
    // a "converting" event may or may not come between.
    assert.equal(record.restarts, 1, 'a second stream');
    // Each stream is named: yt-dlp fetches the picture first.
    assert.deepEqual(record.phases.filter((p) => p !== 'mp4'),
      ['reading', 'video', 'joining', 'audio', 'joining']);
    assert.ok(record.phases.indexOf('mp4') === -1 || record.phases.at(-1) === 'mp4', record.phases.join(' '));

    await checkSavedRow(page, { title: 'Test Clip', choice: 'MP4' + DOT + '360p', file: path.join(folder, 'Test Clip.mp4') });
    assert.deepEqual(await page.evaluate(() => ({ ...localStorage })),
      { format: 'mp4', embed_art: 'yes', quality: '360' });
    assert.equal(fs.existsSync(path.join(folder, 'temp_raw_master.mkv')), false);
    await resultShots(page, 'result-mp4');
    assert.deepEqual(page.pageErrors, []);
  });
});

test('Cancel: shown only while the download runs, one request for a double click, then a neutral cancel', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'music');
    fs.mkdirSync(folder);
    const page = await browser.newPage();
    const cancels = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/cancel') cancels.push(request.method());
    });
    await page.goto(ORIGIN + '/');
    assert.equal(await page.isVisible('#cancel-btn'), false, 'no Cancel without a download');
    const link = site.url + '/slow/audio.html';
    await page.fill('#url', link);
    await page.fill('#save_path', folder);
    await page.check('#fmt-mp3');
    const queued = page.waitForResponse((r) => new URL(r.url()).pathname === '/queue' && r.request().method() === 'POST');
    await page.click('.submit-btn');
    const { id } = await (await queued).json();
    await waitFor(() => page.evaluate(() => /^[1-9]/.test(document.getElementById('status-text').textContent)),
      'the download under way', 60000);

    assert.deepEqual(await page.evaluate(() => {
      const button = document.getElementById('cancel-btn');
      return [button.tagName, button.type, button.disabled, button.textContent,
        button.parentElement.id, button.parentElement.lastElementChild === button];
    }), ['BUTTON', 'button', false, 'Cancel', 'progress-panel', true]);
    // It moves none of the panel's own elements.
    assert.deepEqual(await page.evaluate(() => {
      const ids = ['preview-thumbnail', 'status-text', 'download-bar', 'percentage-label', 'loading-quote',
        'respect-toast'];
      const boxes = () => ids.map((name) => JSON.stringify(document.getElementById(name).getBoundingClientRect()));
      const button = document.getElementById('cancel-btn');
      const shown = boxes();
      button.style.display = 'none';
      const hidden = boxes();
      button.style.display = '';
      return ids.filter((name, i) => shown[i] !== hidden[i]);
    }), []);
    // The keyboard reaches it.
    await page.focus('#save_path');
    let focused = null;
    for (let presses = 0; presses < 20 && focused !== 'cancel-btn'; presses++) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
    }
    assert.equal(focused, 'cancel-btn', 'Tab reaches Cancel');

    await page.dblclick('#cancel-btn');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('cancel-btn').disabled,
      document.getElementById('cancel-btn').textContent]), [true, 'Cancelling\u2026']);
    await waitFor(() => page.evaluate((itemId) => document.querySelector('#queue-list > li[data-id="' + itemId + '"]')
      ?.dataset.state === 'cancelled', id), 'the cancelled row', 30000);
    const row = await page.evaluate((itemId) => {
      const li = document.querySelector('#queue-list > li[data-id="' + itemId + '"]');
      return {
        state: li.querySelector('.item-state').textContent,
        failed: li.querySelector('.item-state').classList.contains('failed'),
        monospace: li.querySelector('code') !== null,
        buttons: [...li.querySelectorAll('button')].map((b) => b.textContent),
      };
    }, id);
    assert.deepEqual(row, { state: 'Download cancelled', failed: false, monospace: false, buttons: ['Start again', 'Remove'] });
    assert.equal(await page.isVisible('#cancel-btn'), false, 'no Cancel once the download has ended');
    await page.waitForTimeout(300);
    assert.deepEqual(cancels, ['POST'], 'one request for the double click');
    await waitFor(() => fs.readdirSync(folder).length === 0, 'nothing left in the folder', 10000);
    await resultShots(page, 'cancelled-mp3');

    // "Start again" keeps the link and the choices.
    const again = page.waitForRequest((r) => new URL(r.url()).pathname === '/queue' && r.method() === 'POST');
    await page.click('#queue-list >> text=Start again');
    const fields = Object.fromEntries(new URLSearchParams((await again).postData()));
    assert.deepEqual([fields.url, fields.format, fields.save_path], [link, 'mp3', folder]);
    await waitFor(() => page.evaluate(() => document.getElementById('progress-panel').style.display === 'block'),
      'the link running again');
    await page.click('#cancel-btn');
    assert.deepEqual(page.pageErrors, []);
  });
});

test('an MP4 that needs a re-encode: the page follows FFmpeg to the end', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'videos');
    fs.mkdirSync(folder);
    // VP9 and Opus only: the MP4 is encoded, for a few seconds.
    const page = await download(browser, {
      url: site.url + '/vp9.html', folder, format: 'mp4', option: '#q-720',
    });
    const record = checkProgressRecord(await page.evaluate(() => window.__display), 'mp4');
    assert.equal(record.phases.at(-1), 'mp4', record.phases.join(' '));
    assert.deepEqual(record.converted, [...record.converted].sort((a, b) => a - b), 'the percent went down');
    assert.ok(new Set(record.converted.filter((p) => p > 0)).size >= 2, record.converted.join(' '));
    await checkSavedRow(page, { title: 'Free Codecs', choice: 'MP4' + DOT + '720p', file: path.join(folder, 'Free Codecs.mp4') });
    assert.deepEqual(page.pageErrors, []);
  });
});
