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
