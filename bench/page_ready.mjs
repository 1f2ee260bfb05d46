// How soon the page is ready in a real headless Chromium, against a running
// Orvane on 127.0.0.1:5000: for each trial, a fresh browser context loads
// the page; the figures are taken in the page itself.
//
//   node page_ready.mjs PACKAGES_DIR TRIALS QUEUE_ROWS
//
// PACKAGES_DIR holds playwright-core (the browser tests' npm ci puts it in
// the build folder). QUEUE_ROWS is how many rows the queue panel shows once
// drawn (the running item stands in its own panel). Prints one JSON object:
//   ready:   navigation start to the queue drawn and the page's main thread
//            free again (a task after the next frame), ms per trial;
//   history: opening the history to its rows drawn and the thread free, ms;
//   search:  one letter typed in the history's search to the filtered rows
//            drawn, ms.
// Every request to another host is refused, as in the browser tests.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

const [packagesDir, trialsText, rowsText] = process.argv.slice(2);
const { chromium } = createRequire(path.join(packagesDir, 'package.json'))('playwright-core');
const trials = Number(trialsText);
const queueRows = Number(rowsText);
const ORIGIN = 'http://127.0.0.1:5000';

// No session bus for Chromium: on one it has the accessibility bus started
// (at-spi-bus-launcher and its dbus-daemon), which outlives the browser;
// without one but with a display it starts a session bus of its own.
const browser = await chromium.launch({
  executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
  headless: true,
  env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'disabled:', NO_AT_BRIDGE: '1' },
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});

// In the page: resolves with performance.now() once `done()` holds and a
// task after the following frame has run, i.e. the page can take input.
// Checked at every change of the document and every millisecond besides
// (a change may come before the state that `done` waits for).
function settledWhen(done) {
  return new Promise((resolve) => {
    let over = false;
    const check = () => {
      if (over || !done()) return;
      over = true;
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
    };
    new MutationObserver(check).observe(document, { subtree: true, childList: true });
    const poll = setInterval(() => { check(); if (over) clearInterval(poll); }, 1);
    check();
  });
}

const figures = { ready: [], history: [], search: [] };
try {
  for (let trial = 0; trial < trials; trial++) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1'
      ? route.fallback() : route.abort('blockedbyclient')));
    const page = await context.newPage();
    // Ready: the queue's answer is in and drawn.
    await page.addInitScript(`window.__ready = (${settledWhen.toString()})(() =>
      document.readyState !== 'loading' && performance.getEntriesByName(location.origin + '/queue').length > 0 &&
      document.querySelectorAll('#queue-list > li').length >= ${queueRows});`);
    await page.goto(ORIGIN + '/');
    figures.ready.push(await page.evaluate(() => window.__ready));

    figures.history.push(await page.evaluate(`(async () => {
      const settled = ${settledWhen.toString()};
      const start = performance.now();
      // Drawn once its answer is in: the list or, for none, the empty line.
      const drawn = settled(() => performance.getEntriesByName(location.origin + '/history').length > 0 &&
        (document.querySelectorAll('#history-list > li').length > 0 || historyEntries.length === 0));
      document.querySelector('#history-panel summary').click();
      return (await drawn) - start;
    })()`));

    figures.search.push(await page.evaluate(`(async () => {
      const settled = ${settledWhen.toString()};
      const search = document.getElementById('history-search');
      const start = performance.now();
      search.value = 'entry 7';
      search.dispatchEvent(new Event('input'));
      // Drawn once the first row is a match (or, for no history, at once).
      await settled(() => historyEntries.length === 0 ||
        (document.querySelector('#history-list .item-title')?.textContent || '').includes('entry 7'));
      return performance.now() - start;
    })()`));
    await context.close();
  }
} finally {
  await browser.close();
}
console.log(JSON.stringify(figures));
