// A failed download's plain words and its "Details" disclosure (in its row
// of the queue), and the
// "Sign-in cookies" setting, in the page against the real orvane. The bot
// check is YouTube's own text, which no local site can make yt-dlp print: a
// stand-in yt-dlp prints it as yt-dlp 2026.08.19 relays it. The unsupported
// link is a real failure of the real yt-dlp.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ORIGIN, withOrvane, saveScreenshot, waitFor } from './harness.mjs';
import { startFixtureServer, startFixtureSite } from './fixtures.mjs';
import { assertCleanLayout } from './layout.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const currentYtdlp = process.env.ORVANE_CURRENT_YTDLP ||
  path.join(repo, 'tests', 'fixtures', 'tools', 'yt-dlp-2026.08.19');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-signin-'));
let site;
let gated;
before(async () => {
  site = await startFixtureSite();
  // The site that answers with HTTP statuses (tests/fixtures/gated_site.py).
  gated = await startFixtureServer('gated_site.py', [process.env.ORVANE_FIXTURE_DIR], 'the gated site');
});
after(() => {
  if (site) site.stop();
  if (gated) gated.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// A PATH whose yt-dlp is the current release, run from its source.
function currentYtdlpPath() {
  const bin = fs.mkdtempSync(path.join(scratch, 'current-'));
  fs.writeFileSync(path.join(bin, 'yt-dlp'), `#!/bin/sh\nexec python3 "${currentYtdlp}" "$@"\n`, { mode: 0o755 });
  return bin + path.delimiter + process.env.PATH;
}

const BOT_LINE = '[youtube] dQw4w9WgXcQ: Sign in to confirm you\u2019re not a bot. Use --cookies-from-browser or ' +
  '--cookies for the authentication. See  https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp' +
  '  for how to manually pass cookies';

// A folder whose yt-dlp fails every download with the bot check.
function botCheckPath() {
  const bin = fs.mkdtempSync(path.join(scratch, 'bin-'));
  fs.writeFileSync(path.join(bin, 'yt-dlp'),
    '#!/bin/sh\ncase "$1" in --version) echo 2026.08.19; exit 0;; esac\n' +
    `printf '%s\\n' 'ERROR: ${BOT_LINE}' >&2\nexit 1\n`, { mode: 0o755 });
  return bin + path.delimiter + process.env.PATH;
}

const FAILED_ROW = '#queue-list > li[data-state="failed"]';

async function errorCard(browser, url) {
  const page = await browser.newPage({ width: 400, height: 900 });
  await page.goto(ORIGIN + '/');
  await page.fill('#url', url);
  await page.click('.submit-btn');
  await waitFor(() => page.evaluate((row) => !!document.querySelector(row + ' details'), FAILED_ROW),
    'the failed row with its details', 60000);
  return page;
}

// What a person sees of the row: the message, whether the original shows,
// and the original's text.
function cardState(page) {
  return page.evaluate((row) => {
    const card = document.querySelector(row);
    const details = card.querySelector('details');
    const original = details.querySelector('pre');
    return {
      message: card.querySelector('.error-text').innerText,
      summary: details.querySelector('summary').innerText,
      originalShown: original.checkVisibility(),
      original: original.textContent,
    };
  }, FAILED_ROW);
}

for (const c of [
  { name: 'bot check (stand-in yt-dlp)', env: () => ({ PATH: botCheckPath() }), url: () => 'https://www.youtube.com/watch?v=dQw4w9WgXcQ',
    message: /Sign-in cookies/, original: (text) => text.startsWith(BOT_LINE) },
  // yt-dlp names the link it cannot handle: one word of some 300 characters.
  { name: 'unsupported link (real yt-dlp)', env: () => ({}), url: () => site.url + '/nomedia.html?' + 'segment_'.repeat(36),
    message: /not one yt-dlp can download/,
    original: (text) => text.includes('Unsupported URL: ' + site.url + '/nomedia.html?' + 'segment_'.repeat(36)) },
  { name: 'rate limit (current yt-dlp, HTTP 429)', current: true, env: () => ({ PATH: currentYtdlpPath() }),
    url: () => gated.url + '/status/429.html', message: /Wait a while, then try again/,
    original: (text) => text.includes('HTTP Error 429: Too Many Requests') },
]) {
  test(`failed row: ${c.name} in plain words, the original behind Details`,
    { skip: c.current && !fs.existsSync(currentYtdlp) && 'no current yt-dlp at ' + currentYtdlp }, async () => {
    await withOrvane({ env: c.env() }, async ({ browser }) => {
      const page = await errorCard(browser, c.url());
      const closed = await cardState(page);
      assert.match(closed.message, c.message);
      assert.equal(closed.summary, 'Details');
      assert.equal(closed.originalShown, false, 'the original line shows before Details is opened');
      await page.click(FAILED_ROW + ' summary');
      const open = await cardState(page);
      assert.equal(open.originalShown, true);
      assert.ok(c.original(open.original), open.original);
      // Open, the original wraps inside the row, long words too.
      await assertCleanLayout(page, '#queue-panel', `${c.name}, details open`);
      await saveScreenshot(page, `card-details-${c.name.split(' ')[0]}`);
      assert.deepEqual(page.pageErrors, []);
    });
  });
}

async function storedSetting() {
  return (await (await fetch(ORIGIN + '/cookies-setting')).json()).cookies_from;
}

test('the sign-in cookies setting is stored at once and shown again after a reload', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    await waitFor(async () => (await page.inputValue('#cookies-from')) === 'none', 'the setting to be read');
    assert.deepEqual(await page.$$eval('#cookies-from option', (options) => options.map((o) => o.textContent)),
      ['None', 'Firefox', 'Chrome', 'Edge', 'Brave', 'A cookies.txt file']);
    assert.equal(await page.isVisible('#cookies-file-row'), false);
    assert.equal(await page.isVisible('#cookies-note'), false, 'the Windows note shows on Linux');

    await page.selectOption('#cookies-from', 'firefox');
    await waitFor(async () => (await storedSetting()) === 'firefox', 'firefox to be stored');

    // A file is stored once it has a path.
    await page.selectOption('#cookies-from', 'file');
    assert.equal(await page.isVisible('#cookies-file-row'), true);
    assert.equal(await storedSetting(), 'firefox');
    const jar = path.join(server.dir, 'my cookies.txt');
    fs.writeFileSync(jar, '# Netscape HTTP Cookie File\n');  // a file that is not there is refused
    await page.fill('#cookies-file', jar);
    await page.press('#cookies-file', 'Enter');
    await waitFor(async () => (await storedSetting()) === 'file:' + jar, 'the file to be stored');
    assert.equal(JSON.parse(fs.readFileSync(path.join(server.dir, 'config.json'), 'utf8')).cookies_from, 'file:' + jar);
    // The choice is the server's, not a field of the download.
    assert.equal(await page.evaluate(() => new FormData(document.getElementById('download-form')).has('cookies_from')),
      false);

    await page.reload();
    await waitFor(async () => (await page.inputValue('#cookies-from')) === 'file', 'the file choice after a reload');
    assert.equal(await page.inputValue('#cookies-file'), jar);
    await saveScreenshot(page, 'cookies-setting-file');
    assert.deepEqual(page.pageErrors, []);
  });
});

test('where Chromium cookies cannot be read the page says so and what to choose', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    // Linux reads them: the Windows answer is played by a stand-in route.
    await page.route(ORIGIN + '/cookies-setting', (route) => route.fulfill({
      contentType: 'application/json', body: '{"cookies_from": "none", "chromium_readable": false}',
    }));
    // The native file chooser cannot open here: its answer is a stand-in too.
    await page.route(ORIGIN + '/select-cookies-file', (route) => route.fulfill({
      contentType: 'application/json', body: JSON.stringify({ path: 'C:\\Users\\u\\cookies.txt' }),
    }));
    const stored = [];
    page.on('request', (request) => {
      if (request.method() === 'POST' && request.url().endsWith('/cookies-setting')) stored.push(request.postData());
    });
    await page.goto(ORIGIN + '/');
    await waitFor(() => page.isVisible('#cookies-note'), 'the note');
    const note = await page.innerText('#cookies-note');
    for (const words of ['Chrome', 'Edge', 'app-bound encryption', '10927', 'Firefox', 'cookies.txt']) {
      assert.ok(note.includes(words), note);
    }
    await page.selectOption('#cookies-from', 'file');
    await page.click('#cookies-file-browse');
    await waitFor(async () => (await page.inputValue('#cookies-file')) === 'C:\\Users\\u\\cookies.txt', 'the chosen file');
    await waitFor(() => stored.some((body) => body.includes('file:C:\\Users\\u\\cookies.txt')), 'the chosen file to be stored');
    await saveScreenshot(page, 'cookies-setting-windows-note');
  });
});
