// The tool notice in the page: absent when the tools are fine (and the page
// then exactly as without it), shown for an old or missing yt-dlp, and an
// update driven from its button against the local release host, with its
// progress and its result.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { ORIGIN, withOrvane, saveScreenshot, waitFor } from './harness.mjs';
import { startFixtureServer } from './fixtures.mjs';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-notice-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

function daysAgo(days) {
  const day = new Date(Date.now() - days * 86400000);
  return day.toISOString().slice(0, 10).replaceAll('-', '.');
}
const CURRENT = daysAgo(3);
const OLD = daysAgo(200);

// A data folder whose tools folder holds a stand-in yt-dlp of `version`
// (none when null); returned as the XDG_DATA_HOME for orvane.
function dataHome(version) {
  const home = fs.mkdtempSync(path.join(scratch, 'data-'));
  const tools = path.join(home, 'orvane', 'tools');
  fs.mkdirSync(tools, { recursive: true });
  if (version) {
    fs.writeFileSync(path.join(tools, 'yt-dlp'), `#!/bin/sh\necho ${version}\n`, { mode: 0o755 });
  }
  return home;
}

// A PATH with the given programs only, plus a do-nothing browser opener.
function onlyOnPath(programs) {
  const bin = fs.mkdtempSync(path.join(scratch, 'bin-'));
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  for (const name of programs) fs.symlinkSync(path.join('/usr/bin', name), path.join(bin, name));
  return bin;
}
const FINE_PATH = ['ffmpeg', 'ffprobe', 'node', 'python3'];

// The release host from tests/fixtures, serving a current stand-in slowly.
async function startReleaseHost() {
  const server = await startFixtureServer('release_server.py', ['--version', CURRENT,
    '--record', path.join(scratch, 'calls.jsonl'), '--mode', 'slow', '--size', String(2 << 20)],
  'the release host', { stdin: 'pipe' });
  return { host: server.url, stop: server.stop };
}

async function openPage(browser, { blockTools = false, userAgent } = {}) {
  const page = await browser.newPage({ userAgent });
  if (blockTools) await page.route(ORIGIN + '/tools', (route) => route.abort());
  const answered = blockTools ? null : page.waitForResponse(ORIGIN + '/tools');
  await page.goto(ORIGIN + '/');
  await page.waitForLoadState('load');
  if (answered) await answered;
  await page.waitForTimeout(100);  // the notice is drawn right after the answer
  return page;
}

// Where the page's own elements are, and the markup they carry.
function layout(page) {
  return page.evaluate(() => {
    const ids = ['main-panel', 'progress-panel', 'theme-btn', 'url', 'save_path'];
    const boxes = {};
    for (const id of ids) {
      const r = document.getElementById(id).getBoundingClientRect();
      boxes[id] = [r.x, r.y, r.width, r.height];
    }
    for (const selector of ['.top-action-bar', '.header-container']) {
      const r = document.querySelector(selector).getBoundingClientRect();
      boxes[selector] = [r.x, r.y, r.width, r.height];
    }
    const notice = document.getElementById('tool-notice');
    return {
      boxes,
      markup: [...document.body.children].filter((e) => e.id !== 'tool-notice')
        .map((e) => e.outerHTML).join('\n'),
      scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
      notice: notice && {
        text: notice.textContent,
        buttons: [...notice.querySelectorAll('button:not(.tool-notice-dismiss)')].map((b) => b.textContent),
        dismissable: notice.querySelector('.tool-notice-dismiss') !== null,
        className: notice.className,
        position: getComputedStyle(notice).position,
        bottom: notice.getBoundingClientRect().bottom,
        viewport: window.innerHeight,
        cards: notice.querySelectorAll('.card-container').length,
      },
    };
  });
}

test('no notice when the tools are fine; the page is as without the check', async () => {
  const env = { XDG_DATA_HOME: dataHome(CURRENT), PATH: onlyOnPath(FINE_PATH) };
  await withOrvane({ env }, async ({ browser }) => {
    const checked = await layout(await openPage(browser));
    const unchecked = await layout(await openPage(browser, { blockTools: true }));
    assert.equal(checked.notice, null);
    assert.deepEqual(checked, unchecked);
  });
});

test('an old yt-dlp: one notice at the bottom that moves nothing, and an update from it', async () => {
  const release = await startReleaseHost();
  try {
    const env = {
      XDG_DATA_HOME: dataHome(OLD), PATH: onlyOnPath(FINE_PATH),
      ORVANE_TEST_RELEASE_HOST: release.host,
    };
    await withOrvane({ env }, async ({ browser }) => {
      const page = await openPage(browser);
      const shown = await layout(page);
      const plain = await layout(await openPage(browser, { blockTools: true }));
      assert.ok(shown.notice, 'no notice for a yt-dlp 200 days old');
      assert.match(shown.notice.text, /200 days old/);
      assert.deepEqual(shown.notice.buttons, ['Update yt-dlp']);
      assert.equal(shown.notice.dismissable, true);
      assert.equal(shown.notice.position, 'fixed');
      assert.equal(shown.notice.bottom, shown.notice.viewport);
      assert.equal(shown.notice.className, '');
      assert.equal(shown.notice.cards, 0);
      // The specified elements neither move nor change.
      assert.deepEqual(shown.boxes, plain.boxes);
      assert.equal(shown.markup, plain.markup);
      await saveScreenshot(page, 'notice-old-ytdlp');

      // Progress shows while the stand-in arrives, then the result.
      await page.evaluate(() => {
        window.__noticeTexts = [];
        new MutationObserver(() => {
          const notice = document.getElementById('tool-notice');
          if (notice) window.__noticeTexts.push(notice.textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.click('#tool-notice button');
      await waitFor(async () => /is now in place/.test(
        await page.evaluate(() => document.getElementById('tool-notice').textContent)),
      'the update to finish', 60000);
      const texts = await page.evaluate(() => window.__noticeTexts);
      const percents = texts.map((t) => /Updating yt-dlp\.\.\. (\d+)%/.exec(t))
        .filter(Boolean).map((m) => Number(m[1]));
      assert.ok(percents.some((p) => p > 0 && p < 100), 'no progress between 0 and 100: ' + texts);
      assert.deepEqual(percents, [...percents].sort((a, b) => a - b));
      assert.match(texts.at(-1), new RegExp(CURRENT.replaceAll('.', '\\.')));
      await saveScreenshot(page, 'notice-updated');

      // The result goes with its button; a fresh page shows no notice now.
      await page.click('#tool-notice button');
      assert.equal(await page.$('#tool-notice'), null);
      assert.equal((await layout(await openPage(browser))).notice, null);
    });
  } finally {
    release.stop();
  }
});

test('a missing yt-dlp offers to get what Orvane needs', async () => {
  const env = { XDG_DATA_HOME: dataHome(null), PATH: onlyOnPath(FINE_PATH) };
  await withOrvane({ env }, async ({ browser }) => {
    const { notice } = await layout(await openPage(browser));
    assert.ok(notice);
    assert.match(notice.text, /yt-dlp.*was not found/);
    assert.deepEqual(notice.buttons, ['Get what Orvane needs']);
  });
});

// At 400 px with MP4 chosen the form's button is near the window's foot:
// the page keeps room below its own content for the notice, so scrolled to
// the end nothing of it lies under the bar; dismissed, it stays away for
// the tab's session.
test('the notice covers nothing at the foot, and Dismiss puts it away for the session', async () => {
  const env = { XDG_DATA_HOME: dataHome(null), PATH: onlyOnPath(FINE_PATH) };
  await withOrvane({ env }, async ({ browser }) => {
    const page = await browser.newPage({ width: 400, height: 700 });
    const answered = page.waitForResponse(ORIGIN + '/tools');
    await page.goto(ORIGIN + '/');
    await answered;
    await page.check('#fmt-mp4');
    await page.waitForSelector('#tool-notice');
    const atEnd = () => page.evaluate(() => {
      window.scrollTo(0, document.documentElement.scrollHeight);
      const notice = document.getElementById('tool-notice');
      const bottom = (selector) => document.querySelector(selector).getBoundingClientRect().bottom;
      return {
        noticeTop: notice ? notice.getBoundingClientRect().top : null,
        submit: bottom('.submit-btn'),
        last: Math.max(...[...document.body.children].filter((e) => e !== notice && e.tagName !== 'SCRIPT')
          .map((e) => e.getBoundingClientRect().bottom)),
        padding: [getComputedStyle(document.body).paddingTop, getComputedStyle(document.body).paddingBottom],
      };
    });
    const shown = await atEnd();
    assert.ok(shown.submit <= shown.noticeTop, JSON.stringify(shown));
    assert.ok(shown.last <= shown.noticeTop, JSON.stringify(shown));
    // The notice wraps onto more lines in a narrower window: the room follows.
    await page.setViewportSize({ width: 320, height: 700 });
    await waitFor(async () => { const s = await atEnd(); return s.last <= s.noticeTop; }, 'room for the taller notice', 5000);
    await saveScreenshot(page, 'notice-foot-400');

    await page.click('#tool-notice .tool-notice-dismiss');
    const dismissed = await atEnd();
    assert.equal(dismissed.noticeTop, null);
    assert.equal(dismissed.padding[1], dismissed.padding[0], 'the room goes with the notice');
    await page.reload();
    await page.waitForLoadState('load');
    await page.waitForTimeout(300);
    assert.equal(await page.$('#tool-notice'), null, 'still away after a reload');

    // Another session (a new browser context) shows it again.
    const fresh = await openPage(browser);
    assert.equal((await layout(fresh)).notice.dismissable, true);
  });
});

test('a missing FFmpeg: the package named here, "Get FFmpeg" offered on Windows', async () => {
  const env = { XDG_DATA_HOME: dataHome(CURRENT), PATH: onlyOnPath(['node', 'python3']) };
  await withOrvane({ env }, async ({ browser }) => {
    const here = (await layout(await openPage(browser))).notice;
    assert.match(here.text, /"ffmpeg" package/);
    assert.deepEqual(here.buttons, []);

    const page = await openPage(browser, { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' });
    const windows = (await layout(page)).notice;
    assert.match(windows.text, /FFmpeg.*was not found/);
    assert.deepEqual(windows.buttons, ['Get FFmpeg']);
    // The button asks this Orvane, which fetches no FFmpeg on Linux: its
    // refusal is what the notice then says.
    const asked = page.waitForRequest((r) => r.url() === ORIGIN + '/tools/get-ffmpeg' && r.method() === 'POST');
    await page.click('#tool-notice button');
    await asked;
    await waitFor(async () => /distribution/.test(
      await page.evaluate(() => document.getElementById('tool-notice').textContent)),
    'the refusal to show', 10000);
    assert.deepEqual((await layout(page)).notice.buttons, ['OK']);
  });
});

// A data folder for a new yt-dlp that judges runtimes: the stand-in prints
// its version, and for the verbose call the header line given (what the
// real one says is shown in tests/e2e/test_js_runtime.py).
function judgingDataHome(headerLine) {
  const home = dataHome(null);
  fs.writeFileSync(path.join(home, 'orvane', 'tools', 'yt-dlp'),
    `#!/bin/sh\nif [ "$1" = --version ]; then echo ${CURRENT}; exit 0; fi\n` +
    `echo '${headerLine}' >&2\nexit 2\n`, { mode: 0o755 });
  return home;
}

// Deno's release host (tests/fixtures/deno_release.py) serving a zip of a
// stand-in deno that answers --version.
async function startDenoHost() {
  const program = path.join(scratch, 'standin-deno');
  fs.writeFileSync(program, '#!/bin/sh\necho "deno 2.9.6 (stand-in)"\n', { mode: 0o755 });
  const server = await startFixtureServer('deno_release.py', ['--program', program], 'the release host',
    { stdin: 'pipe' });
  return { host: server.url, stop: server.stop };
}

test('a JavaScript runtime too old or missing: the notice says which, and "Get Deno" fetches it', async () => {
  const release = await startDenoHost();
  try {
    const cases = [
      { name: 'too old', path: [...FINE_PATH], header: '[debug] JS runtimes: node-20.20.2 (unsupported)',
        text: /^Your JavaScript runtime \(Node\.js 20\.20\.2\) is too old for this yt-dlp, so YouTube downloads may fail\. Get Deno/ },
      { name: 'missing', path: ['ffmpeg', 'ffprobe', 'python3'], header: '[debug] JS runtimes: none',
        text: /^yt-dlp needs a JavaScript runtime for YouTube, and none was found, so YouTube downloads may fail\. Get Deno/ },
    ];
    for (const c of cases) {
      const env = {
        XDG_DATA_HOME: judgingDataHome(c.header), PATH: onlyOnPath(c.path),
        ORVANE_TEST_RELEASE_HOST: release.host,
      };
      await withOrvane({ env }, async ({ browser }) => {
        const page = await openPage(browser);
        const { notice } = await layout(page);
        assert.ok(notice, c.name);
        assert.match(notice.text, c.text, c.name);
        assert.deepEqual(notice.buttons, ['Get Deno'], c.name);
        if (c.name !== 'too old') return;
        await saveScreenshot(page, 'notice-old-runtime');
        await page.click('#tool-notice button');
        await waitFor(async () => /Deno is now in place/.test(
          await page.evaluate(() => document.getElementById('tool-notice').textContent)),
        'Get Deno to finish', 60000);
        assert.deepEqual((await layout(page)).notice.buttons, ['OK']);
        assert.match(fs.readFileSync(path.join(env.XDG_DATA_HOME, 'orvane', 'tools', 'deno'), 'utf8'), /stand-in/);
      });
    }
  } finally {
    release.stop();
  }
});

// One host for both release stand-ins, as the real downloads come from one
// site: requests go by path to yt-dlp's or Deno's, redirects rewritten.
async function startCombinedHost(hosts) {
  let origin = '';
  const server = http.createServer((request, response) => {
    const target = Object.entries(hosts).find(([prefix]) => request.url.startsWith(prefix))?.[1];
    if (!target) {
      response.writeHead(404);
      response.end();
      return;
    }
    const upstream = http.request(target + request.url, { method: request.method, headers: request.headers }, (answer) => {
      const headers = { ...answer.headers };
      if (headers.location) headers.location = headers.location.replace(target, origin);
      response.writeHead(answer.statusCode, headers);
      answer.pipe(response);
    });
    upstream.on('error', () => response.destroy());
    request.pipe(upstream);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = 'http://127.0.0.1:' + server.address().port;
  return { host: origin, stop: () => server.close() };
}

test('first run: one button gets yt-dlp, then Deno, one line naming each; the notice goes by itself', async () => {
  const ytdlp = await startReleaseHost();
  const deno = await startDenoHost();
  const combined = await startCombinedHost({ '/yt-dlp/': ytdlp.host, '/denoland/': deno.host });
  try {
    const env = {
      XDG_DATA_HOME: dataHome(null), PATH: onlyOnPath(['ffmpeg', 'ffprobe', 'python3']),
      ORVANE_TEST_RELEASE_HOST: combined.host,
    };
    await withOrvane({ env }, async ({ browser }) => {
      const page = await openPage(browser);
      assert.deepEqual((await layout(page)).notice.buttons, ['Get what Orvane needs']);
      await page.evaluate(() => {
        window.__noticeTexts = [];
        new MutationObserver(() => {
          const notice = document.getElementById('tool-notice');
          const text = notice ? notice.textContent.replace(/\d+%$/, '') : null;
          if (window.__noticeTexts.at(-1) !== text) window.__noticeTexts.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.click('#tool-notice button');
      await waitFor(() => page.evaluate(() => document.getElementById('tool-notice') === null),
        'the notice to go by itself', 90000);
      const texts = await page.evaluate(() => window.__noticeTexts);
      assert.deepEqual(texts.filter((t) => t && t.startsWith('Getting')),
        ['Getting yt-dlp... ', 'Getting Deno (2 of 2)... '], JSON.stringify(texts));
      assert.equal(texts.at(-1), null);
      assert.match(fs.readFileSync(path.join(env.XDG_DATA_HOME, 'orvane', 'tools', 'deno'), 'utf8'), /stand-in/);
      assert.ok(fs.existsSync(path.join(env.XDG_DATA_HOME, 'orvane', 'tools', 'yt-dlp')));
      // No reload: the page asked /tools itself, and a fresh page agrees.
      assert.equal((await layout(await openPage(browser))).notice, null);
    });
  } finally {
    combined.stop();
    ytdlp.stop();
    deno.stop();
  }
});

test('first run: a tool that cannot be fetched is named in plain words, with a retry and Dismiss', async () => {
  const env = { XDG_DATA_HOME: dataHome(CURRENT), PATH: onlyOnPath(['python3']) };
  await withOrvane({ env }, async ({ browser }) => {
    const page = await openPage(browser, { userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' });
    assert.deepEqual((await layout(page)).notice.buttons, ['Get what Orvane needs']);
    await page.focus('#tool-notice button');
    await page.keyboard.press('Enter');
    await waitFor(async () => /could not be fetched/.test(await page.textContent('#tool-notice')), 'the failure', 10000);
    const { notice } = await layout(page);
    assert.match(notice.text, /^FFmpeg could not be fetched: Orvane does not fetch FFmpeg here/);
    assert.deepEqual(notice.buttons, ['Try again']);
    assert.equal(notice.dismissable, true);
    // The focus stays in the notice, on its new button.
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Try again');
    await page.click('#tool-notice .tool-notice-dismiss');
    assert.equal(await page.$('#tool-notice'), null);
  });
});
