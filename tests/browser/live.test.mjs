// The page while a download runs: progress events touch the running item's
// figures and nothing else, so the keyboard, an open Details, a selection
// and a drag in the queue keep working; focus lands on a neighbour after
// each button; the live region speaks once per step and at the end. The
// queue is a stand-in in the browser (queue_standin.mjs): the exact flow of
// events is the test's, and a real download passes too quickly to hold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ORIGIN, withOrvane, waitFor, sleep } from './harness.mjs';
import { liveQueue, busyQueue } from './queue_standin.mjs';

const FINE_TOOLS = {
  yt_dlp: { found: true, version: '2099.01.01', age_days: 1 }, ffmpeg: { found: true }, ffprobe: { found: true },
  js_runtime: { found: true, supported: true, name: 'deno' }, update: { state: 'idle' },
};

async function busyPage(browser, items = busyQueue(), init = null) {
  const page = await browser.newPage();
  if (init) await page.addInitScript(init);
  await page.route('**/tools', (route) => route.fulfill({ json: FINE_TOOLS }));
  const queue = await liveQueue(page, items);
  await page.goto(ORIGIN + '/');
  await page.waitForSelector('#progress-panel:visible');
  await waitFor(() => page.evaluate((n) => document.querySelectorAll('#queue-list > li').length === n,
    items.length - 1), 'the rows');
  page.queue = queue;
  return page;
}

// Marks a node so that the same node (not a copy) can be found again.
const mark = (page, selector, name) => page.evaluate(([s, n]) => { document.querySelector(s)[n] = true; },
  [selector, name]);

test('10 s of progress: rows untouched; focus, an open Details and a selection stay; Tab reaches History', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await busyPage(browser);
    const failed = '#queue-list > li[data-id="bad"]';
    await page.click(failed + ' summary');
    await page.evaluate((s) => {
      const text = document.querySelector(s + ' .error-details pre');
      const range = document.createRange();
      range.selectNodeContents(text);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    }, failed);
    await mark(page, failed + ' .error-details', '__opened');
    await page.focus('#queue-list > li[data-id="q5"] .item-actions button:last-child');
    await mark(page, '#queue-list > li[data-id="q5"] .item-actions button:last-child', '__focused');

    await page.evaluate(() => {
      window.__rowChanges = 0;
      new MutationObserver((records) => { window.__rowChanges += records.length; })
        .observe(document.getElementById('queue-list'), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    // Twenty events a second, ten times what a download sends.
    await page.queue.startFlow('run', 50);
    await sleep(10000);
    const after = await page.evaluate((s) => ({
      focused: document.activeElement.__focused === true,
      opened: document.querySelector(s + ' .error-details').__opened === true &&
        document.querySelector(s + ' .error-details').open,
      selection: getSelection().toString(),
      percent: document.getElementById('percentage-label').textContent,
      rowChanges: window.__rowChanges,
    }), failed);
    assert.deepEqual({ ...after, percent: undefined }, {
      focused: true, opened: true, rowChanges: 0, percent: undefined,
      selection: 'ERROR: [youtube] bad: Video unavailable. This video has been removed by the uploader',
    });
    assert.notEqual(after.percent, '1.0%', 'the figures moved meanwhile');

    // From the top of the page, Tab walks every control to History while
    // the events still come.
    await page.evaluate(() => { document.activeElement.blur(); window.scrollTo(0, 0); });
    let presses = 0;
    for (; presses < 150; presses++) {
      await page.keyboard.press('Tab');
      if (await page.evaluate(() => document.activeElement.matches('#history-panel summary'))) break;
    }
    await page.queue.stopFlow();
    assert.ok(presses < 150, 'History never reached');
    assert.deepEqual(page.pageErrors, []);
  });
});

test('a slow drag lands 10 times of 10 while progress comes', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await busyPage(browser);
    const moves = [];
    await page.route('**/queue/move', (route) => {
      moves.push(Object.fromEntries(new URLSearchParams(route.request().postData())));
      return route.fulfill({ json: { ok: true } });
    });
    await page.evaluate(() => document.querySelector('li[data-id="q4"]').scrollIntoView({ block: 'center' }));
    await page.queue.startFlow('run', 50);
    const row = (key) => page.locator('#queue-list > li[data-id="' + key + '"] .item-title');
    const expected = [];
    for (let i = 0; i < 10; i++) {
      const [from, to] = i % 2 === 0 ? ['q7', 'q2'] : ['q2', 'q7'];
      const source = await row(from).boundingBox();
      const target = await row(to).boundingBox();
      await page.mouse.move(source.x + 5, source.y + source.height / 2);
      await page.mouse.down();
      await page.mouse.move(target.x + 8, target.y + target.height / 2, { steps: 12 });
      await sleep(150);
      await page.mouse.up();
      // The server's list: "run" at 0, so item qN stands at N.
      expected.push({ id: from, position: to.slice(1) });
    }
    await waitFor(() => moves.length >= 10, 'ten moves', 5000);
    await page.queue.stopFlow();
    assert.deepEqual(moves, expected);
  });
});

test('focus after Move, Remove, Cancel and the tools notice lands on a neighbour', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await busyPage(browser, busyQueue(4));
    const queue = page.queue;
    const ids = () => queue.items.map((item) => item.id);
    let handled = 0;
    await page.route('**/queue/move', (route) => {
      const { id, position } = Object.fromEntries(new URLSearchParams(route.request().postData()));
      const list = queue.items.filter((item) => item.id !== id);
      list.splice(Number(position), 0, queue.items.find((item) => item.id === id));
      queue.setItems(list);
      handled++;
      return route.fulfill({ json: { id, position: Number(position) } });
    });
    await page.route('**/queue/remove', (route) => {
      const { id } = Object.fromEntries(new URLSearchParams(route.request().postData()));
      queue.setItems(queue.items.filter((item) => item.id !== id));
      handled++;
      return route.fulfill({ json: { removed: true } });
    });
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      const row = e.closest('li[data-key]');
      return (row ? row.dataset.id + ' ' : '') + (e.dataset.role || e.id || e.tagName);
    });
    // Presses the button, then waits for the list to show the change.
    const shownIds = () => page.evaluate(() => [...document.querySelectorAll('#queue-list > li')]
      .map((row) => row.dataset.id));
    const press = async (selector, expected, acts = true) => {
      const before = handled;
      await page.focus(selector);
      await page.keyboard.press('Enter');
      if (acts) await waitFor(() => handled > before, 'the request', 5000);
      await waitFor(async () => JSON.stringify(await shownIds()) === JSON.stringify(ids().slice(1)),
        'the list as the server has it', 5000);
      await waitFor(async () => await focused() === expected, expected + ', not ' + await focused(), 5000);
    };
    // Move: the same button, on the row where it now stands.
    await press('li[data-id="q3"] [aria-label^="Move up"]', 'q3 up');
    assert.deepEqual(ids(), ['run', 'q1', 'q3', 'q2', 'q4', 'bad', 'ok']);
    // Moved to the top, "Move up" is off: its neighbour "Move down" takes it.
    await press('li[data-id="q3"] [aria-label^="Move up"]', 'q3 down');
    // Moved to the end, "Move down" is off: "Move up" takes it.
    await press('li[data-id="q2"] [aria-label^="Move down"]', 'q2 up');
    assert.deepEqual(ids(), ['run', 'q3', 'q1', 'q4', 'q2', 'bad', 'ok']);
    // Remove: the same button on the next row; the last row hands it back.
    await press('li[data-id="q1"] .item-actions button:last-child', 'q4 remove');
    await press('li[data-id="ok"] .item-actions button:last-child', 'bad remove');
    // Cancel: back to the form.
    await page.route('**/cancel', (route) => { handled++; return route.fulfill({ json: { cancelled: true } }); });
    await press('#cancel-btn', 'url');

    // History's Remove, on a history of three.
    let entries = ['h1', 'h2', 'h3'].map((id) => ({ id, title: 'Entry ' + id, url: 'https://example.invalid/' + id,
      format: 'mp3', embed_art: false, outcome: 'done', exists: true, file: '/m/' + id + '.mp3' }));
    await page.route('**/history', (route) => route.fulfill({ json: { entries } }));
    await page.route('**/history/remove', (route) => {
      const { id } = Object.fromEntries(new URLSearchParams(route.request().postData()));
      entries = entries.filter((entry) => entry.id !== id);
      handled++;
      return route.fulfill({ json: { removed: true } });
    });
    await page.click('#history-panel summary');
    await page.waitForSelector('#history-list li[data-id="h3"]');
    await press('#history-list li[data-id="h2"] .item-actions button:last-child', 'h3 remove');

    // The tools notice: its button's result keeps the focus in the notice;
    // Dismiss gives it to the form.
    await page.unroute('**/tools');
    await page.route('**/tools', (route) => route.fulfill({ json: { ...FINE_TOOLS, yt_dlp: { found: true,
      version: '2020.01.01', age_days: 400 } } }));
    await page.route('**/tools/update-ytdlp', (route) => { handled++; return route.fulfill({ status: 409,
      json: { error: 'yt-dlp cannot be updated while a download runs.' } }); });
    await page.evaluate(() => checkTools());
    await page.waitForSelector('#tool-notice');
    await press('#tool-notice .tool-notice-button', 'BUTTON');
    assert.match(await page.textContent('#tool-notice'), /cannot be updated while a download runs/);
    await press('#tool-notice .tool-notice-dismiss', 'url', false);
    assert.deepEqual(page.pageErrors, []);
  });
});

test('the live region: once per step and once at the end; the figures are never read out', async () => {
  await withOrvane({}, async ({ browser }) => {
    const items = busyQueue(2);
    items[0] = { ...items[0], reported: false, percent: 0, downloaded_bytes: null, total_bytes: null };
    // Every live region's words from the page's start on.
    const page = await busyPage(browser, items, () => document.addEventListener('DOMContentLoaded', () => {
      window.__spoken = [];
      // "More options" speaks of its own choices, never of a download.
      const regions = [...document.querySelectorAll('[aria-live], [role="status"], [role="alert"], [role="log"]')]
        .filter((region) => !region.closest('#more-options'));
      const observer = new MutationObserver((records) => {
        for (const record of records) {
          const region = regions.find((r) => r.contains(record.target));
          const text = region && region.textContent.trim();
          if (text && window.__spoken.at(-1) !== text) window.__spoken.push(text);
        }
      });
      for (const region of regions) observer.observe(region, { subtree: true, childList: true, characterData: true });
    }));
    const run = { ...items[0] };
    const send = (change) => page.queue.emit(Object.assign(run, change));
    await sleep(200);
    for (let i = 1; i <= 40; i++) {
      await send({ state: 'downloading', reported: true, percent: i * 2.5, speed: '1.4 MB/s', eta: '10s',
        downloaded_bytes: i * 250000, total_bytes: 10000000 });
      await sleep(20);
    }
    assert.match(await page.title(), /^\d+% \u00b7 Song run$/);
    await send({ state: 'processing', percent: 100 });
    for (let i = 0; i < 5; i++) await send({ state: 'processing', percent: 100 });
    await sleep(100);
    await send({ state: 'done', file: '/home/user/Music/Song run.mp3', size: 4000000 });
    await waitFor(() => page.evaluate(() => window.__spoken.length >= 4), 'the end to be said', 5000);
    await sleep(300);
    assert.deepEqual(await page.evaluate(() => window.__spoken), [
      'Reading the video\'s page: Song run',
      'Downloading: Song run',
      'Converting to MP3: Song run',
      'Saved: Song run',
    ]);
    assert.equal(await page.title(), 'Saved \u00b7 Song run');

    // A failure is said with its reason, a cancel as a cancel.
    for (const [id, end, words] of [
      ['q1', { state: 'failed', error: 'This video is private.' }, 'Failed: Song q1. This video is private.'],
      ['q2', { state: 'cancelled' }, 'Download cancelled: Song q2'],
    ]) {
      const item = { ...items.find((i) => i.id === id), state: 'downloading', reported: true, percent: 5 };
      await page.queue.emit(item);
      await sleep(100);
      await page.queue.emit({ ...item, ...end });
      await waitFor(() => page.evaluate((w) => window.__spoken.includes(w), words), words, 5000);
    }
    assert.deepEqual(page.pageErrors, []);
  });
});

// With a download and a conversion side by side, each says its own step:
// the panel follows the download, the converting item's row its conversion.
test('two active items: the panel follows the download, the converting row names its step', async () => {
  await withOrvane({}, async ({ browser }) => {
    const items = busyQueue(1);
    items.unshift({ ...items[0], id: 'conv', title: 'Song conv', format: 'mp4', state: 'converting', percent: 30,
      eta: '20s', speed: '2.5x' });
    const page = await busyPage(browser, items);
    assert.equal(await page.textContent('#running-title'), 'Song run');
    assert.equal(await page.textContent('#queue-list li[data-id="conv"] .item-state'), 'Converting to MP4');
    // The converting row shows its own figures, updated in the same row.
    const figures = () => page.evaluate(() => {
      const row = document.querySelector('#queue-list li[data-id="conv"]');
      const line = row.querySelector('.item-progress');
      return { text: line.hidden ? null : line.textContent.replace(/\u00a0/g, ' '), row: row.__seen || null };
    });
    await page.evaluate(() => { document.querySelector('#queue-list li[data-id="conv"]').__seen = 'first'; });
    assert.deepEqual(await figures(), { text: '30.0% · 20s left', row: 'first' });
    await page.queue.emit({ ...items[0], percent: 64.5, eta: '8s' });
    await waitFor(async () => (await figures()).text === '64.5% · 8s left', 'the figures to move', 5000);
    assert.equal((await figures()).row, 'first');
    assert.equal(await page.textContent('#running-title'), 'Song run');
    // Each can be cancelled by itself: the request names the item.
    const cancels = [];
    await page.route('**/cancel', (route) => {
      cancels.push(route.request().postData());
      return route.fulfill({ json: { cancelled: true } });
    });
    await page.getByRole('button', { name: 'Cancel Song conv', exact: true }).click();
    await page.getByRole('button', { name: 'Cancel Song run', exact: true }).click();
    await waitFor(() => cancels.length === 2, 'two cancels', 5000);
    assert.deepEqual(cancels, ['id=conv', 'id=run']);
    await page.queue.emit({ ...items[1], state: 'processing', percent: 100 });
    // The download's end makes the panel follow the conversion.
    await waitFor(async () => await page.textContent('#running-title') === 'Song conv', 'the panel to move on', 5000);
    assert.equal(await page.textContent('#queue-list li[data-id="run"] .item-state'), 'Converting to MP3');
    // Converting to MP3 has no figures of its own: the row says the step alone.
    assert.equal(await page.isHidden('#queue-list li[data-id="run"] .item-progress'), true);
  });
});

test('Clear finished takes the finished items only, and the focus returns to the form', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await busyPage(browser, busyQueue(2));
    const removed = [];
    await page.route('**/queue/remove', (route) => {
      const { id } = Object.fromEntries(new URLSearchParams(route.request().postData()));
      removed.push(id);
      page.queue.setItems(page.queue.items.filter((item) => item.id !== id));
      return route.fulfill({ json: { removed: true } });
    });
    await page.focus('#queue-clear');
    await page.keyboard.press('Enter');
    await waitFor(() => page.evaluate(() => document.getElementById('queue-clear').hidden), 'the button to go', 5000);
    assert.deepEqual(removed, ['bad', 'ok']);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#queue-list > li')].map((r) => r.dataset.id)),
      ['q1', 'q2']);
    await waitFor(() => page.evaluate(() => document.activeElement.id === 'url'), 'the focus on the link field', 5000);
  });
});

// The smaller things a user meets: the link field has the focus at load,
// a link dropped anywhere lands in it, a long save folder shows its end,
// Exit says that a download runs, and a page whose Orvane ended says so.
test('at load, on a drop, in a narrow window, on Exit, and once Orvane has ended', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const page = await busyPage(browser, busyQueue(1));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url');

    // A link dropped on the page's header goes into the field.
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text/uri-list', 'https://www.youtube.com/watch?v=dropped');
      const target = document.querySelector('.app-title');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
      }
    });
    assert.equal(await page.inputValue('#url'), 'https://www.youtube.com/watch?v=dropped');

    await page.setViewportSize({ width: 400, height: 800 });
    await page.fill('#save_path', '/home/someone/Music/A rather long folder name/and one more below it/The End');
    await page.focus('#url');
    await waitFor(() => page.evaluate(() => {
      const field = document.getElementById('save_path');
      return field.scrollWidth > field.clientWidth && field.scrollLeft + field.clientWidth >= field.scrollWidth - 1;
    }), 'the end of the folder in view', 5000);

    const asked = [];
    page.once('dialog', (dialog) => { asked.push(dialog.message()); dialog.dismiss(); });
    await page.click('text=Exit App');
    assert.match(asked[0], /^A download is running \(Song run\): closing Orvane stops it\./);

    // Ended another way: the page says so instead of looking live.
    server.child.kill('SIGKILL');
    await page.unroute('**/queue');
    await page.evaluate(() => window.__streams.forEach((s) => s.onerror && s.onerror({})));
    await page.waitForSelector('#ended-notice:visible', { timeout: 10000 });
    assert.equal(await page.title(), 'Orvane has ended');
  });
});
