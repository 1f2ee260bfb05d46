// The served page against the real server: the document, the saved
// choices, theme and format switching, the invalid-URL round trip, exit,
// and a download request that gets no answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  ORIGIN, withOrvane, pageState, recordScriptRequests, waitFor, sleep,
  transitionsSettled,
} from './harness.mjs';

// Requests the page makes for its own data once loaded; the document's
// own resources are what the first test counts.
// (The tool check and the cookies setting: notice.test.mjs, signin.test.mjs;
// the tools settings: more_options.test.mjs.)
const DATA_ROUTES = ['/tools', '/cookies-setting', '/settings', '/queue', '/queue-stream', '/page-focus'];

test('the document is one request: no other host, system fonts, a title and icon, escaped folder', async () => {
  const tricky = 'Tom & Jerry "quoted" \'single\' <angle> Grüße';
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, tricky);
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(server.dir, 'config.json'), JSON.stringify({ default_path: folder }));

    const page = await browser.newPage();
    const local = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.hostname === '127.0.0.1' && !DATA_ROUTES.includes(url.pathname)) local.push(request.url());
    });
    const response = await page.goto(ORIGIN + '/');
    assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
    await page.waitForLoadState('load');
    await sleep(300);

    // Style, script and icon are inline: the page itself is the only local
    // request (no /favicon.ico), and nothing goes to another host.
    assert.deepEqual(local, [ORIGIN + '/']);
    assert.deepEqual(browser.blocked, []);

    const doc = await page.evaluate(() => ({
      doctype: document.doctype && document.doctype.name,
      head: [...document.head.children].map((e) => e.tagName + (e.getAttribute('rel') ? ' ' + e.getAttribute('rel') : '')),
      title: document.title,
      icon: document.querySelector('link[rel="icon"]').getAttribute('href').slice(0, 19),
      lang: document.documentElement.getAttribute('lang'),
      lastOfBody: [...document.body.children].filter((e) => e.id !== 'tool-notice').at(-1).tagName,
      inlineScripts: document.querySelectorAll('script:not([src])').length,
      folder: document.getElementById('save_path').value,
      fontsDeclared: document.fonts.size,
      externalLinks: [...document.querySelectorAll('[href], [src]')].map((e) => e.getAttribute('href') || e.getAttribute('src'))
        .filter((address) => /^(https?:)?\/\//.test(address)),
      family: getComputedStyle(document.body).fontFamily,
      titleText: document.querySelector('.app-title').innerText,
    }));
    assert.deepEqual(doc, {
      doctype: 'html',
      head: ['META', 'META', 'TITLE', 'LINK icon', 'STYLE'],
      title: 'Orvane',
      icon: 'data:image/svg+xml,',
      lang: 'en',
      lastOfBody: 'SCRIPT',
      inlineScripts: 1,
      folder,
      fontsDeclared: 0,
      externalLinks: [],
      family: doc.family,
      titleText: 'ORVANE',
    });
    // The system's own fonts, ending in the generic family.
    assert.match(doc.family, /^system-ui, .*sans-serif$/);
    // The script gives the root its theme; the markup gives it its language.
    assert.deepEqual(await page.evaluate(() => document.documentElement.getAttributeNames().sort()), ['data-theme', 'lang']);
    assert.deepEqual(page.pageErrors, []);
  });
});

test('without a settings file the field holds the Downloads folder of home', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    assert.equal(await page.inputValue('#save_path'), path.join(server.home, 'Downloads'));
  });
});

test('saved choices: defaults, stored values and unknown ones', async () => {
  const defaults = {
    theme: 'light', themeButton: 'Dark Mode', format: 'fmt-mp3', embedArt: 'art-yes',
    quality: 'q-720', mp3Options: 'block', mp4Options: 'none',
  };
  const cases = [
    { name: 'empty storage', stored: {}, expect: { ...defaults, storage: { format: 'mp3' } } },
    {
      name: 'empty texts count as absent',
      stored: { theme: '', format: '', embed_art: '', quality: '' },
      expect: { ...defaults, storage: { theme: '', format: 'mp3', embed_art: '', quality: '' } },
    },
    {
      name: 'stored choices',
      stored: { theme: 'dark', format: 'mp4', embed_art: 'no', quality: '1080' },
      expect: {
        theme: 'dark', themeButton: 'Light Mode', format: 'fmt-mp4', embedArt: 'art-no',
        quality: 'q-1080', mp3Options: 'none', mp4Options: 'block',
        storage: { theme: 'dark', format: 'mp4', embed_art: 'no', quality: '1080' },
      },
    },
    {
      name: 'unknown values',
      stored: { theme: 'purple', format: 'MP4', embed_art: 'maybe', quality: '480' },
      expect: {
        ...defaults, theme: 'purple', quality: null,
        storage: { theme: 'purple', format: 'mp3', embed_art: 'maybe', quality: '480' },
      },
    },
  ];

  await withOrvane({}, async ({ browser }) => {
    // A first visit in a system set to dark: the dark look, not stored.
    {
      const page = await browser.newPage();
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.goto(ORIGIN + '/');
      const state = await pageState(page);
      assert.deepEqual([state.theme, state.themeButton, state.storage], ['dark', 'Light Mode', { format: 'mp3' }]);
      // A stored choice wins over the system's.
      await page.evaluate(() => localStorage.setItem('theme', 'light'));
      await page.reload();
      assert.equal((await pageState(page)).theme, 'light');
      await page.context().close();
    }
    for (const c of cases) {
      const page = await browser.newPage();
      await page.goto(ORIGIN + '/');
      await page.evaluate((stored) => {
        localStorage.clear();
        for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
      }, c.stored);
      await page.reload();
      assert.deepEqual(await pageState(page), c.expect, c.name);

      // An unknown theme still looks light: the body has the light background.
      // The theme may be set after the first paint, so the body's 0.3 s
      // background transition can still be running here.
      await transitionsSettled(page);
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, c.expect.theme === 'dark' ? 'rgb(18, 18, 18)' : 'rgb(248, 249, 250)', c.name);
      await page.context().close();
    }
  });
});

test('theme toggle switches the theme variables and nothing fixed', async () => {
  const light = {
    '--bg-body': '#f8f9fa', '--bg-card': '#ffffff', '--text-main': '#1a1a1a',
    '--text-sub': '#5f6b6d', '--text-label': '#2c3e50', '--border-input': '#e2e8f0',
    '--bg-input': '#fcfcfc', '--shadow': 'rgba(0, 0, 0, 0.04)',
    '--bar-track': '#dfe4ea', '--bar-fill': '#1e7e46', '--danger': '#b3261e', '--link': '#1a5d99',
  };
  const dark = {
    '--bg-body': '#121212', '--bg-card': '#1e1e1e', '--text-main': '#f5f6fa',
    '--text-sub': '#a4b0be', '--text-label': '#dcdde1', '--border-input': '#2f3542',
    '--bg-input': '#2f3542', '--shadow': 'rgba(0, 0, 0, 0.25)',
    '--bar-track': '#3a3f47', '--bar-fill': '#39c27a', '--danger': '#ff8a80', '--link': '#6cb4ee',
  };
  const look = (page) => page.evaluate((names) => {
    const rootStyle = getComputedStyle(document.documentElement);
    const vars = {};
    for (const name of names) vars[name] = rootStyle.getPropertyValue(name).trim();
    const bg = (selector) => getComputedStyle(document.querySelector(selector)).backgroundColor;
    return {
      vars,
      fixed: [bg('.submit-btn'), bg('.flex-row button'), bg('.exit-switch')],
      button: document.getElementById('theme-btn').textContent,
      theme: document.documentElement.getAttribute('data-theme'),
      stored: localStorage.getItem('theme'),
    };
  }, Object.keys(light));
  const fixed = ['rgb(30, 126, 70)', 'rgb(44, 62, 80)', 'rgb(192, 57, 43)'];

  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    assert.deepEqual(await look(page), { vars: light, fixed, button: 'Dark Mode', theme: 'light', stored: null });
    await page.click('#theme-btn');
    assert.deepEqual(await look(page), { vars: dark, fixed, button: 'Light Mode', theme: 'dark', stored: 'dark' });
    await page.click('#theme-btn');
    assert.deepEqual(await look(page), { vars: light, fixed, button: 'Dark Mode', theme: 'light', stored: 'light' });
    await page.click('#theme-btn');
    await page.reload();
    assert.equal((await look(page)).theme, 'dark');
  });
});

test('format toggle shows the matching group and stores the format', async () => {
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    await page.click('text=MP4 Video');
    let state = await pageState(page);
    assert.deepEqual([state.format, state.mp3Options, state.mp4Options, state.storage.format],
      ['fmt-mp4', 'none', 'block', 'mp4']);
    assert.ok(await page.isVisible('text=4K Ultra HD'));
    assert.ok(!await page.isVisible('text=Not embedded'));

    // Picking options writes nothing until a download starts.
    await page.click('text=Best Quality');
    assert.equal(await page.evaluate(() => localStorage.getItem('quality')), null);

    await page.click('text=MP3 Audio');
    state = await pageState(page);
    assert.deepEqual([state.format, state.mp3Options, state.mp4Options, state.storage.format],
      ['fmt-mp3', 'block', 'none', 'mp3']);
  });
});

test('Browse takes the chosen folder and ignores a cancelled dialog', async () => {
  // No native folder dialog can open here; the browser answers
  // /select-folder in its place.
  await withOrvane({}, async ({ browser }) => {
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    const original = await page.inputValue('#save_path');
    const answers = [{ path: null }, { path: '' }, {}, 'not json', { path: '/music/new' }];
    for (const answer of answers) {
      await page.route('**/select-folder', (route) => route.fulfill({
        contentType: 'application/json',
        body: typeof answer === 'string' ? answer : JSON.stringify(answer),
      }));
      const answered = page.waitForResponse('**/select-folder');
      await page.click('text=Browse');
      await answered;
      if (answer.path) {
        // The script reads the body after the response is in: wait for it.
        await waitFor(async () => await page.inputValue('#save_path') === answer.path,
          'the chosen folder in the field', 5000);
      } else {
        await sleep(50);
        assert.equal(await page.inputValue('#save_path'), original, JSON.stringify(answer));
      }
      await page.unroute('**/select-folder');
    }
    assert.equal(await page.isVisible('#main-panel'), true);
  });
});

test('an empty URL is refused by the browser; spaces get the queue\'s refusal under the form', async () => {
  await withOrvane({ }, async ({ server, browser }) => {
    const page = await browser.newPage();
    await recordScriptRequests(page);
    await page.goto(ORIGIN + '/');
    await page.evaluate(() => localStorage.setItem('quality', '480'));
    await page.reload();

    const sent = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      // The page's own word on its focus is no request of the form.
      if (url.hostname === '127.0.0.1' && request.method() === 'POST' && url.pathname !== '/page-focus') {
        sent.push(request);
      }
    });

    await page.click('.submit-btn');
    await sleep(200);
    assert.equal(sent.length, 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('embed_art')), null);

    await page.fill('#url', '   ');
    await page.click('text=Not embedded');
    const answer = page.waitForResponse('**/queue');
    await page.click('.submit-btn');
    const reply = await answer;
    assert.equal(reply.status(), 400);
    const { error } = await reply.json();
    assert.equal(typeof error, 'string');
    await waitFor(async () => await page.isVisible('#form-error'), 'the refusal under the form');

    assert.deepEqual(sent.map((r) => new URL(r.url()).pathname), ['/queue']);
    assert.deepEqual([...new URLSearchParams(sent[0].postData())],
      [['url', '   '], ['save_path', await page.inputValue('#save_path')], ['format', 'mp3'], ['embed_art', 'no']]);
    const after = await page.evaluate(() => ({
      error: document.getElementById('form-error').textContent,
      role: document.getElementById('form-error').getAttribute('role'),
      url: document.getElementById('url').value,
      main: getComputedStyle(document.getElementById('main-panel')).display,
      progress: document.getElementById('progress-panel').style.display,
      storage: { ...localStorage },
    }));
    // The form stays as it was, the link still in it.
    assert.deepEqual(after, {
      error, role: 'alert', url: '   ', main: 'block', progress: 'none',
      storage: { format: 'mp3', embed_art: 'no', quality: '480' },
    });
    assert.equal(fs.existsSync(path.join(server.dir, 'config.json')), false);
    assert.deepEqual(page.pageErrors, []);
  });
});

test('Exit: Cancel sends nothing, OK shows the shutdown card and ends the process', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    await page.click('#theme-btn');
    const sent = [];
    // A dialog takes the focus, which the page reports: no request of Exit's.
    page.on('request', (request) => { if (!request.url().endsWith('/page-focus')) sent.push(request.url()); });
    const messages = [];

    page.once('dialog', (dialog) => { messages.push([dialog.type(), dialog.message()]); dialog.dismiss(); });
    await page.click('text=Exit App');
    await sleep(200);
    assert.deepEqual(sent, []);
    assert.equal(await page.isVisible('#main-panel'), true);

    page.once('dialog', (dialog) => { messages.push([dialog.type(), dialog.message()]); dialog.accept(); });
    await page.click('text=Exit App');
    const status = await Promise.race([server.exited, sleep(10000).then(() => 'still running')]);
    assert.deepEqual(status, { code: 0, signal: null });
    assert.deepEqual(messages, [
      ['confirm', 'Are you sure you want to close Orvane down completely?'],
      ['confirm', 'Are you sure you want to close Orvane down completely?'],
    ]);
    assert.deepEqual(sent, [ORIGIN + '/shutdown-server']);

    const body = await page.evaluate(() => ({
      html: document.body.innerHTML,
      theme: document.documentElement.getAttribute('data-theme'),
      cardBackground: getComputedStyle(document.querySelector('.card-container')).backgroundColor,
    }));
    assert.deepEqual(body, {
      html: '<div class="card-container" style="margin:80px auto;text-align:center;">' +
        '<h3 style="color:#2c3e50;">Orvane has been shut down safely.</h3>' +
        '<p style="font-size:14px;color:var(--text-sub);">You can close this tab now.</p></div>',
      theme: 'dark',
      cardBackground: 'rgb(30, 30, 30)',
    });
  });
});

// "Open download folder" asks Orvane, which hands the remembered folder to
// the desktop's opener (a recording stand-in for xdg-open here: no file
// manager runs); once the folder is gone the page says so in words.
test('Open download folder: the remembered folder reaches the opener; a gone one is said', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-open-folder-'));
  const folder = path.join(dir, 'music');
  const opened = path.join(dir, 'opened.txt');
  fs.mkdirSync(path.join(dir, 'bin'));
  fs.writeFileSync(path.join(dir, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${opened}'\n`, { mode: 0o755 });
  try {
    const env = { PATH: path.join(dir, 'bin') + path.delimiter + process.env.PATH };
    await withOrvane({ defaultFolder: folder, env }, async ({ browser }) => {
      const page = await browser.newPage();
      await page.goto(ORIGIN + '/');
      const requests = [];
      page.on('request', (r) => { if (r.url().endsWith('/open-download-folder')) requests.push(r.postData() || ''); });
      const answer = page.waitForResponse('**/open-download-folder');
      await page.click('#open-download-folder');
      assert.equal((await answer).status(), 204);
      await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').split('\n').includes(folder),
        'the folder to reach the opener', 5000);
      assert.deepEqual(requests, ['']);
      assert.equal(await page.isHidden('#form-error'), true);

      fs.rmSync(folder, { recursive: true });
      const gone = page.waitForResponse('**/open-download-folder');
      await page.click('#open-download-folder');
      assert.equal((await gone).status(), 404);
      await page.waitForSelector('#form-error:not([hidden])');
      assert.equal(await page.textContent('#form-error'), 'The download folder is no longer there. Choose another with Browse.');
      assert.equal(fs.existsSync(folder), false);
      assert.deepEqual(page.pageErrors || [], []);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
