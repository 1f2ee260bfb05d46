// The queue and the history through the page, against the real server, the
// real yt-dlp and FFmpeg fetching media from the local fixture site: three
// links queued, one moved up, the middle one cancelled while it runs, the
// history with its search, a missing file and "Download again", and a link
// sent to /?url=.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ORIGIN, withOrvane, saveScreenshot, waitFor } from './harness.mjs';
import { assertCleanLayout } from './layout.mjs';
import { startFixtureSite } from './fixtures.mjs';

let site;
before(async () => { site = await startFixtureSite(); });
after(() => site && site.stop());

// The rows of the queue panel as the user reads them.
function queueRows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#queue-list > li')].map((row) => ({
    title: row.querySelector('.item-title').textContent,
    state: row.querySelector('.item-state').textContent,
    // Each button names its row's item: "Remove <title>".
    buttons: [...row.querySelectorAll('button')].map((b) => {
      const label = b.getAttribute('aria-label');
      return label ? label.replace(' ' + row.querySelector('.item-title').textContent, '') : b.textContent;
    }),
  })));
}

async function serverQueue() {
  return (await (await fetch(ORIGIN + '/queue')).json()).items;
}

async function addLink(page, url) {
  const queued = page.waitForResponse((r) => new URL(r.url()).pathname === '/queue' && r.request().method() === 'POST');
  await page.fill('#url', url);
  await page.click('.submit-btn');
  const reply = await queued;
  assert.equal(reply.status(), 200, await reply.text());
  // The form stays, emptied for the next link.
  await waitFor(async () => await page.inputValue('#url') === '', 'the link field emptied');
  return (await reply.json()).id;
}

test('three links: one moved up, the middle one cancelled while it runs, the rest in order', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'music');
    fs.mkdirSync(folder);
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    await page.fill('#save_path', folder);
    await page.check('#fmt-mp3');
    await page.check('#art-no');

    // The first starts at once, as a single link always did.
    const first = await addLink(page, site.url + '/slow/audio.html');
    await page.waitForSelector('#progress-panel:visible');
    const second = await addLink(page, site.url + '/audio-webp.html');
    const third = await addLink(page, site.url + '/slow/audio-portrait.html');
    await waitFor(async () => (await queueRows(page)).length === 2, 'two links waiting');
    assert.deepEqual((await serverQueue()).map((item) => item.id), [first, second, third]);
    assert.deepEqual((await queueRows(page)).map((row) => [row.state, row.buttons]), [
      ['Next', ['Move up', 'Move down', 'Remove']],
      ['Waiting (2 in line)', ['Move up', 'Move down', 'Remove']],
    ]);
    assert.equal(await page.isDisabled('#queue-list > li:first-child [data-role="up"]'), true);
    assert.equal(await page.isDisabled('#queue-list > li:last-child [data-role="down"]'), true);
    // The lookup at queueing time gives each its title.
    await waitFor(async () => (await queueRows(page)).map((row) => row.title).join() === 'Webp Song,Portrait Song',
      'the titles of the waiting links');

    // The third goes before the second, on the server and on the page.
    await page.click('#queue-list > li:last-child [data-role="up"]');
    await waitFor(async () => (await queueRows(page))[0].title === 'Portrait Song', 'the new order');
    assert.deepEqual((await serverQueue()).map((item) => item.id), [first, third, second]);

    // The moved one runs next; cancelled while it runs, it reads as a
    // cancel, not a failure, and can be started again.
    await waitFor(() => page.evaluate((id) => runningId === id &&
      document.getElementById('step-text').textContent.includes('Downloading'), third),
    'the moved link under way', 60000);
    assert.equal(await page.textContent('#running-title'), 'Portrait Song');
    // Read in the same task as the click: the next link may start (and
    // bring its own Cancel) before another round trip to the page.
    assert.deepEqual(await page.evaluate(() => {
      const button = document.getElementById('cancel-btn');
      button.click();
      return [button.textContent, button.disabled];
    }), ['Cancelling\u2026', true]);
    await waitFor(async () => (await queueRows(page)).some((row) => row.state === 'Download cancelled'),
      'the cancelled row');
    const cancelledRow = page.locator('#queue-list > li', { hasText: 'Portrait Song' });
    assert.deepEqual(await cancelledRow.evaluate((row) => ({
      failed: row.querySelector('.item-state').classList.contains('failed'),
      buttons: [...row.querySelectorAll('button')].map((b) => b.textContent),
    })), { failed: false, buttons: ['Start again', 'Remove'] });

    // The last one runs to its end; every finished row says how it ended.
    await waitFor(async () => (await serverQueue()).every((item) => ['done', 'cancelled'].includes(item.state)),
      'the queue to end', 60000);
    await waitFor(async () => (await queueRows(page)).filter((row) => row.state === 'Saved').length === 2,
      'two saved rows');
    assert.equal(await page.isVisible('#progress-panel'), false);
    const rows = await queueRows(page);
    assert.deepEqual(rows.map((row) => [row.title, row.state]), [
      ['Short Song', 'Saved'], ['Portrait Song', 'Download cancelled'], ['Webp Song', 'Saved'],
    ]);
    assert.deepEqual(rows[2].buttons, ['Open', 'Show in folder', 'Download another', 'Remove']);
    assert.deepEqual(fs.readdirSync(folder).sort(), ['Short Song.mp3', 'Webp Song.mp3']);
    await saveScreenshot(page, 'queue-three-1280');
    await assertCleanLayout(page, '#queue-panel', 'the finished queue');

    // Open and Show in folder name the download by its id and its file;
    // the stand-in opener (harness.mjs) takes the file.
    const webp = page.locator('#queue-list > li', { hasText: 'Webp Song' });
    const opened = page.waitForResponse('**/open-file');
    await webp.locator('text=Open').click();
    const openAnswer = await opened;
    assert.equal(openAnswer.status(), 204);
    assert.equal(openAnswer.request().postData(), 'id=' + second);
    const revealed = page.waitForResponse('**/open-folder');
    await webp.locator('text=Show in folder').click();
    assert.equal((await revealed).request().postData(),
      new URLSearchParams({ file_path: path.join(folder, 'Webp Song.mp3') }).toString());

    // "Start again" queues the same link with the same choices.
    await cancelledRow.locator('text=Start again').click();
    await waitFor(async () => (await serverQueue()).some((item) => item.url.endsWith('/slow/audio-portrait.html') &&
      !['cancelled', 'done'].includes(item.state)), 'the link queued again');
    const again = (await serverQueue()).find((item) => item.url.endsWith('/slow/audio-portrait.html'));
    assert.deepEqual([again.format, again.embed_art, again.save_path], ['mp3', false, folder]);
    await fetch(ORIGIN + '/queue/remove', { method: 'POST', body: new URLSearchParams({ id: again.id }) });
    assert.deepEqual(page.pageErrors, []);
  });
});

test('the history: newest first, search by title, a file that went, and Download again', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'music');
    fs.mkdirSync(folder);
    const page = await browser.newPage({ width: 400, height: 900 });
    await page.goto(ORIGIN + '/');
    await page.fill('#save_path', folder);
    await page.check('#fmt-mp3');
    await addLink(page, site.url + '/audio.html');
    await addLink(page, site.url + '/audio-webp.html');
    await waitFor(async () => (await serverQueue()).every((item) => item.state === 'done'), 'both saved', 60000);
    fs.rmSync(path.join(folder, 'Short Song.mp3'));

    await page.click('#history-panel summary');
    await waitFor(() => page.evaluate(() => document.querySelectorAll('#history-list > li').length === 2),
      'the history');
    const entries = () => page.evaluate(() => [...document.querySelectorAll('#history-list > li')].map((row) => ({
      title: row.querySelector('.item-title').firstChild.textContent,
      missing: row.querySelector('.missing-mark').checkVisibility(),
      buttons: [...row.querySelectorAll('button')].filter((b) => !b.disabled).map((b) => b.textContent),
    })));
    assert.deepEqual(await entries(), [
      { title: 'Webp Song', missing: false, buttons: ['Open', 'Show in folder', 'Download again', 'Remove'] },
      // A file that went has nothing to open or show.
      { title: 'Short Song', missing: true, buttons: ['Download again', 'Remove'] },
    ]);
    await saveScreenshot(page, 'history-400');
    await assertCleanLayout(page, '#history-panel', 'the history at 400 px');

    await page.fill('#history-search', 'WEBP');
    assert.deepEqual((await entries()).map((e) => e.title), ['Webp Song']);
    await page.fill('#history-search', 'nothing like it');
    assert.deepEqual(await entries(), []);
    assert.equal(await page.textContent('#history-empty'), 'Nothing matches.');
    // The link matches too.
    await page.fill('#history-search', 'audio-webp');
    assert.deepEqual((await entries()).map((e) => e.title), ['Webp Song']);
    await page.fill('#history-search', '');

    // Download again: the same link and choices, into the folder it went to.
    const queued = page.waitForRequest((r) => new URL(r.url()).pathname === '/queue' && r.method() === 'POST');
    await page.locator('#history-list > li', { hasText: 'Short Song' }).locator('text=Download again').click();
    const fields = Object.fromEntries(new URLSearchParams((await queued).postData()));
    assert.deepEqual([fields.url, fields.format, fields.save_path], [site.url + '/audio.html', 'mp3', folder]);
    await waitFor(() => fs.existsSync(path.join(folder, 'Short Song.mp3')), 'the file again', 60000);
    await waitFor(async () => (await entries()).length === 3, 'the history to grow');
    assert.deepEqual((await entries())[0],
      { title: 'Short Song', missing: false, buttons: ['Open', 'Show in folder', 'Download again', 'Remove'] });

    // Remove takes the entry, never the file.
    await page.locator('#history-list > li', { hasText: 'Webp Song' }).locator('text=Remove').click();
    await waitFor(async () => (await entries()).length === 2, 'the entry removed');
    assert.ok(fs.existsSync(path.join(folder, 'Webp Song.mp3')));
    assert.deepEqual(page.pageErrors, []);
  });
});

// A link sent by another page is that page's choice: it is shown, and
// nothing of it is looked up (no preview, no playlist listing, which run
// yt-dlp with the user's cookies) until the user asks or edits the field.
test('a link sent to /?url= is shown, looked up only after "Show preview"; nothing starts without a click', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    const dialogs = [];
    page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
    const lookups = [];
    page.on('request', (request) => {
      const where = new URL(request.url()).pathname;
      if (where === '/fetch-preview' || where === '/playlist') lookups.push(where);
    });
    const link = site.url + '/audio.html?list=PLx&x="><img/src=x/onerror=alert(1)><script>alert(2)</script>';
    await page.goto(ORIGIN + '/?url=' + encodeURIComponent(link));
    assert.equal(await page.inputValue('#url'), link);
    await page.waitForSelector('#sent-link:visible');
    await page.waitForTimeout(1000);
    assert.deepEqual(lookups, [], 'nothing looked up before the user asks');
    assert.equal(await page.isVisible('#link-preview'), false);

    const preview = page.waitForResponse('**/fetch-preview');
    await page.click('text=Show preview');
    assert.equal((await (await preview).json()).success, true);
    await page.waitForSelector('#link-preview:visible');
    await waitFor(() => page.evaluate(() => document.getElementById('link-preview-image').naturalWidth > 0),
      'the preview image');
    assert.equal(await page.isVisible('#sent-link'), false);
    await waitFor(() => lookups.includes('/playlist'), 'the playlist listing once asked');
    await page.waitForTimeout(300);
    assert.deepEqual(dialogs, []);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"], body script:not(:last-of-type)').length), 0);
    assert.deepEqual(await serverQueue(), [], 'nothing queued without a click');

    // Editing the field counts as asking, as for any typed link.
    await page.goto(ORIGIN + '/?url=' + encodeURIComponent(site.url + '/audio-webp.html'));
    lookups.length = 0;
    await page.waitForTimeout(700);
    assert.deepEqual(lookups, []);
    const edited = page.waitForResponse('**/fetch-preview');
    const single = site.url + '/audio.html?x="><img/src=x/onerror=alert(1)><script>alert(2)</script>';
    await page.fill('#url', single);
    await edited;
    assert.equal(await page.isVisible('#sent-link'), false);

    await page.click('.submit-btn');
    await waitFor(async () => (await serverQueue()).length === 1, 'the link queued by the click');
    assert.equal((await serverQueue())[0].url, single);

    // The bookmarklet opens that address for the page it is used on.
    const bookmarklet = await page.getAttribute('#bookmarklet', 'href');
    assert.equal(bookmarklet,
      "javascript:void(window.open('http://127.0.0.1:5000/?url='+encodeURIComponent(location.href)))");
    assert.deepEqual(page.pageErrors, []);
  });
});

// The listing is the browser's stand-in for /playlist (yt-dlp's flat listing
// of a real playlist page is the queue's own tests' part); its entries are
// links of the fixture site, queued and fetched for real.
test('a playlist link: one video by default, or the ticked entries in order', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, 'music');
    fs.mkdirSync(folder);
    const listing = {
      playlist: true,
      title: 'Fixture <b>Mix</b>',
      entries: [
        { url: site.url + '/audio-webp.html', title: 'Webp Song', duration: 3, available: true },
        { url: site.url + '/private.html', title: '[Private video]', duration: null, available: false },
        { url: '', title: 'No link at all', duration: null, available: true },
        { url: site.url + '/audio.html', title: 'Short Song', duration: 3, available: true },
      ],
    };
    const page = await browser.newPage({ width: 400, height: 900 });
    const asked = [];
    await page.route('**/playlist', (route) => {
      asked.push(route.request().postData());
      return route.fulfill({ json: listing });
    });
    await page.goto(ORIGIN + '/');
    await page.fill('#save_path', folder);
    await page.check('#fmt-mp3');
    const link = site.url + '/audio.html?v=1&list=PL123';
    await page.fill('#url', link);
    await page.waitForSelector('#playlist-choice:visible');
    await waitFor(async () => (await page.textContent('#pl-whole-text')) === 'The whole playlist (4 videos)',
      'the count of videos');
    assert.deepEqual(asked, [new URLSearchParams({ url: link }).toString()], 'asked once, for the whole link');
    assert.equal(await page.textContent('.playlist-note'), 'This link is part of a playlist');
    assert.equal(await page.isChecked('#pl-single'), true, 'one video unless asked');
    assert.equal(await page.textContent('.submit-btn'), 'Convert & Download');
    assert.equal(await page.textContent('#playlist-status'), 'Fixture <b>Mix</b>', 'the title as text');

    await page.check('#pl-whole');
    const entries = await page.evaluate(() => [...document.querySelectorAll('#playlist-entries input')]
      .map((box) => [box.checked, box.disabled]));
    assert.deepEqual(entries, [[true, false], [false, false], [false, true], [true, false]],
      'unavailable entries unticked, one without a link not tickable');
    assert.equal(await page.textContent('.submit-btn'), 'Add 2 to the queue');
    await page.locator('#playlist-entries label', { hasText: 'Private' }).click();
    assert.equal(await page.textContent('.submit-btn'), 'Add 3 to the queue');
    await saveScreenshot(page, 'playlist-400');
    await assertCleanLayout(page, '#main-panel', 'the playlist choice at 400 px');

    // The entry that fails does not stop the others.
    await page.click('.submit-btn');
    await waitFor(async () => (await serverQueue()).length === 3, 'the ticked entries queued');
    // Each entry tells the server its playlist's title and its number in it.
    assert.deepEqual((await serverQueue()).map((item) => [item.url, item.format, item.playlist_title, item.playlist_index]), [
      [site.url + '/audio-webp.html', 'mp3', 'Fixture <b>Mix</b>', '1'],
      [site.url + '/private.html', 'mp3', 'Fixture <b>Mix</b>', '2'],
      [site.url + '/audio.html', 'mp3', 'Fixture <b>Mix</b>', '4'],
    ]);
    await waitFor(async () => (await serverQueue()).every((item) => ['done', 'failed'].includes(item.state)),
      'the three to end', 60000);
    assert.deepEqual((await serverQueue()).map((item) => item.state), ['done', 'failed', 'done'],
      'the missing one fails, the rest are saved');
    assert.equal(await page.inputValue('#url'), '');
    assert.equal(await page.isVisible('#playlist-choice'), false);

    // "Just this video": the single link, as before.
    await page.fill('#url', link);
    await page.waitForSelector('#playlist-choice:visible');
    // In a wide window the choice stands beside the link's preview.
    await page.waitForSelector('#link-preview:visible');
    await page.setViewportSize({ width: 1280, height: 900 });
    const [shown, choice] = await Promise.all(['#link-preview', '#playlist-choice']
      .map((selector) => page.locator(selector).boundingBox()));
    assert.ok(choice.x >= shown.x + shown.width && choice.y < shown.y + shown.height,
      `the choice ${JSON.stringify(choice)} beside the preview ${JSON.stringify(shown)}`);
    await saveScreenshot(page, 'playlist-1280');
    await assertCleanLayout(page, '#main-panel', 'the playlist choice at 1280 px');
    await page.click('.submit-btn');
    await waitFor(async () => (await serverQueue()).length === 4, 'the single video queued');
    assert.equal((await serverQueue())[3].url, site.url + '/audio.html?v=1');
    assert.deepEqual(page.pageErrors, []);
  });
});
