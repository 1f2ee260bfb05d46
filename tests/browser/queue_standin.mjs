// A stand-in for the server's queue, answered in the browser: a fixed list
// for GET /queue, a silent /queue-stream, and scripted events on
// /progress-stream. For pictures and layout checks of exact states that a
// real download passes too quickly (or never together) to catch.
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
    const extra = index === 0 ? { percent: 45.3, speed: '1.4 MB/s', eta: '2m 5s', ...running } : {};
    if (state === 'done') Object.assign(extra, { file: '/home/user/Music/' + LONG_FILE, size: 5123456 });
    if (state === 'failed') {
      extra.error = 'ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by ' +
        'https://example.invalid/a/very/long/path/that/has/no/spaces/anywhere/at/all)';
    }
    return item(index, state, extra);
  });
}

// `records` are the running download's progress events, sent in one go
// each time the page connects.
export async function standInQueue(page, items, records = []) {
  await page.route('**/queue', (route) => (route.request().method() === 'GET'
    ? route.fulfill({ json: { items } }) : route.fallback()));
  await page.route('**/queue-stream', (route) => route.fulfill({
    contentType: 'text/event-stream', body: 'retry: 600000\n\n',
  }));
  await page.route('**/progress-stream', (route) => route.fulfill({
    contentType: 'text/event-stream',
    body: 'retry: 600000\n\n' + records.map((r) => 'data: ' + JSON.stringify(r) + '\n\n').join(''),
  }));
}

// A stand-in whose list and streams the test drives: `setItems` changes
// what GET /queue answers, `sendItem` sends one queue event (the page then
// reads the list again for an item it does not know), `sendProgress` sends
// records on the running download's stream. Each stream connection gets the
// next batch, with a short reconnection time so the browser is back at once.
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
    ? route.fulfill({ json: { items } }) : route.fallback()));
  await scripted('/queue-stream');
  await scripted('/progress-stream');
  const send = (address, events) => {
    streams[address].batches.push(events);
    if (streams[address].waiting) streams[address].waiting();
  };
  return {
    setItems(list) { items = list; },
    sendItem(...list) { send('/queue-stream', list); },
    sendProgress(...records) { send('/progress-stream', records); },
  };
}
