// The loading quotes and the running item's progress display, with the
// page's random numbers and timers under the test's control: an init script
// replaces Math.random with a queue of chosen draws, and the browser clock
// only moves when the test moves it. The queue and the progress stream are
// stand-ins in the browser (queue_standin.mjs), so that the exact sequences
// of events a download may send can be played.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ORIGIN, withOrvane, recordScriptRequests, waitFor } from './harness.mjs';
import { sampleItems, scriptedQueue } from './queue_standin.mjs';

const POOL = [
  'Sorry, the princess was trapped in another castle',
  "Press 'F' to pay respects to finding your item",
  'Hello Mario.',
  'Orvane appreciates you.',
  'Brixo loves you',
  "Orvane likes shorts! They're comfy and easy to wear!",
  'Orvane wants to remind you to touch grass',
];
const START_TIME = Date.UTC(2024, 4, 1, 12, 0, 0);

// A draw that starts no sequence, and the draw that picks pool text `index`.
const NO_SNAKE = 0.5;
const pick = (index) => (index + 0.5) / POOL.length;

async function controlledPage(browser, format) {
  const page = await browser.newPage();
  await recordScriptRequests(page);
  await page.addInitScript(() => {
    window.__draws = [];
    window.__unplannedDraws = 0;
    Math.random = () => {
      if (window.__draws.length === 0) {
        window.__unplannedDraws++;
        return 0.999;
      }
      return window.__draws.shift();
    };
  });
  const queue = await scriptedQueue(page);
  await page.clock.install({ time: START_TIME });
  await page.goto(ORIGIN + '/');
  // From here the page's time stands still between the test's steps.
  await page.clock.pauseAt(START_TIME + 60000);
  const item = sampleItems(1, { format, percent: 0, speed: '0 KB/s', eta: 'Calculating', reported: false,
    downloaded_bytes: null, total_bytes: null })[0];
  // The download starts: the queue's event names an item the page does
  // not know yet, so it reads the list, which now holds it running.
  page.startDownload = async () => {
    queue.setItems([item]);
    queue.sendItem(item);
    await page.waitForSelector('#progress-panel:visible');
  };
  page.queue = queue;
  return page;
}

const draws = (page, values) => page.evaluate((v) => window.__draws.push(...v), values);
const quote = (page) => page.textContent('#loading-quote');
const toast = (page) => page.evaluate(() => document.getElementById('respect-toast').style.opacity);
const unplanned = (page) => page.evaluate(() => window.__unplannedDraws + window.__draws.length);

test('quote turns: the snake sequence, the pool texts, every 4000 ms', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp3');

    // Before any download the quote line is empty and F does nothing.
    await page.keyboard.press('f');
    assert.equal(await quote(page), '');
    assert.equal(await toast(page), '');

    // Every draw below 0.5 starts a sequence: three snake texts, then the
    // next sequence at once, with no pool text between.
    await draws(page, [0.49]);
    await page.startDownload();
    assert.equal(await quote(page), 'Snake?');
    const seen = [];
    for (let turn = 0; turn < 5; turn++) {
      if (turn === 2) await draws(page, [0]);
      await page.clock.runFor(3999);
      assert.equal(await quote(page), turn === 0 ? 'Snake?' : seen.at(-1), 'no turn before 4000 ms');
      await page.clock.runFor(1);
      seen.push(await quote(page));
    }
    assert.deepEqual(seen, ['Snake?!', 'SNAAAAAAKE!', 'Snake?', 'Snake?!', 'SNAAAAAAKE!']);
    assert.equal(await unplanned(page), 0, 'a running sequence draws nothing');

    // Each pool text, with "your item" naming the media.
    for (let index = 0; index < POOL.length; index++) {
      await draws(page, [NO_SNAKE, pick(index)]);
      await page.clock.runFor(4000);
      assert.equal(await quote(page), POOL[index].replace('your item', 'your audio'));
    }
    assert.equal(await unplanned(page), 0);
    // The page only reads the queue and follows the running download.
    const requests = new Set(await page.evaluate(() => window.__scriptRequests));
    assert.deepEqual([...requests].sort(), ['EventSource /queue-stream', 'GET /queue']);
  });
});

test("F shows the toast only while Press 'F' is shown, and every turn hides it", async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp4');
    await draws(page, [NO_SNAKE, pick(1)]);
    await page.startDownload();
    assert.equal(await quote(page), "Press 'F' to pay respects to finding your video");
    assert.equal(await toast(page), '0');

    for (const key of ['F5', 'g', 'Enter']) {
      await page.keyboard.press(key);
      assert.equal(await toast(page), '0', key);
    }
    await page.keyboard.press('f');
    assert.equal(await toast(page), '1');
    // The fade comes from the style sheet.
    assert.equal(await page.evaluate(() =>
      getComputedStyle(document.getElementById('respect-toast')).transition), 'opacity 0.4s');

    // The same text again still hides the toast; Shift+F shows it again.
    await draws(page, [NO_SNAKE, pick(1)]);
    await page.clock.runFor(4000);
    assert.equal(await toast(page), '0');
    await page.keyboard.press('Shift+F');
    assert.equal(await toast(page), '1');

    // Another text: hidden at the turn, and F does nothing.
    await draws(page, [NO_SNAKE, pick(2)]);
    await page.clock.runFor(4000);
    assert.equal(await quote(page), 'Hello Mario.');
    assert.equal(await toast(page), '0');
    await page.keyboard.press('f');
    assert.equal(await toast(page), '0');

    // Nor during a snake text.
    await draws(page, [0.1]);
    await page.clock.runFor(4000);
    assert.equal(await quote(page), 'Snake?');
    await page.keyboard.press('f');
    assert.equal(await toast(page), '0');
  });
});

// Progress records as the queue passes them on in the running item: not
// "reported" until yt-dlp has reported, then with the bytes it knows.
const RESET = { status: 'downloading', percent: 0, speed: '0 KB/s', eta: 'Calculating' };
const downloading = (percent, speed, eta, bytes = {}) =>
  ({ status: 'downloading', percent, speed, eta, reported: true, ...bytes });
const PROCESSING = { status: 'processing', percent: 100, speed: '1 MB/s', eta: '0s', reported: true };
const converting = (percent, speed, eta) => ({ status: 'converting', percent, speed, eta, reported: true });
// The status line's pieces: a figure never breaks inside, and "how far"
// and "how fast" stand on lines of their own.
const nb = (text) => text.replace(/ /g, '\u00a0');
const line = (...pieces) => pieces.join(' \u00b7 ');

async function progressView(page) {
  return page.evaluate(() => ({
    step: document.getElementById('step-text').textContent,
    status: document.getElementById('status-text').textContent,
    bar: ((bar) => (bar.position === -1 ? -1 : bar.value))(document.getElementById('download-bar')),
    percent: document.getElementById('percentage-label').textContent,
    quote: document.getElementById('loading-quote').textContent,
    toast: document.getElementById('respect-toast').style.opacity,
  }));
}

const READING = {
  step: 'Step 1 of 2 \u00b7 Reading the video\'s page', status: 'Reading the video\'s page\u2026', bar: -1, percent: '',
};

test('progress events: reading the page, then steps and bytes; a known time left stops the quotes for good', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp3');
    await draws(page, [NO_SNAKE, pick(1)]);
    await page.startDownload();
    // Until yt-dlp reports, it is still reading the page: no "0%".
    assert.deepEqual(await progressView(page), {
      ...READING, quote: "Press 'F' to pay respects to finding your audio", toast: '0',
    });
    page.queue.sendProgress(RESET);
    await page.clock.runFor(100);
    assert.deepEqual((await progressView(page)).status, READING.status, 'the reset is still reading');

    page.queue.sendProgress(downloading(5.5, '20.0KiB/s', 'Unknown'));
    await waitFor(async () => (await progressView(page)).percent === '5.5%', 'first report');
    await page.keyboard.press('f');
    assert.deepEqual(await progressView(page), {
      step: 'Step 1 of 2 \u00b7 Downloading',
      status: '5.5%\n' + line(nb('20.0KiB/s'), nb('time left unknown')),
      bar: 5.5, percent: '5.5%',
      quote: "Press 'F' to pay respects to finding your audio", toast: '1',
    });
    await draws(page, [NO_SNAKE, pick(3)]);
    await page.clock.runFor(4000);
    assert.equal(await quote(page), 'Orvane appreciates you.', 'still rotating');

    page.queue.sendProgress(downloading(12, '1.4 MB/s', '1m 5s', { downloaded_bytes: 1258291, total_bytes: 10485760 }));
    await waitFor(async () => (await progressView(page)).percent === '12.0%', 'known time left');
    assert.deepEqual(await progressView(page), {
      step: 'Step 1 of 2 \u00b7 Downloading',
      status: line('12.0%', nb('1.2 MB') + ' of ' + nb('10.0 MB')) + '\n' + line(nb('1.4 MB/s'), nb('1m 5s left')),
      bar: 12, percent: '12.0%', quote: '', toast: '0',
    });

    // Later events never restart the rotation, whatever their time left.
    page.queue.sendProgress(downloading(20, '0 KB/s', 'Calculating'), PROCESSING);
    await waitFor(async () => (await progressView(page)).step.includes('Step 2'), 'processing');
    await page.clock.runFor(12000);
    assert.deepEqual(await progressView(page), {
      step: 'Step 2 of 2 \u00b7 Converting to MP3',
      status: 'Converting to MP3\u2026 This may take a minute.',
      bar: -1, percent: '', quote: '', toast: '0',
    });
    assert.equal(await unplanned(page), 0, 'no turn after the stop');
    assert.deepEqual(page.pageErrors, []);
  });
});

test('MP4: picture and sound, joined, then FFmpeg\'s share, speed and time left or the indeterminate form', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp4');
    await draws(page, [NO_SNAKE, pick(1)]);
    await page.startDownload();
    await page.keyboard.press('F');
    assert.equal(await toast(page), '1');

    // yt-dlp between the two streams and while it joins them: the first
    // step still, without a share; this stops the quotes and hides the toast.
    page.queue.sendProgress(PROCESSING);
    await waitFor(async () => (await progressView(page)).status.startsWith('Joining'), 'processing');
    assert.deepEqual(await progressView(page), {
      step: 'Step 1 of 2 \u00b7 Joining picture and sound', status: 'Joining picture and sound\u2026',
      bar: -1, percent: '', quote: '', toast: '0',
    });
    // The second stream: determinate again.
    page.queue.sendProgress(downloading(45.3, '1.4 MB/s', '2m 5s'));
    await waitFor(async () => (await progressView(page)).percent === '45.3%', 'second stream');
    assert.equal((await progressView(page)).bar, 45.3);

    page.queue.sendProgress(converting(42, '1.5x', '20s'));
    await waitFor(async () => (await progressView(page)).percent === '42.0%', 'converting');
    assert.deepEqual(await progressView(page), {
      step: 'Step 2 of 2 \u00b7 Converting to MP4',
      // FFmpeg's speed factor is no speed a reader knows.
      status: '42.0%\n' + nb('20s left'),
      bar: 42, percent: '42.0%', quote: '', toast: '0',
    });
    // An input of unknown duration: no share, the bar indeterminate.
    page.queue.sendProgress(converting(0, '41.4x', 'Unknown'));
    await waitFor(async () => (await progressView(page)).bar === -1, 'unknown duration');
    assert.deepEqual(await progressView(page), {
      step: 'Step 2 of 2 \u00b7 Converting to MP4',
      status: nb('time left unknown'),
      bar: -1, percent: '', quote: '', toast: '0',
    });
    page.queue.sendProgress(converting(100, '41.4x', '0s'));
    await waitFor(async () => (await progressView(page)).percent === '100.0%', 'the end');
    assert.equal(await unplanned(page), 0, 'no turn after the stop');
    assert.deepEqual(page.pageErrors, []);
  });
});

// What a reader is told while the figures mislead: the stream of a split
// download named, no unknown speed, bytes on a moving bar for an unknown
// total, and hours in words.
test('progress texts: which stream, no unknown speed, bytes without a total, hours in words', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp4');
    await draws(page, [NO_SNAKE, pick(1)]);
    await page.startDownload();
    const bytes = { downloaded_bytes: 3565158, total_bytes: 10485760 };
    const cases = [
      [{ ...downloading(84, '1.4 MB/s', '5s', bytes), stream: 'video' },
        { step: 'Step 1 of 2 \u00b7 Downloading video', bar: 84,
          status: line('84.0%', nb('3.4 MB') + ' of ' + nb('10.0 MB')) + '\n' + line(nb('1.4 MB/s'), nb('5s left')) }],
      [{ ...downloading(0.4, '', 'Unknown', bytes), stream: 'audio' },
        { step: 'Step 1 of 2 \u00b7 Downloading audio', bar: 0.4,
          status: line('0.4%', nb('3.4 MB') + ' of ' + nb('10.0 MB')) + '\n' + nb('time left unknown') }],
      [{ ...downloading(0, 'Unknown B/s', '130m 26s', { downloaded_bytes: 3565158, total_bytes: null }), stream: null },
        { step: 'Step 1 of 2 \u00b7 Downloading', bar: -1,
          status: nb('3.4 MB') + ' received\n' + nb('2 h 10 min left') }],
      [{ ...downloading(50, '2.0 MB/s', '2 h 10 min', bytes), stream: null },
        { step: 'Step 1 of 2 \u00b7 Downloading', bar: 50,
          status: line('50.0%', nb('3.4 MB') + ' of ' + nb('10.0 MB')) + '\n' + line(nb('2.0 MB/s'), nb('2 h 10 min left')) }],
    ];
    for (const [record, expected] of cases) {
      page.queue.sendProgress(record);
      await waitFor(async () => (await progressView(page)).status === expected.status,
        'the status ' + JSON.stringify(expected.status), 5000);
      const view = await progressView(page);
      assert.deepEqual({ step: view.step, bar: view.bar, status: view.status }, expected);
    }
    assert.deepEqual(page.pageErrors, []);
  });
});

test('the download ends: the panel goes, the quotes stop, and the item shows its outcome', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp3');
    await draws(page, [NO_SNAKE, pick(1)]);
    await page.startDownload();
    const [item] = sampleItems(1, { format: 'mp3' });
    const cancelled = { ...item, state: 'cancelled', error: 'The download was cancelled.' };
    page.queue.setItems([cancelled]);
    page.queue.sendItem(cancelled);
    await waitFor(async () => !await page.isVisible('#progress-panel'), 'the panel to go');
    assert.equal(await quote(page), '');
    await page.clock.runFor(12000);
    assert.equal(await unplanned(page), 0, 'no turn after the end');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#queue-list .item-state')]
      .map((e) => e.textContent)), ['Download cancelled']);
  });
});
