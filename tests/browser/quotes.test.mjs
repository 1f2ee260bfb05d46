// The loading quotes and the progress display, with the page's random
// numbers and timers under the test's control: an init script replaces
// Math.random with a queue of chosen draws, and the browser clock only moves
// when the test moves it. The download requests themselves are answered by
// stand-ins in the browser where an exact sequence is needed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ORIGIN, withOrvane, recordScriptRequests, waitFor } from './harness.mjs';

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
  await page.clock.install({ time: START_TIME });
  await page.goto(ORIGIN + '/');
  // From here the page's time stands still between the test's steps.
  await page.clock.pauseAt(START_TIME + 60000);
  await page.check(format === 'mp4' ? '#fmt-mp4' : '#fmt-mp3');
  await page.fill('#url', 'http://127.0.0.1:9/never-fetched');
  return page;
}

const draws = (page, values) => page.evaluate((v) => window.__draws.push(...v), values);
const quote = (page) => page.textContent('#loading-quote');
const toast = (page) => page.evaluate(() => document.getElementById('respect-toast').style.opacity);
const unplanned = (page) => page.evaluate(() => window.__unplannedDraws + window.__draws.length);

// Stand-ins that keep a download open for as long as the test likes: no
// preview and a /submit that never answers; holdDownload adds an empty
// event stream.
async function holdSubmit(page) {
  await page.route('**/fetch-preview', (route) => route.fulfill({
    contentType: 'application/json', body: '{"success": false}',
  }));
  await page.route('**/submit', () => new Promise(() => {}));
}

async function holdDownload(page) {
  await holdSubmit(page);
  await page.route('**/progress-stream', (route) => route.fulfill({
    contentType: 'text/event-stream', body: '',
  }));
}

test('quote turns: the snake sequence, the pool texts, every 4000 ms', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp3');
    await holdDownload(page);

    // Before any download the quote line is empty and F does nothing.
    await page.keyboard.press('f');
    assert.equal(await quote(page), '');
    assert.equal(await toast(page), '');

    // Every draw below 0.5 starts a sequence: three snake texts, then the
    // next sequence at once, with no pool text between.
    await draws(page, [0.49]);
    await page.click('.submit-btn');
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
    assert.deepEqual(await page.evaluate(() => window.__scriptRequests),
      ['POST /fetch-preview', 'EventSource /progress-stream', 'POST /submit']);
  });
});

test("F shows the toast only while Press 'F' is shown, and every turn hides it", async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp4');
    await holdDownload(page);
    await draws(page, [NO_SNAKE, pick(1)]);
    await page.click('.submit-btn');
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

// Events for a stand-in stream. Each connection gets the next batch, with a
// short reconnection time so the browser comes back at once for the next.
async function scriptedStream(page) {
  const batches = [];
  let waiting = null;
  await page.route('**/progress-stream', async (route) => {
    while (batches.length === 0) await new Promise((resolve) => { waiting = resolve; });
    const events = batches.shift().map((e) => 'data: ' + JSON.stringify(e) + '\n\n').join('');
    await route.fulfill({ contentType: 'text/event-stream', body: 'retry: 20\n\n' + events });
  });
  return (...events) => {
    batches.push(events);
    if (waiting) waiting();
  };
}

const downloading = (percent, speed, eta) => ({ status: 'downloading', percent, speed, eta });
const PROCESSING = { status: 'processing', percent: 100, speed: '1 MB/s', eta: '0s' };

async function progressView(page) {
  return page.evaluate(() => ({
    status: document.getElementById('status-text').textContent,
    bar: ((bar) => (bar.position === -1 ? -1 : bar.value))(document.getElementById('download-bar')),
    percent: document.getElementById('percentage-label').textContent,
    quote: document.getElementById('loading-quote').textContent,
    toast: document.getElementById('respect-toast').style.opacity,
  }));
}

test('progress events: unknown times keep the quotes, a known one stops them for good', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp3');
    await holdSubmit(page);
    const send = await scriptedStream(page);

    await draws(page, [NO_SNAKE, pick(1)]);
    await page.click('.submit-btn');
    // Until the first event the panel keeps its texts from the markup.
    assert.deepEqual(await progressView(page), {
      status: 'Connecting to YouTube servers...', bar: 0, percent: '0%',
      quote: "Press 'F' to pay respects to finding your audio", toast: '0',
    });

    send(downloading(0, '0 KB/s', 'Calculating'));
    await waitFor(async () => (await progressView(page)).status.startsWith('Downloading'), 'first event');
    send(downloading(5.5, '20.0KiB/s', 'Unknown'));
    await waitFor(async () => (await progressView(page)).percent === '5.5%', 'second event');
    await page.keyboard.press('f');
    assert.deepEqual(await progressView(page), {
      status: 'Downloading audio files... 5.5% (Speed: 20.0KiB/s | Time Left: Unknown)',
      bar: 5.5, percent: '5.5%',
      quote: "Press 'F' to pay respects to finding your audio", toast: '1',
    });
    await draws(page, [NO_SNAKE, pick(3)]);
    await page.clock.runFor(4000);
    assert.equal(await quote(page), 'Orvane appreciates you.', 'still rotating');

    send(downloading(12, '1.4 MB/s', '1m 5s'));
    await waitFor(async () => (await progressView(page)).percent === '12%', 'known time left');
    assert.deepEqual(await progressView(page), {
      status: 'Downloading audio files... 12% (Speed: 1.4 MB/s | Time Left: 1m 5s)',
      bar: 12, percent: '12%', quote: '', toast: '0',
    });

    // Later events never restart the rotation, whatever their time left.
    send(downloading(20, '0 KB/s', 'Calculating'), PROCESSING);
    await waitFor(async () => (await progressView(page)).percent === 'Converting...', 'processing');
    await page.clock.runFor(12000);
    assert.deepEqual(await progressView(page), {
      status: 'Finishing up your audio download... This may take a minute...',
      bar: -1, percent: 'Converting...', quote: '', toast: '0',
    });

    // A second stream after processing: the bar is determinate again.
    send(downloading(45.3, '1.4 MB/s', '2m 5s'));
    await waitFor(async () => (await progressView(page)).percent === '45.3%', 'second stream');
    await page.clock.runFor(12000);
    assert.deepEqual(await progressView(page), {
      status: 'Downloading audio files... 45.3% (Speed: 1.4 MB/s | Time Left: 2m 5s)',
      bar: 45.3, percent: '45.3%', quote: '', toast: '0',
    });
    assert.equal(await unplanned(page), 0, 'no turn after the stop');
  });
});

test('a processing event stops the quotes and hides a shown toast', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp4');
    await holdSubmit(page);
    const send = await scriptedStream(page);
    await draws(page, [NO_SNAKE, pick(1)]);
    await page.click('.submit-btn');
    await page.keyboard.press('F');
    assert.equal(await toast(page), '1');
    send(PROCESSING);
    await waitFor(async () => (await progressView(page)).percent === 'Converting...', 'processing');
    await page.clock.runFor(8000);
    assert.deepEqual(await progressView(page), {
      status: 'Finishing up your video download... This may take a minute...',
      bar: -1, percent: 'Converting...', quote: '', toast: '0',
    });
    assert.equal(await unplanned(page), 0);
  });
});

const converting = (percent, speed, eta) => ({ status: 'converting', percent, speed, eta });

test('converting events: FFmpeg\'s share, speed and time left, or the indeterminate form', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp4');
    await holdSubmit(page);
    const send = await scriptedStream(page);
    await draws(page, [NO_SNAKE, pick(1)]);
    await page.click('.submit-btn');
    await page.keyboard.press('f');
    assert.equal(await toast(page), '1');

    // The first event stops the quotes, as "processing" does, even before
    // FFmpeg's first figures.
    send(converting(0, '0x', 'Calculating'));
    await waitFor(async () => (await progressView(page)).status.startsWith('Converting'), 'first event');
    assert.deepEqual(await progressView(page), {
      status: 'Converting your video... 0% (Speed: 0x | Time Left: Calculating)',
      bar: 0, percent: '0%', quote: '', toast: '0',
    });
    send(PROCESSING, converting(42, '1.5x', '20s'));
    await waitFor(async () => (await progressView(page)).percent === '42%', 'after processing');
    await page.clock.runFor(12000);
    assert.deepEqual(await progressView(page), {
      status: 'Converting your video... 42% (Speed: 1.5x | Time Left: 20s)',
      bar: 42, percent: '42%', quote: '', toast: '0',
    });
    send(converting(99.6, '1.51x', '0s'));
    await waitFor(async () => (await progressView(page)).percent === '99.6%', 'nearly done');
    assert.equal((await progressView(page)).bar, 99.6);

    // An input of unknown duration: the bar is indeterminate, the label as for processing.
    send(converting(0, '41.4x', 'Unknown'));
    await waitFor(async () => (await progressView(page)).percent === 'Converting...', 'unknown duration');
    assert.deepEqual(await progressView(page), {
      status: 'Converting your video... (Speed: 41.4x | Time Left: Unknown)',
      bar: -1, percent: 'Converting...', quote: '', toast: '0',
    });
    send(converting(100, '41.4x', '0s'));
    await waitFor(async () => (await progressView(page)).percent === '100%', 'the end');
    assert.deepEqual(await progressView(page), {
      status: 'Converting your video... 100% (Speed: 41.4x | Time Left: 0s)',
      bar: 100, percent: '100%', quote: '', toast: '0',
    });
    assert.equal(await unplanned(page), 0, 'no turn after the stop');
    assert.deepEqual(page.pageErrors, []);
  });
});

test('/submit without an answer: an alert, and the panel stays as it was', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await controlledPage(browser, 'mp3');
    // The real server answers the preview and the stream; the download
    // request breaks off in the browser, as when the connection fails.
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    await page.route('**/submit', async (route) => {
      await released;
      await route.abort('connectionfailed');
    });
    const alerts = [];
    page.on('dialog', (dialog) => { alerts.push([dialog.type(), dialog.message()]); dialog.accept(); });

    await draws(page, [NO_SNAKE, pick(1)]);
    await page.click('.submit-btn');
    release();
    await waitFor(() => alerts.length > 0, 'the alert');
    assert.deepEqual(alerts, [['alert', 'TypeError: Failed to fetch']]);

    const stuck = await page.evaluate(() => ({
      main: document.getElementById('main-panel').style.display,
      progress: document.getElementById('progress-panel').style.display,
      cards: document.querySelectorAll('body > .card-container').length,
      streamsOpen: window.__eventSources.filter((s) => s.readyState !== EventSource.CLOSED).length,
    }));
    assert.deepEqual(stuck, { main: 'none', progress: 'block', cards: 2, streamsOpen: 0 });

    // The timer is gone: the text stays, and the toast, once shown, too.
    await page.clock.runFor(8000);
    await page.keyboard.press('f');
    await page.clock.runFor(8000);
    assert.deepEqual(await progressView(page), {
      status: 'Connecting to YouTube servers...', bar: 0, percent: '0%',
      quote: "Press 'F' to pay respects to finding your audio", toast: '1',
    });
    assert.equal(await unplanned(page), 0);
  });
});
