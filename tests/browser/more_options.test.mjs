// "More options" in the page against the real orvane: closed by default and
// remembered, the values it lists while closed, keyboard use and labels, the
// fields a queued link carries, and the tools settings through /settings.
// The queue's answer is a stand-in (page.route) where a real download would
// only add time; the preview's subtitle list is one too, since no local link
// gives the preview one yet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ORIGIN, withOrvane, saveScreenshot, waitFor } from './harness.mjs';
import { assertCleanLayout } from './layout.mjs';
import { standInQueue } from './queue_standin.mjs';

const SUMMARY = '#more-options-panel > summary';

const summaryText = (page) => page.textContent('.mo-summary-values');
const isOpen = (page) => page.evaluate(() => document.getElementById('more-options-panel').open);
// The disclosure open, whichever way it was remembered.
async function openPanel(page) {
  if (!(await isOpen(page))) await page.click(SUMMARY);
}

// Queued links as the page sends them; each gets a stand-in's answer.
async function captureQueue(page) {
  const sent = [];
  await page.route(ORIGIN + '/queue', (route) => {
    if (route.request().method() !== 'POST') return route.fallback();
    sent.push(Object.fromEntries(new URLSearchParams(route.request().postData())));
    return route.fulfill({ status: 200, contentType: 'application/json', body: '{"id":"x","position":0}' });
  });
  return sent;
}

test('closed by default, remembered, with every choice\'s value listed while closed', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage({ width: 400, height: 900 });
    await page.goto(ORIGIN + '/');
    assert.equal(await isOpen(page), false);
    assert.equal(await page.isVisible('.mo-body'), false);
    await waitFor(async () => (await summaryText(page)).includes('yt-dlp: Stable'), 'the tools settings read');
    assert.equal(await summaryText(page),
      'Audio: MP3 \u00b7 192 kbit/s \u00b7 Subtitles: None \u00b7 SponsorBlock: Off \u00b7 Chapters: One file \u00b7 ' +
      'Part: Whole video \u00b7 File name: Title \u00b7 yt-dlp: Stable \u00b7 Proxy: System \u00b7 Be gentle: On');
    await assertCleanLayout(page, '#main-panel', 'the form with More options closed');

    await page.click(SUMMARY);
    assert.equal(await isOpen(page), true);
    assert.equal(await page.isVisible('.mo-summary-values'), false);
    await assertCleanLayout(page, '#main-panel', 'the form with More options open');
    await saveScreenshot(page, 'more-options-open-narrow');
    // The toggle event comes a moment after the click.
    const stored = (value) => waitFor(() => page.evaluate((v) => localStorage.getItem('more_options.open') === v, value),
      'the disclosure remembered as ' + value);
    await stored('yes');
    await page.reload();
    assert.equal(await isOpen(page), true, 'open again after a reload');
    await page.click(SUMMARY);
    await stored('no');
    await page.reload();
    assert.equal(await isOpen(page), false, 'closed again after a reload');
  });
});

test('every choice has a label and a hint, and the keyboard reaches and changes them', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    // Tab from the link field reaches the disclosure; Enter opens it.
    await page.focus('#save_path');
    for (let i = 0; i < 12 && !(await page.evaluate(() => document.activeElement.matches('#more-options-panel > summary'))); i++) {
      await page.keyboard.press('Tab');
    }
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'SUMMARY');
    await page.keyboard.press('Enter');
    assert.equal(await isOpen(page), true);

    const unlabelled = await page.evaluate(() => [...document.querySelectorAll('#more-options-panel input, #more-options-panel select')]
      .filter((control) => !control.closest('[hidden]'))
      .filter((control) => control.labels.length === 0 || !control.labels[0].textContent.trim())
      .map((control) => control.outerHTML));
    assert.deepEqual(unlabelled, []);
    const groups = await page.evaluate(() => [...document.querySelectorAll('#more-options-panel fieldset')].map((set) => ({
      legend: set.querySelector('legend').textContent,
      hint: (document.getElementById(set.getAttribute('aria-describedby')) || {}).textContent || '',
    })));
    assert.deepEqual(groups.map((g) => g.legend), ['Audio', 'Subtitles', 'SponsorBlock', 'Chapters', 'Part of the video',
      'File name', 'yt-dlp channel', 'Proxy', 'Playlists']);
    for (const { legend, hint } of groups) assert.ok(hint.length > 30, legend + ' has a hint in plain words');

    // The SponsorBlock choice by keyboard alone: its categories and the
    // note that removing cuts the file appear.
    assert.equal(await page.isVisible('text=Interaction reminder'), false, 'no categories while it is off');
    await page.focus('#more-options-panel .mo-body > fieldset:nth-of-type(3) select');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.inputValue('#more-options-panel .mo-body > fieldset:nth-of-type(3) select'), 'remove');
    assert.equal(await page.isVisible('text=Removing cuts these parts out of the saved file'), true);
    assert.equal(await page.isVisible('text=Interaction reminder'), true);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');  // the first category: Sponsor, ticked by default
    await page.click(SUMMARY);
    assert.match(await summaryText(page), /SponsorBlock: Remove 2 kinds/);
  });
});

test('queued links carry the choices away from their defaults, and only those', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    const sent = await captureQueue(page);
    // The preview's answer as it comes with subtitle tracks.
    await page.route(ORIGIN + '/fetch-preview', (route) => route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ success: true, title: 'Night Drive', uploader: 'Band', duration: 200,
        subtitles: [{ lang: 'de', name: 'German', auto: false }, { lang: 'en', name: 'English', auto: false },
          { lang: 'fr', name: 'French', auto: true }] }),
    }));
    await page.goto(ORIGIN + '/?url=' + encodeURIComponent('https://www.youtube.com/watch?v=abc'));
    await page.click('#fmt-mp4');

    // All at their defaults: exactly the fields the form always sent.
    await page.click('.submit-btn');
    await waitFor(() => sent.length === 1, 'the first link queued');
    assert.deepEqual(Object.keys(sent[0]).sort(), ['embed_art', 'format', 'quality', 'save_path', 'url']);

    // The link again, previewed again (a link sent to /?url= on request).
    await page.goto(ORIGIN + '/?url=' + encodeURIComponent('https://www.youtube.com/watch?v=abc'));
    await page.click('text=Show preview');
    await openPanel(page);
    await waitFor(() => page.isVisible('#mo-subtitle-languages input'), 'the preview\'s subtitle tracks');
    // The browser's language first, automatic tracks after the uploader's.
    assert.deepEqual(await page.$$eval('#mo-subtitle-languages label', (labels) => labels.map((l) => l.textContent)),
      ['English', 'German', 'French (automatic)']);
    await page.check('#mo-subtitle-languages input[value="en"]');
    await page.selectOption('#more-options-panel .mo-body > fieldset:nth-of-type(3) select', 'mark');
    await page.getByLabel('One file per chapter').check();
    await page.fill('#more-options-panel .mo-times input >> nth=0', '1:30');
    await page.fill('#more-options-panel .mo-times input >> nth=1', '2:45');
    await page.getByLabel('Exact cuts (re-encodes, slower)').check();
    await page.selectOption('#more-options-panel .mo-body > fieldset:nth-of-type(6) select', 'custom');
    await page.fill('#more-options-panel .mo-body > fieldset:nth-of-type(6) input[type="text"]', '{uploader} - {title} [{id}]');
    assert.equal(await page.textContent('.mo-example'), 'Example: Band - Night Drive [dQw4w9WgXcQ].mp4');
    await page.click(SUMMARY);
    assert.match(await summaryText(page), /Subtitles: English \u00b7 Embedded/);
    assert.match(await summaryText(page), /Part: 1:30 \u2013 2:45 \u00b7 exact/);

    await page.click('.submit-btn');
    await waitFor(() => sent.length === 2, 'the second link queued');
    const { url, save_path: _, embed_art: __, ...choices } = sent[1];
    assert.equal(url, 'https://www.youtube.com/watch?v=abc');
    assert.deepEqual(choices, {
      format: 'mp4', quality: sent[0].quality, subtitles: 'en', subtitle_mode: 'embed', sponsorblock: 'mark',
      sponsorblock_categories: 'sponsor,selfpromo,interaction', split_chapters: 'yes', section_start: '1:30',
      section_end: '2:45', exact_cuts: 'yes', name_template: '{uploader} - {title} [{id}]',
    });

    // MP3: the original audio replaces it; subtitles go beside the file.
    await page.goto(ORIGIN + '/?url=' + encodeURIComponent('https://www.youtube.com/watch?v=abc'));
    await page.click('text=Show preview');
    await openPanel(page);
    await page.getByLabel('English').check();
    await page.click('#fmt-mp3');
    await page.getByLabel('Audio (original)').check();
    await page.click('.submit-btn');
    await waitFor(() => sent.length === 3, 'the third link queued');
    assert.equal(sent[2].format, 'audio');
    assert.equal(sent[2].subtitle_mode, 'sidecar');
    assert.equal(sent[2].mp3_bitrate, undefined);
    // Lyrics are for audio only; back on MP4 the same choice embeds.
    await page.goto(ORIGIN + '/?url=' + encodeURIComponent('https://www.youtube.com/watch?v=abc'));
    await page.click('text=Show preview');
    await openPanel(page);
    await page.getByLabel('English').check();
    await page.getByLabel('Lyrics beside the audio (.lrc)').check();
    assert.match(await summaryText(page), /Subtitles: English \u00b7 Lyrics \(\.lrc\)/);
    await page.click('.submit-btn');
    await waitFor(() => sent.length === 4, 'the fourth link queued');
    assert.equal(sent[3].subtitle_mode, 'lrc');
    await page.click('#fmt-mp4');
    assert.equal(await page.isDisabled('#more-options-panel input[value="lrc"]'), true);
    assert.match(await summaryText(page), /Subtitles: English \u00b7 Embedded/);
  });
});

test('choices that are not valid are refused in the page and nothing is queued', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    const sent = await captureQueue(page);
    await page.goto(ORIGIN + '/');
    await page.click(SUMMARY);
    await page.fill('#url', 'https://www.youtube.com/watch?v=abc');
    const start = '#more-options-panel .mo-times input >> nth=0';
    const end = '#more-options-panel .mo-times input >> nth=1';
    const name = '#more-options-panel .mo-body > fieldset:nth-of-type(6)';
    const cases = [
      [async () => { await page.fill(start, '2:00'); await page.fill(end, '1:00'); }, 'The end must come after the start.'],
      [async () => { await page.fill(end, '1:75'); }, 'The end "1:75" is not a time'],
      [async () => { await page.fill(start, 'soon'); await page.fill(end, ''); }, 'The start "soon" is not a time'],
      [async () => {
        await page.fill(start, '');
        await page.selectOption(name + ' select', 'custom');
        await page.fill(name + ' input[type="text"]', '%(title)s');
      }, 'yt-dlp\u2019s own %(\u2026) form is not taken'],
      [async () => { await page.fill(name + ' input[type="text"]', '../{title}'); }, 'cannot hold / or \\'],
      [async () => { await page.fill(name + ' input[type="text"]', '{title} {views}'); }, '{views} is not one of the fields'],
    ];
    for (const [make, words] of cases) {
      await make();
      await page.click('.submit-btn');
      await waitFor(async () => (await page.textContent('#form-error')).includes(words), words);
      assert.equal(await page.isVisible('.mo-error:not([hidden])'), true, 'shown beside the choice too: ' + words);
    }
    assert.deepEqual(sent, []);
  });
});

test('the tools settings are stored through /settings; a proxy password is never shown back', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    await page.click(SUMMARY);
    const proxy = '#more-options-panel .mo-tools > fieldset:nth-of-type(2)';

    const saved = page.waitForResponse((r) => r.url() === ORIGIN + '/settings' && r.request().method() === 'POST');
    await page.selectOption(proxy + ' select', 'none');
    assert.equal((await saved).request().postData(), 'proxy=none');

    await page.selectOption(proxy + ' select', 'address');
    await page.fill(proxy + ' input[type="text"]', 'ftp://127.0.0.1:21');
    await page.press(proxy + ' input[type="text"]', 'Enter');
    await waitFor(async () => (await page.textContent('.mo-status')).includes('begins with http://'), 'the refusal');

    await page.fill(proxy + ' input[type="text"]', 'http://me:hunter22@127.0.0.1:3128');
    await page.click('text=Use this proxy');
    await waitFor(async () => (await page.textContent('.mo-status')) === 'Saved.', 'the address saved');
    assert.equal(await page.inputValue(proxy + ' input[type="text"]'), 'http://me:***@127.0.0.1:3128');
    await page.getByLabel(/^Be gentle/).uncheck();
    await waitFor(async () => (await page.textContent('.mo-status')) === 'Saved.', 'gentle saved');

    await page.reload();
    await page.click(SUMMARY);
    await page.click(SUMMARY);
    await waitFor(async () => (await summaryText(page)).includes('Be gentle: Off'), 'the settings read back');
    assert.match(await summaryText(page), /Proxy: http:\/\/me:\*\*\*@127\.0\.0\.1:3128/);
    const html = await page.content();
    assert.equal(html.includes('hunter22'), false);
    const stored = JSON.parse(await (await fetch(ORIGIN + '/settings')).text());
    assert.deepEqual(stored, { ytdlp_channel: 'stable', proxy: 'http://me:***@127.0.0.1:3128', gentle: 'no', notify: 'yes' });
    assert.equal(fs.readFileSync(path.join(server.dir, 'config.json'), 'utf8'),
      '{"proxy": "http://me@127.0.0.1:3128", "gentle": "no"}');
  });
});

test('a failure that a newer yt-dlp fixes offers the nightly build, on stable only', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const page = await browser.newPage();
    // The failed item as the queue gives it (a stand-in: no local link
    // makes YouTube's 403).
    await standInQueue(page, [{
      id: 'a1', url: 'https://www.youtube.com/watch?v=abc', title: 'Clip', format: 'mp4', quality: '720',
      embed_art: true, save_path: '/tmp', state: 'failed', error: 'YouTube refused the download (HTTP 403).',
      details: 'ERROR: unable to download video data: HTTP Error 403: Forbidden', action: 'update-ytdlp',
    }]);
    const buttons = () => page.$$eval('#queue-list li[data-state="failed"] .item-actions button',
      (all) => all.map((b) => b.textContent));
    await page.goto(ORIGIN + '/');
    await waitFor(async () => (await buttons()).length > 0, 'the failed row');
    assert.deepEqual(await buttons(), ['Update yt-dlp', 'Try the nightly build', 'Try again', 'Remove']);

    const saved = page.waitForResponse((r) => r.url() === ORIGIN + '/settings' && r.request().method() === 'POST');
    await page.click('text=Try the nightly build');
    const answer = await saved;
    assert.equal(answer.request().postData(), 'ytdlp_channel=nightly');
    assert.equal((await answer.json()).ytdlp_update, 'started');
    assert.equal(fs.readFileSync(path.join(server.dir, 'config.json'), 'utf8'), '{"ytdlp_channel": "nightly"}');

    // On nightly only the update is offered.
    await page.reload();
    await waitFor(async () => (await page.textContent('.mo-summary-values')).includes('yt-dlp: Nightly'), 'nightly read');
    await page.evaluate(() => loadQueue());
    await waitFor(async () => (await buttons())[1] === 'Try again', 'the row drawn again');
    assert.deepEqual(await buttons(), ['Update yt-dlp', 'Try again', 'Remove']);
  });
});

test('a saved item whose subtitles failed says so, and "Retry subtitles" asks for them again', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    // The item as the queue gives it after a 429 on the subtitle step (a
    // stand-in list: the real case is in the end-to-end choices tests).
    await standInQueue(page, [{
      id: 's1', url: 'https://www.youtube.com/watch?v=abc', title: 'Talk', format: 'mp4', quality: '720',
      embed_art: true, save_path: '/tmp', state: 'done', file: '/tmp/Talk.mp4', size: 1000,
      subtitles: 'en', subtitle_mode: 'sidecar', subtitles_failed: true, subtitles_retrying: false,
      subtitles_error: 'YouTube is limiting requests (HTTP 429). Wait a while, then try again.',
    }]);
    const retried = [];
    await page.route(ORIGIN + '/queue/retry-subtitles', (route) => {
      retried.push(route.request().postData());
      return route.fulfill({ status: 200, contentType: 'application/json', body: '{"retried": true}' });
    });
    await page.goto(ORIGIN + '/');
    const row = '#queue-list li[data-state="done"]';
    await page.waitForSelector(row + ' .item-state');
    assert.equal(await page.textContent(row + ' .item-state'), 'Saved, subtitles failed');
    assert.equal(await page.textContent(row + ' p.error-text'), 'YouTube is limiting requests (HTTP 429). Wait a while, then try again.');
    assert.equal(await page.getAttribute(row + ' button[data-role="retry-subtitles"]', 'aria-label'),
      'Retry subtitles Talk');
    await page.click(row + ' button[data-role="retry-subtitles"]');
    await waitFor(async () => retried.length === 1, 'the retry asked for');
    assert.equal(retried[0], 'id=s1');
    assert.deepEqual(page.pageErrors, []);
  });
});
