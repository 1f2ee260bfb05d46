// What the page shows when things end badly, from real answers of the
// server: the queue's refusal of a blank link, a failed item with the real
// yt-dlp's error, and the shutdown card. Their text must be readable in both
// themes (WCAG AA contrast), and a long word in yt-dlp's error text must
// wrap inside its row in a narrow window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ORIGIN, withOrvane, saveScreenshot, waitFor, transitionsSettled, withDeadline } from './harness.mjs';
import { assertCleanLayout } from './layout.mjs';
import { startFixtureSite } from './fixtures.mjs';
import { contrasts, assertReadable } from './contrast.mjs';

let site;
before(async () => { site = await startFixtureSite(); });
after(() => site && site.stop());

const THEMES = ['light', 'dark'];

async function showTheme(page, theme) {
  if ((await page.getAttribute('html', 'data-theme')) !== theme) {
    await page.evaluate((value) => document.documentElement.setAttribute('data-theme', value), theme);
  }
  await transitionsSettled(page);
}

async function queueLink(browser, url) {
  const page = await browser.newPage({ width: 400, height: 900 });
  await page.goto(ORIGIN + '/');
  await page.fill('#url', url);
  await page.click('.submit-btn');
  return page;
}

test('a refused link and a failed download are readable in both themes and wrap at 400 px', async () => {
  await withOrvane({}, async ({ browser }) => {
    // yt-dlp names the URL it cannot handle: one word of some 300 characters.
    const longUrl = site.url + '/nomedia.html?' + 'segment_'.repeat(36);

    const refused = await queueLink(browser, '   ');
    await refused.waitForSelector('#form-error:visible');
    for (const theme of THEMES) {
      await showTheme(refused, theme);
      assertReadable(await contrasts(refused, ['#form-error']), `refusal, ${theme}`);
      await saveScreenshot(refused, `card-refused-${theme}-400`);
    }
    await refused.context().close();

    const page = await queueLink(browser, longUrl);
    await waitFor(() => page.evaluate(() => document.querySelector('#queue-list > li[data-state="failed"]')),
      'the failed row', 60000);
    // Plain words in the row, yt-dlp's own text with the long word under Details.
    assert.doesNotMatch(await page.textContent('#queue-list .error-text'), /segment_/);
    await page.click('#queue-list .error-details summary');
    const details = await page.textContent('#queue-list .error-details pre');
    assert.ok(details.includes('Unsupported URL: ' + longUrl), details);
    const selectors = ['#queue-list .item-state.failed', '#queue-list .error-text', '#queue-list .item-title',
      '#queue-list .error-details summary', '#queue-list .error-details pre'];
    for (const theme of THEMES) {
      await showTheme(page, theme);
      assertReadable(await contrasts(page, selectors), `failed row, ${theme}`);
      await saveScreenshot(page, `card-failed-${theme}-400`);
      await assertCleanLayout(page, '#queue-panel', `failed row, ${theme}`);
    }
    assert.deepEqual(page.pageErrors, []);
  });
});

test('the shutdown card is readable in both themes, and stays alone', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const page = await browser.newPage({ width: 400, height: 900 });
    // The tool check after load may be answered before or after the click
    // on "Exit App" (yt-dlp is old here, so its answer draws the notice).
    // The answer is held until Orvane has gone, the order that once put the
    // notice beside the card. Each answer the page reads as JSON is counted
    // in a task after the page's own handlers of it have run.
    await page.addInitScript(() => {
      const json = Response.prototype.json;
      window.toolAnswersRead = 0;
      Response.prototype.json = function () {
        const read = json.call(this);
        if (new URL(this.url).pathname === '/tools') {
          read.then(() => setTimeout(() => { window.toolAnswersRead += 1; }), () => {});
        }
        return read;
      };
    });
    let releaseTools;
    const toolsReleased = new Promise((resolve) => { releaseTools = resolve; });
    let toolsFetched;
    const fetched = new Promise((resolve) => { toolsFetched = resolve; });
    await page.route(ORIGIN + '/tools', async (route) => {
      const response = await route.fetch();
      toolsFetched();
      await toolsReleased;
      await route.fulfill({ response });
    });
    await page.goto(ORIGIN + '/');
    await withDeadline(fetched, 'the tool check to be answered', 20000);
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('text=Exit App');
    await withDeadline(server.exited, 'orvane to exit', 10000);
    releaseTools();
    await waitFor(() => page.evaluate(() => window.toolAnswersRead === 1), 'the page to read the held answer');
    assert.deepEqual(await page.evaluate(() => [...document.body.children].map((e) => e.id || e.className)),
      ['card-container'], 'the shutdown card alone in the page');
    for (const theme of THEMES) {
      await showTheme(page, theme);
      assertReadable(await contrasts(page, ['.card-container h3', '.card-container p']), `shutdown card, ${theme}`);
      await saveScreenshot(page, `card-shutdown-${theme}-400`);
    }
    // The inline colours are the page script's and stay as written.
    assert.equal(await page.evaluate(() => document.querySelector('.card-container h3').getAttribute('style')),
      'color:#2c3e50;');
  });
});
