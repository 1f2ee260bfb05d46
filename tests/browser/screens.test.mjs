// Screenshots of the form and the progress panel in both looks, wide and
// narrow, for a person to look at, and a check of each for visible layout
// faults. (The result card is shot by the download test, from a real reply.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { ORIGIN, withOrvane, saveScreenshot, waitFor, transitionsSettled } from './harness.mjs';
import { assertCleanLayout } from './layout.mjs';

const WIDTHS = [1280, 400];
const THEMES = ['light', 'dark'];

async function setTheme(page, theme) {
  if ((await page.getAttribute('html', 'data-theme')) !== theme) await page.click('#theme-btn');
  // Let the 0.3 s colour transitions finish before the picture is taken.
  await transitionsSettled(page);
}

test('the form, light and dark, wide and narrow', async () => {
  await withOrvane({}, async ({ browser }) => {
    for (const width of WIDTHS) {
      const page = await browser.newPage({ width, height: 900 });
      await page.goto(ORIGIN + '/');
      await page.fill('#url', 'https://www.youtube.com/watch?v=abcdefghijk&list=PL0123456789');
      for (const theme of THEMES) {
        await setTheme(page, theme);
        for (const format of ['mp3', 'mp4']) {
          await page.check('#fmt-' + format);
          const name = `form-${format}-${theme}-${width}`;
          await saveScreenshot(page, name);
          await assertCleanLayout(page, '.top-action-bar, .header-container, #main-panel', name);
        }
      }
      await page.context().close();
    }
  });
});

// The panel while downloading, with the quote and the toast up, and while
// FFmpeg converts, with its longest wording.
const PANELS = [
  { name: 'progress', label: '45.3%',
    event: { status: 'downloading', percent: 45.3, speed: '1.4 MB/s', eta: 'Unknown' } },
  { name: 'converting', label: '99.9%',
    event: { status: 'converting', percent: 99.9, speed: '1.51x', eta: '62m 59s' } },
];

test('the progress panel, light and dark, wide and narrow', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    // A real preview file served by the real image route; the rest of the
    // download is played by stand-ins in the browser so the panel holds
    // still with every line filled.
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'testsrc2=size=640x360', '-frames:v', '1', path.join(server.dir, 'download_preview_temp.jpg')]);

    for (const panel of PANELS) {
      for (const width of WIDTHS) {
        const page = await browser.newPage({ width, height: 900 });
        // The first turn shows the longest quote, and no second turn comes.
        await page.addInitScript(() => {
          const draws = [0.9, 1.5 / 7];
          Math.random = () => (draws.length ? draws.shift() : 0.999);
        });
        await page.clock.install();
        await page.route('**/fetch-preview', (route) => route.fulfill({
          contentType: 'application/json', body: '{"success": true}',
        }));
        await page.route('**/progress-stream', (route) => route.fulfill({
          contentType: 'text/event-stream', body: 'data: ' + JSON.stringify(panel.event) + '\n\n',
        }));
        await page.route('**/submit', () => new Promise(() => {}));
        await page.goto(ORIGIN + '/');
        await page.clock.pauseAt(Date.now() + 3600 * 1000);
        await page.fill('#url', 'https://www.youtube.com/watch?v=abcdefghijk');
        if (panel.name === 'converting') await page.check('#fmt-mp4');
        await page.click('.submit-btn');
        await waitFor(() => page.evaluate((label) => {
          const image = document.getElementById('preview-thumbnail');
          return image.complete && image.naturalWidth > 0 &&
            document.getElementById('percentage-label').textContent === label;
        }, panel.label), 'the filled panel');
        if (panel.name === 'progress') {
          assert.match(await page.textContent('#loading-quote'), /^Press 'F' to pay respects to finding your audio$/);
          await page.keyboard.press('f');
        }

        for (const theme of THEMES) {
          await setTheme(page, theme);
          const name = `${panel.name}-${theme}-${width}`;
          await saveScreenshot(page, name);
          await assertCleanLayout(page, '.top-action-bar, .header-container, #progress-panel', name);
        }
        await page.context().close();
      }
    }
  });
});
