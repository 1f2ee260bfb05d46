// A stand-in for the server's queue, answered in the browser: a fixed list
// for GET /queue and a silent /queue-stream, or a list and stream that the
// test drives. For pictures, layout checks and exact progress sequences
// that a real download passes too quickly (or never together) to catch.
const LONG_TITLE = 'A very long title of a live concert recording, part one, with an extraordinarily long name';
const LONG_FILE = 'Some_extremely_long_file_name_without_any_spaces_in_it_at_all.mp3';

function item(index, state, extra = {}) {
  const mp4 = index % 2 === 1;
  return {
    id: 'item-' + index,
    url: 'https://www.youtube.com/watch?v=abcdefghij' + index,
    title: index % 3 === 0 ? LONG_TITLE : 'Short clip ' + index,
    format: mp4 ? 'mp4' : 'mp3',
    quality: ['720', '1080', 'best', '360'][index % 4],
    embed_art: true,
    save_path: '/home/user/Music',
    state,
    reported: false,
    percent: 0,
    speed: '0 KB/s',
    eta: 'Calculating',
    ...extra,
  };
}

// 0, 1 or 12 items; the first one runs, the others are in every other state.
export function sampleItems(count, running = {}) {
  const states = ['downloading', 'queued', 'queued', 'done', 'failed', 'cancelled', 'queued', 'done',
    'queued', 'done', 'queued', 'queued'];
  return states.slice(0, count).map((state, index) => {
    const extra = index === 0 ? {
      percent: 45.3, speed: '1.4 MB/s', eta: '2m 5s', reported: true,
      downloaded_bytes: 12345678, total_bytes: 27262976, ...running,
    } : {};
    if (state === 'done') Object.assign(extra, { file: '/home/user/Music/' + LONG_FILE, size: 5123456 });
    if (state === 'failed') {
      extra.error = 'ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by ' +
        'https://example.invalid/a/very/long/path/that/has/no/spaces/anywhere/at/all)';
    }
    return item(index, state, extra);
  });
}

export async function standInQueue(page, items) {
  await page.route('**/queue', (route) => (route.request().method() === 'GET'
    ? route.fulfill({ json: { items, notice: null } }) : route.fallback()));
  await page.route('**/queue-stream', (route) => route.fulfill({
    contentType: 'text/event-stream', body: 'retry: 600000\n\n',
  }));
}

// A stand-in whose list and stream the test drives: `setItems` changes
// what GET /queue answers, `sendItem` sends queue events (the page then
// reads the list again for an item it does not know), `sendProgress` sends
// the first item with a progress record's figures, as the queue does while
// it runs. Each stream connection gets the next batch, with a short
// reconnection time so the browser is back at once.
export async function scriptedQueue(page, initial = []) {
  let items = initial;
  const streams = {};
  const scripted = async (address) => {
    const stream = { batches: [], waiting: null };
    streams[address] = stream;
    await page.route('**' + address, async (route) => {
      while (stream.batches.length === 0) await new Promise((resolve) => { stream.waiting = resolve; });
      const events = stream.batches.shift().map((e) => 'data: ' + JSON.stringify(e) + '\n\n').join('');
      await route.fulfill({ contentType: 'text/event-stream', body: 'retry: 20\n\n' + events });
    });
  };
  await page.route('**/queue', (route) => (route.request().method() === 'GET'
    ? route.fulfill({ json: { items, notice: null } }) : route.fallback()));
  await scripted('/queue-stream');
  const send = (address, events) => {
    streams[address].batches.push(events);
    if (streams[address].waiting) streams[address].waiting();
  };
  return {
    setItems(list) { items = list; },
    sendItem(...list) { send('/queue-stream', list); },
    sendProgress(...records) {
      const events = records.map((record) => {
        const { status, ...figures } = record;
        items = [{ ...items[0], downloaded_bytes: null, total_bytes: null, reported: false, ...figures, state: status },
          ...items.slice(1)];
        return items[0];
      });
      send('/queue-stream', events);
    },
  };
}

// A queue the test steers inside the page: GET /queue answers `items` as
// the test last set them, and /queue-stream is an EventSource stand-in that
// stays open and passes on what `emit` sends (or what a timer in the page
// sends, for a steady flow of progress without a round trip per event).
export async function liveQueue(page, initial) {
  let items = initial;
  await page.addInitScript(() => {
    window.__streams = [];
    window.EventSource = class {
      constructor(url) {
        this.url = url;
        this.readyState = 0;
        window.__streams.push(this);
        setTimeout(() => {
          this.readyState = 1;
          if (this.onopen) this.onopen({});
        }, 0);
      }
      close() { this.readyState = 2; }
    };
    window.__emit = (item) => {
      for (const stream of window.__streams) {
        if (stream.readyState === 1 && stream.onmessage) stream.onmessage({ data: JSON.stringify(item) });
      }
    };
    // Progress for item `id` every `everyMs`, percent climbing, until stopped.
    window.__flow = (id, everyMs) => {
      let percent = 1;
      const timer = setInterval(() => {
        percent = percent >= 99 ? 1 : percent + 0.7;
        window.__emit({
          id, state: 'downloading', reported: true, percent, speed: '1.4 MB/s', eta: '2m 5s',
          downloaded_bytes: Math.round(percent * 100000), total_bytes: 10000000,
        });
      }, everyMs);
      return () => clearInterval(timer);
    };
  });
  await page.route('**/queue', (route) => (route.request().method() === 'GET'
    ? route.fulfill({ json: { items, notice: null } }) : route.fallback()));
  return {
    get items() { return items; },
    setItems(list) { items = list; },
    emit: (item) => page.evaluate((i) => window.__emit(i), item),
    startFlow: (id, everyMs) => page.evaluate(([i, ms]) => { window.__stopFlow = window.__flow(i, ms); }, [id, everyMs]),
    stopFlow: () => page.evaluate(() => window.__stopFlow && window.__stopFlow()),
  };
}

// One running download, `queued` waiting, a failure with the tool's own
// words under Details, and a saved file.
export function busyQueue(queued = 12) {
  const base = (id, state, extra) => ({
    id, url: 'https://www.youtube.com/watch?v=' + id, title: 'Song ' + id, format: 'mp3', quality: '720',
    embed_art: true, save_path: '/home/user/Music', state, reported: false, percent: 0, speed: '', eta: 'Calculating',
    ...extra,
  });
  return [
    base('run', 'downloading', { reported: true, percent: 1, downloaded_bytes: 1, total_bytes: 10000000 }),
    ...Array.from({ length: queued }, (_, i) => base('q' + (i + 1), 'queued')),
    base('bad', 'failed', {
      error: 'This video is not available.',
      details: 'ERROR: [youtube] bad: Video unavailable. This video has been removed by the uploader',
    }),
    base('ok', 'done', { file: '/home/user/Music/Song ok.mp3', size: 5123456 }),
  ];
}
