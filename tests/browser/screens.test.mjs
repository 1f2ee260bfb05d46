// Screenshots of the page in both looks, wide and narrow, for a person to
// look at, each checked for visible layout faults and for text under the
// contrast it needs: the form, and the queue with 0, 1 and 12 items. The
// queue's states come from a stand-in in the browser (queue_standin.mjs),
// so that every state a real queue passes through stands still together;
// the thumbnails are a real image served by the real preview route.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { ORIGIN, withOrvane, saveScreenshot, waitFor, transitionsSettled } from './harness.mjs';
import { assertCleanLayout } from './layout.mjs';
import { assertAllTextReadable } from './contrast.mjs';
import { sampleItems, standInQueue } from './queue_standin.mjs';

const WIDTHS = [1280, 400];
const THEMES = ['light', 'dark'];
const PANELS = '.top-action-bar, .header-container, #main-panel, #progress-panel, #queue-panel, #history-panel';

async function setTheme(page, theme) {
  if ((await page.getAttribute('html', 'data-theme')) !== theme) await page.click('#theme-btn');
  // Let the 0.3 s colour transitions finish before the picture is taken.
  await transitionsSettled(page);
}

function previewImage(server) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=size=640x360', '-frames:v', '1', path.join(server.dir, 'download_preview_temp.jpg')]);
}

const imagesLoaded = (page) => page.evaluate(() =>
  [...document.querySelectorAll('img[src]')].every((image) => image.complete && image.naturalWidth > 0));

test('the form, light and dark, wide and narrow', async () => {
  await withOrvane({}, async ({ browser }) => {
    for (const width of WIDTHS) {
      const page = await browser.newPage({ width, height: 900 });
      await page.goto(ORIGIN + '/');
      await page.fill('#url', 'https://www.youtube.com/watch?v=abcdefghijk');
      for (const theme of THEMES) {
        await setTheme(page, theme);
        for (const format of ['mp3', 'mp4']) {
          await page.check('#fmt-' + format);
          const name = `form-${format}-${theme}-${width}`;
          await saveScreenshot(page, name);
          await assertCleanLayout(page, '.top-action-bar, .header-container, #main-panel', name);
          await assertAllTextReadable(page, name);
        }
      }
      await page.context().close();
    }
  });
});

test('the queue with 0, 1 and 12 items, light and dark, wide and narrow', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    previewImage(server);
    for (const count of [0, 1, 12]) {
      const items = sampleItems(count).map((item) => ({ ...item, thumbnail: '/get-preview-image?t=1' }));
      for (const width of WIDTHS) {
        const page = await browser.newPage({ width, height: 900 });
        await standInQueue(page, items);
        await page.goto(ORIGIN + '/');
        await waitFor(() => page.evaluate((n) => document.querySelectorAll('#queue-list > li').length ===
          Math.max(n - 1, 0), count), 'the queue drawn');
        if (count > 0) {
          await waitFor(() => page.evaluate(() => document.getElementById('status-text').textContent.includes('MB of')),
            'the running item\'s bytes');
        }
        await waitFor(() => imagesLoaded(page), 'the thumbnails');
        assert.equal(await page.isVisible('#progress-panel'), count > 0);
        assert.equal(await page.isVisible('#queue-panel'), count > 1);
        for (const theme of THEMES) {
          await setTheme(page, theme);
          const name = `queue-${count}-${theme}-${width}`;
          await saveScreenshot(page, name);
          await assertCleanLayout(page, PANELS, name);
          await assertAllTextReadable(page, name);
        }
        assert.deepEqual(page.pageErrors, []);
        await page.context().close();
      }
    }
  });
});

// The bar in both looks: its filled part stands out from the track by at
// least 3:1 (and is the brighter one in the dark look); without a share it
// moves, unless the system asks for less motion.
test('the progress bar: colours in both looks, and motion while no share is known', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    await standInQueue(page, sampleItems(1, { state: 'processing', percent: 100 }));
    await page.goto(ORIGIN + '/');
    await waitFor(() => page.evaluate(() => document.getElementById('download-bar').position === -1),
      'the indeterminate bar');
    const look = () => page.evaluate(() => {
      const luminance = (text) => {
        const [r, g, b] = text.match(/[\d.]+/g).map(Number).map((v) => {
          const c = v / 255;
          return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const probe = document.createElement('div');
      document.body.appendChild(probe);
      const colour = (name) => {
        probe.style.color = 'var(' + name + ')';
        return luminance(getComputedStyle(probe).color);
      };
      const [fill, track] = [colour('--bar-fill'), colour('--bar-track')];
      probe.remove();
      const bar = document.getElementById('download-bar');
      return {
        ratio: (Math.max(fill, track) + 0.05) / (Math.min(fill, track) + 0.05),
        fillBrighter: fill > track,
        animation: getComputedStyle(bar).animationName,
        trackShown: getComputedStyle(bar).backgroundColor,
      };
    });
    for (const theme of THEMES) {
      await setTheme(page, theme);
      const seen = await look();
      assert.ok(seen.ratio >= 3, `${theme}: fill and track ${seen.ratio.toFixed(2)}:1 apart`);
      assert.equal(seen.fillBrighter, theme === 'dark', theme);
      assert.equal(seen.animation, 'bar-sweep', theme);
    }
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.equal((await look()).animation, 'none');
  });
});

// The running panel keeps its size while the thumbnail arrives, the quote
// clears and the percent changes its digits; at 400 px the status keeps its
// lines.
test('the running panel does not jump', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    previewImage(server);
    const page = await browser.newPage({ width: 400, height: 900 });
    const items = sampleItems(1, { percent: 0, speed: '0 KB/s', eta: 'Calculating', reported: false,
      downloaded_bytes: null, total_bytes: null });
    await standInQueue(page, items);
    await page.goto(ORIGIN + '/');
    await page.waitForSelector('#progress-panel:visible');
    const measure = () => page.evaluate(() => ({
      panel: document.getElementById('progress-panel').getBoundingClientRect().height,
      status: document.getElementById('status-text').getBoundingClientRect().height,
      quote: document.getElementById('loading-quote').textContent,
    }));
    const first = await measure();
    assert.notEqual(first.quote, '', 'a quote while the time left is unknown');

    const heights = [];
    const show = async (changes) => {
      // Straight into the page's handler of a queue event.
      await page.evaluate((c) => {
        if (c.record) itemChanged({ id: 'item-0', ...c.record });
        if (c.thumbnail) itemChanged({ id: 'item-0', thumbnail: '/get-preview-image?t=2' });
      }, changes);
      if (changes.thumbnail) await waitFor(() => imagesLoaded(page), 'the thumbnail');
      heights.push(await measure());
    };
    await show({ thumbnail: true });
    for (const [percent, eta] of [[73, '1m 5s'], [74.9, '59s'], [100, '0s'], [7.25, '12m 30s']]) {
      await show({ record: { state: 'downloading', percent, speed: '12.5 MB/s', eta, reported: true,
        downloaded_bytes: 1048576 * percent, total_bytes: 104857600 } });
    }
    assert.equal(heights.at(-1).quote, '', 'the quote cleared at a known time left');
    for (const seen of heights) {
      assert.equal(seen.panel, first.panel, JSON.stringify(heights));
      assert.equal(seen.status, first.status, JSON.stringify(heights));
    }
    assert.equal(await page.textContent('#percentage-label'), '7.3%');
  });
});
