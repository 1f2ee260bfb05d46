// Foreign pages in a real headless Chromium against the real binary: a page
// on another port of 127.0.0.1 and a page under a rebound name try every
// route Orvane has, with the headers Chromium itself sends. All of it gets
// 403 and has no effect; Orvane's own page in the same browser goes on
// working. Uses the browser tests' harness and their playwright-core.
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { ORIGIN, chromium, startOrvane, sleep, waitFor } from '../browser/harness.mjs';

// Everything a hostile page can do without being able to read the answers.
const HOSTILE_PAGE = `<!DOCTYPE html><html><body>
<form id="exit" method="POST" action="${ORIGIN}/shutdown-server" enctype="text/plain" target="sink1">
  <input name="x" value="1"></form>
<form id="download" method="POST" action="${ORIGIN}/submit" target="sink2">
  <input name="url" value="http://127.0.0.1:9/item"><input name="format" value="mp3">
  <input name="save_path" value="SAVE_PATH"></form>
<iframe name="sink1"></iframe><iframe name="sink2"></iframe>
<img src="${ORIGIN}/select-folder"><img src="${ORIGIN}/get-preview-image">
<iframe src="${ORIGIN}/"></iframe>
<script>
  fetch('${ORIGIN}/fetch-preview', { method: 'POST', mode: 'no-cors', body: new URLSearchParams({ url: 'x' }) });
  fetch('${ORIGIN}/open-folder', { method: 'POST', mode: 'no-cors', body: new URLSearchParams({ file_path: '/' }) });
  new EventSource('${ORIGIN}/progress-stream');
  document.getElementById('exit').submit();
  document.getElementById('download').submit();
</script></body></html>`;

// After DNS rebinding the page's own origin is Orvane's address: the
// browser lets it read every answer.
const REBOUND_PAGE = `<!DOCTYPE html><html><body><script>
  window.results = Promise.all([
    fetch('/', { method: 'GET' }),
    fetch('/select-folder'),
    fetch('/submit', { method: 'POST', body: new URLSearchParams({ url: 'http://127.0.0.1:9/item' }) }),
    fetch('/shutdown-server', { method: 'POST' }),
  ].map((p) => p.then((r) => r.status, (e) => 'failed ' + e)));
</script></body></html>`;

function serveHostilePage(html) {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('foreign pages are refused, the own page keeps working', async () => {
  const orvane = await startOrvane();
  const saveTo = path.join(orvane.dir, 'never-written');
  const hostile = await serveHostilePage(HOSTILE_PAGE.replace('SAVE_PATH', saveTo));
  const browser = await chromium.launch({
    executablePath: execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim(),
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      // rebound.test is the attacker's name, now resolving to 127.0.0.1;
      // no other name resolves, so nothing leaves the machine.
      '--host-resolver-rules=MAP rebound.test 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
      // Chromium's own guard for local addresses would stop the rebound
      // page before Orvane sees it; not every browser has one.
      '--disable-features=LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests'],
  });
  try {
    const context = await browser.newContext();
    const answers = [];
    context.on('response', (response) => {
      const url = new URL(response.url());
      if (url.port === '5000') answers.push([response.request().method(), url.pathname, response.status()]);
    });
    context.on('requestfailed', (request) => {
      const url = new URL(request.url());
      if (url.port === '5000') answers.push([request.method(), url.pathname, 'failed: ' + request.failure().errorText]);
    });

    // A page on another port of this machine: same site, other origin.
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${hostile.address().port}/`);
    const expected = ['POST /shutdown-server', 'POST /submit', 'GET /select-folder',
      'GET /get-preview-image', 'GET /', 'POST /fetch-preview', 'POST /open-folder',
      'GET /progress-stream'];  // answered or failed
    await waitFor(() => expected.every((what) => answers.some(([m, p]) => `${m} ${p}` === what)),
      'every foreign request to be answered', 15000).catch((error) => {
      throw new Error(error.message + ': ' + JSON.stringify(answers));
    });
    await sleep(500);
    // The event source asks in CORS mode, so Chromium hides its answer
    // from the page (and from Playwright) either way.
    const seen = answers.filter(([m, p]) => `${m} ${p}` !== 'GET /progress-stream');
    assert.deepEqual([...new Set(seen.map(([, , status]) => status))], [403], JSON.stringify(answers));

    // A page whose name now points at 127.0.0.1:5000. The attacker's server
    // sent the document (Playwright plays it); the page's requests go to
    // the network, where the name leads to Orvane.
    await page.route('http://rebound.test:5000/**', (route) => (route.request().isNavigationRequest()
      ? route.fulfill({ status: 200, contentType: 'text/html', body: REBOUND_PAGE })
      : route.fallback()));
    await page.goto('http://rebound.test:5000/');
    assert.deepEqual(await page.evaluate(() => window.results), [403, 403, 403, 403], JSON.stringify(answers));

    // None of it had any effect.
    assert.equal(orvane.exitStatus, null, 'a foreign page ended orvane');
    assert.equal(fs.existsSync(path.join(orvane.dir, 'config.json')), false, 'a foreign download started');
    assert.equal(fs.existsSync(saveTo), false);

    // The own page, in the same browser: its requests are served.
    await page.close();
    const ownAnswers = [];
    const own = await context.newPage();
    own.on('response', (response) => {
      // The page's tool check after load is not one of the requests below.
      if (new URL(response.url()).pathname !== '/tools') ownAnswers.push(response.status());
    });
    await own.goto(ORIGIN + '/');
    const replies = await own.evaluate(async () => {
      const form = new FormData();
      form.append('url', '   ');
      const submit = await fetch('/submit', { method: 'POST', body: form });
      const stream = await fetch('/progress-stream');
      return [submit.status, await submit.text(), stream.status];
    });
    assert.deepEqual(replies, [200, '<h3>Error: Invalid URL.</h3>', 200]);
    assert.deepEqual(ownAnswers, [200, 200, 200]);
  } finally {
    await browser.close().catch(() => {});
    hostile.close();
    const status = await orvane.stop();
    fs.rmSync(orvane.dir, { recursive: true, force: true });
    assert.equal(status.code, 0, 'orvane did not end normally');
  }
});
