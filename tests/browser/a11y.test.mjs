// The page as an accessibility auditor and a new user meet it: axe-core
// (WCAG 2.1 AA) on the page's states, names of controls and groups, field
// borders and focus rings in both themes, a word by the button after every
// add, and a preview of a pasted link. The queue, the preview and the
// lookups are stand-ins in the browser (queue_standin.mjs and routes here),
// so every state stands still while it is checked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { ORIGIN, withOrvane, waitFor, sleep, transitionsSettled } from './harness.mjs';
import { liveQueue, busyQueue } from './queue_standin.mjs';

const axeSource = fs.readFileSync(createRequire(path.join(process.env.ORVANE_BROWSER_PACKAGES, 'package.json'))
  .resolve('axe-core/axe.min.js'), 'utf8');

const FINE_TOOLS = {
  yt_dlp: { found: true, version: '2099.01.01', age_days: 1 }, ffmpeg: { found: true }, ffprobe: { found: true },
  js_runtime: { found: true, supported: true, name: 'deno' }, update: { state: 'idle' },
};

async function openPage(browser, items = [], { tools = FINE_TOOLS, width = 1280, height = 900 } = {}) {
  const page = await browser.newPage({ width, height });
  await page.route('**/tools', (route) => route.fulfill({ json: tools }));
  page.queue = await liveQueue(page, items);
  await page.goto(ORIGIN + '/');
  await page.waitForLoadState('load');
  return page;
}

async function setTheme(page, theme) {
  if ((await page.getAttribute('html', 'data-theme')) !== theme) await page.click('#theme-btn');
  await transitionsSettled(page);
}

async function axeViolations(page) {
  if (!await page.evaluate(() => typeof window.axe === 'object')) await page.addScriptTag({ content: axeSource });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
    });
    return result.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  });
}

const HISTORY = ['h1', 'h2'].map((id, index) => ({
  id, title: 'Entry ' + id, url: 'https://www.youtube.com/watch?v=' + id, format: 'mp3', embed_art: index === 0,
  outcome: index === 0 ? 'done' : 'failed', exists: index === 0, file: index === 0 ? '/m/' + id + '.mp3' : '',
  error: index === 0 ? undefined : 'The site could not be reached.', details: 'ERROR: Temporary failure in name resolution',
}));

test('axe finds nothing: the form, a busy queue with Details open, the history, the notice, a preview, a playlist', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await openPage(browser, busyQueue(3), { tools: { ...FINE_TOOLS, yt_dlp: { found: false } } });
    await page.route('**/history', (route) => route.fulfill({ json: { entries: HISTORY } }));
    await page.route('**/fetch-preview', (route) => route.fulfill({ json: { success: true, title: 'A song',
      duration: 245, uploader: 'Someone' } }));
    await page.route('**/playlist', (route) => route.fulfill({ json: { title: 'A list', entries: [
      { url: 'https://www.youtube.com/watch?v=a1', title: 'One', duration: 61 },
      { url: 'https://www.youtube.com/watch?v=a2', title: 'Two', available: false }] } }));
    await page.waitForSelector('#tool-notice');
    await page.waitForSelector('#queue-list li[data-id="bad"]');
    await page.click('#queue-list li[data-id="bad"] summary');
    await page.click('#history-panel summary');
    await page.waitForSelector('#history-list li');
    await page.fill('#url', 'https://www.youtube.com/watch?v=abc&list=PL1');
    await page.waitForSelector('#link-preview-title:has-text("A song")');
    await page.check('#pl-whole');
    await page.waitForSelector('#playlist-entries li');
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      assert.deepEqual(await axeViolations(page), [], theme);
    }
    await page.check('#fmt-mp4');
    assert.deepEqual(await axeViolations(page), [], 'MP4 chosen');
    assert.deepEqual(page.pageErrors, []);
  });
});

test('names: the bar, the groups, every button of a row; the hidden toast is not read', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await openPage(browser, busyQueue(3));
    await page.waitForSelector('#queue-list li[data-id="ok"]');
    await page.route('**/playlist', (route) => route.fulfill({ json: { title: 'A list', entries: [] } }));
    await page.fill('#url', 'https://www.youtube.com/playlist?list=PL1');
    const count = (role, name) => page.getByRole(role, { name, exact: true }).count();
    const names = [
      ['progressbar', 'Download progress'],
      ['radiogroup', 'Output Format'],
      ['radiogroup', 'Album Art Configuration'],
      ['radiogroup', 'This link is part of a playlist'],
      ['button', 'Cancel Song run'],
      ['button', 'Move up Song q2'],
      ['button', 'Move down Song q2'],
      ['button', 'Remove Song q2'],
      ['button', 'Try again Song bad'],
      ['button', 'Open Song ok'],
      ['button', 'Show in folder Song ok'],
      ['button', 'Remove Song ok'],
    ];
    for (const [role, name] of names) assert.equal(await count(role, name), 1, role + ' "' + name + '"');
    await page.check('#fmt-mp4');
    assert.equal(await count('radiogroup', 'Target Video Quality'), 1);
    // The toast stands in the panel, unseen, until F is pressed for its quote.
    assert.doesNotMatch(await page.locator('#progress-panel').ariaSnapshot(), /paid respect/);
    // The figures are not a live region: only the announcer speaks.
    assert.equal(await page.evaluate(() => document.getElementById('status-text').closest('[aria-live], [role="status"]')),
      null);
  });
});

// WCAG's contrast of two computed colours, in the page.
function measureFields(selectors) {
  const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
  const luminance = (c) => {
    const [r, g, b] = c.map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)];
    return Math.round(((Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)) * 100) / 100;
  };
  const behind = (e) => {
    for (let p = e.parentElement; p; p = p.parentElement) {
      const colour = getComputedStyle(p).backgroundColor;
      if (!/rgba\(.*, 0\)$/.test(colour) && colour !== 'transparent') return rgb(colour);
    }
    return [255, 255, 255];
  };
  return selectors.map((selector) => {
    const e = document.querySelector(selector);
    const style = getComputedStyle(e);
    return {
      selector,
      border: Math.min(ratio(rgb(style.borderTopColor), behind(e)), ratio(rgb(style.borderTopColor), rgb(style.backgroundColor))),
      width: parseFloat(style.borderTopWidth),
    };
  });
}

test('field borders of 3:1 and a focus ring of 2 px at every Tab stop, in both themes', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await openPage(browser, busyQueue(2));
    await page.route('**/history', (route) => route.fulfill({ json: { entries: HISTORY } }));
    await page.click('#history-panel summary');
    await page.waitForSelector('#history-list li');
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      const fields = await page.evaluate(measureFields, ['#url', '#save_path', '#cookies-from', '#history-search']);
      for (const field of fields) {
        assert.ok(field.border >= 3 && field.width >= 1, theme + ' ' + JSON.stringify(field));
      }
      // Every stop from the top of the page to the end.
      // A click on the page's top corner starts the walk from there.
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.mouse.click(2, 2);
      const rings = [];
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press('Tab');
        await transitionsSettled(page);
        const ring = await page.evaluate(() => {
          const e = document.activeElement;
          if (e === document.body) return null;
          const style = getComputedStyle(e);
          const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
          const lum = (c) => c.map((v) => v / 255).map((s) => (s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4))
            .reduce((sum, v, k) => sum + v * [0.2126, 0.7152, 0.0722][k], 0);
          let card = null;
          for (let p = e.parentElement; p && !card; p = p.parentElement) {
            const c = getComputedStyle(p).backgroundColor;
            if (!/, 0\)$/.test(c)) card = rgb(c);
          }
          const [a, b] = [lum(rgb(style.outlineColor)), lum(card || [255, 255, 255])];
          return {
            what: e.id || e.getAttribute('aria-label') || e.textContent.trim().slice(0, 20),
            width: style.outlineStyle === 'none' ? 0 : parseFloat(style.outlineWidth),
            ratio: (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05),
          };
        });
        if (!ring) break;
        if (rings.length && rings[0].what === ring.what) break;
        rings.push(ring);
      }
      assert.ok(rings.length > 25, 'a walk through the page: ' + JSON.stringify(rings.map((r) => r.what)));
      // The link field comes first; the bar at the top is reached after the form.
      const stops = rings.map((r) => r.what);
      assert.equal(stops[0], 'url', JSON.stringify(stops));
      assert.ok(stops.indexOf('submit-btn') > 0 && stops.indexOf('Exit App') > stops.indexOf('submit-btn'), JSON.stringify(stops));
      const weak = rings.filter((r) => r.width < 2 || r.ratio < 3);
      assert.deepEqual(weak, [], theme);
    }
  });
});

test('after an add: "starts now", "3rd in line", "Already in the queue", the row in view; not a link refused', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await openPage(browser, [], { height: 700 });
    const queue = page.queue;
    const posted = [];
    let next = 0;
    const base = (id, state, url) => ({ id, url, title: 'Song ' + id, format: 'mp3', embed_art: true,
      save_path: '/m', state, reported: false, percent: 0, speed: '', eta: 'Calculating' });
    await page.route('**/queue', (route) => {
      if (route.request().method() !== 'POST') return route.fallback();
      const url = new URLSearchParams(route.request().postData()).get('url');
      posted.push(url);
      const known = queue.items.find((item) => item.url === url && !['done', 'failed', 'cancelled'].includes(item.state));
      if (known) return route.fulfill({ json: { id: known.id, position: queue.items.indexOf(known) } });
      const id = 'n' + next++;
      const running = queue.items.some((item) => item.state !== 'queued');
      queue.setItems([...queue.items, base(id, running ? 'queued' : 'downloading', url)]);
      return route.fulfill({ json: { id, position: queue.items.length - 1 } });
    });
    const add = async (url) => {
      const before = posted.length;
      await page.fill('#url', url);
      await page.click('#submit-btn');
      await waitFor(() => posted.length > before, 'the add', 5000);
      await waitFor(async () => !await page.isDisabled('#submit-btn'), 'the button back', 5000);
      return page.textContent('#form-result');
    };
    assert.equal(await add('https://www.youtube.com/watch?v=first'), 'Added \u00b7 starts now');
    assert.equal(await add('https://www.youtube.com/watch?v=second'), 'Added \u00b7 next in line');
    assert.equal(await add('https://www.youtube.com/watch?v=third'), 'Added \u00b7 2nd in line');
    for (let i = 0; i < 6; i++) await add('https://www.youtube.com/watch?v=more' + i);
    await page.evaluate(() => window.scrollTo(0, 0));
    assert.equal(await add('https://www.youtube.com/watch?v=last'), 'Added \u00b7 9th in line');
    // The new row is brought into view.
    await waitFor(() => page.evaluate(() => {
      const box = document.querySelector('#queue-list > li:last-child').getBoundingClientRect();
      return box.top >= 0 && box.bottom <= innerHeight + 1;
    }), 'the new row in view: ' + await page.evaluate(() => JSON.stringify([scrollY, innerHeight,
      document.querySelector('#queue-list > li:last-child').getBoundingClientRect(),
      document.querySelector('#queue-list > li:last-child').dataset.id])), 5000);
    assert.equal(await add('https://www.youtube.com/watch?v=second'), 'Already in the queue');

    // Text that is no link never leaves the page.
    const before = posted.length;
    await page.fill('#url', 'hello there');
    await page.click('#submit-btn');
    assert.match(await page.textContent('#form-error'), /^This is not a link\./);
    await sleep(200);
    assert.equal(posted.length, before);
    assert.deepEqual(page.pageErrors, []);
  });
});

test('a pasted link: previewed once the field rests, an earlier answer dropped; title, length, uploader', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await openPage(browser);
    const asked = [];
    const failed = [];
    page.on('requestfailed', (request) => {
      if (request.url().endsWith('/fetch-preview')) failed.push(new URLSearchParams(request.postData()).get('url'));
    });
    await page.route('**/fetch-preview', async (route) => {
      const url = new URLSearchParams(route.request().postData()).get('url');
      asked.push(url);
      await sleep(url.endsWith('slow') ? 1500 : 100);
      await route.fulfill({ json: { success: true, title: 'Title of ' + url.slice(-4), duration: 3725,
        uploader: 'Uploader' } }).catch(() => {});
    });
    // Typed letter by letter: one question, for the whole link.
    await page.locator('#url').pressSequentially('https://youtu.be/abcd', { delay: 40 });
    await page.waitForSelector('#link-preview-title:has-text("Title of abcd")');
    assert.deepEqual(asked, ['https://youtu.be/abcd']);
    assert.equal(await page.textContent('#link-preview-meta'), '1:02:05 \u00b7 Uploader');

    // A slow answer for a link that changed meanwhile is dropped.
    await page.fill('#url', 'https://youtu.be/slow');
    await waitFor(() => asked.length === 2, 'the slow question', 5000);
    await page.fill('#url', 'https://youtu.be/fast');
    await page.waitForSelector('#link-preview-title:has-text("Title of fast")');
    await sleep(1800);
    assert.equal(await page.textContent('#link-preview-title'), 'Title of fast');
    assert.deepEqual(failed, ['https://youtu.be/slow'], 'the earlier question cancelled');
    // Text that is no link asks nothing.
    await page.fill('#url', 'hello there');
    await sleep(700);
    assert.equal(asked.length, 3);
    assert.equal(await page.isVisible('#link-preview'), false);
  });
});

// The browser starts nothing that outlives it: on a session bus (a private
// one here, as on a desktop) Chromium would have the bus start the
// accessibility bus, whose launcher and daemon stay after it ends.
test('Chromium leaves no accessibility bus behind on a session bus', async () => {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const address = await new Promise((resolve, reject) => {
      bus.stdout.once('data', (chunk) => resolve(String(chunk).trim()));
      bus.once('exit', reject);
    });
    const names = () => execFileSync('dbus-send', ['--bus=' + address, '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames'], { encoding: 'utf8', timeout: 10000 });
    const saved = process.env.DBUS_SESSION_BUS_ADDRESS;
    process.env.DBUS_SESSION_BUS_ADDRESS = address;
    try {
      await withOrvane({}, async ({ browser }) => {
        const page = await browser.newPage();
        await page.goto(ORIGIN + '/');
        await page.locator('#main-panel').ariaSnapshot();
        await sleep(500);
      });
    } finally {
      if (saved === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
      else process.env.DBUS_SESSION_BUS_ADDRESS = saved;
    }
    assert.doesNotMatch(names(), /org\.a11y\.Bus/);
  } finally {
    bus.kill('SIGTERM');
  }
});

// History says the choices each entry kept, and "Download again" repeats
// them exactly: a declined cover stays declined.
test('history: each entry\'s choices as kept, and Download again repeats them', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await openPage(browser);
    const entries = [
      { id: 'a', title: 'No cover', url: 'https://www.youtube.com/watch?v=a', format: 'mp3', embed_art: false,
        outcome: 'done', exists: true, file: '/m/a.mp3' },
      { id: 'b', title: 'Unknown cover', url: 'https://www.youtube.com/watch?v=b', format: 'mp3',
        outcome: 'done', exists: true, file: '/m/b.mp3' },
      { id: 'c', title: 'Video', url: 'https://www.youtube.com/watch?v=c', format: 'mp4', quality: '1080',
        embed_art: true, outcome: 'failed', error: 'The site could not be reached.', exists: false, file: '' },
    ];
    await page.route('**/history', (route) => route.fulfill({ json: { entries } }));
    const posted = [];
    await page.route('**/queue', (route) => {
      if (route.request().method() !== 'POST') return route.fallback();
      posted.push(Object.fromEntries(new URLSearchParams(route.request().postData())));
      page.queue.setItems([{ ...entries[0], id: 'new', state: 'downloading' }]);
      return route.fulfill({ json: { id: 'new', position: 0 } });
    });
    await page.click('#history-panel summary');
    await page.waitForSelector('#history-list li[data-id="c"]');
    const rows = await page.evaluate(() => [...document.querySelectorAll('#history-list > li')].map((row) => [
      row.querySelector('.item-meta').textContent,
      [...row.querySelectorAll('.item-body > p')].filter((p) => p.checkVisibility() && p.matches('.error-text'))
        .map((p) => p.textContent).join(''),
      [...row.querySelectorAll('button')].map((b) => b.textContent)]));
    assert.deepEqual(rows, [
      ['MP3 \u00b7 no cover', '', ['Open', 'Show in folder', 'Download again', 'Remove']],
      ['MP3', '', ['Open', 'Show in folder', 'Download again', 'Remove']],
      // A failure says why, and offers nothing to open.
      ['MP4 \u00b7 1080p', 'The site could not be reached.', ['Download again', 'Remove']],
    ]);
    await page.click('#history-list li[data-id="a"] [data-role="again"]');
    await page.waitForSelector('#history-list li[data-id="a"] .row-result:has-text("Added")');
    assert.equal(await page.textContent('#history-list li[data-id="a"] .row-result'), 'Added \u00b7 starts now');
    assert.deepEqual([posted[0].url, posted[0].format, posted[0].embed_art, posted[0].save_path],
      ['https://www.youtube.com/watch?v=a', 'mp3', 'no', '/m']);
    assert.deepEqual(page.pageErrors, []);
  });
});
