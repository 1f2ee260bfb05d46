// The served page against the real server: the document, the saved
// choices, theme and format switching, the invalid-URL round trip, exit,
// and a download request that gets no answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  ORIGIN, withOrvane, pageState, multipartFields, recordScriptRequests, waitFor, sleep,
  transitionsSettled,
} from './harness.mjs';

const FONT_CSS = 'https://fonts.googleapis.com/css2?family=Montserrat:wght@400;700;800' +
  '&family=Poppins:wght@400;500;600&display=swap';

test('the document is one request: fonts blocked, fallback font, escaped folder', async () => {
  const tricky = 'Tom & Jerry "quoted" \'single\' <angle> Grüße';
  await withOrvane({}, async ({ server, browser }) => {
    const folder = path.join(server.dir, tricky);
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(server.dir, 'config.json'), JSON.stringify({ default_path: folder }));

    const page = await browser.newPage();
    const local = [];
    page.on('request', (request) => {
      // The tool check and the cookies setting read after load are features
      // of their own (notice.test.mjs, signin.test.mjs).
      const url = new URL(request.url());
      if (url.hostname === '127.0.0.1' && !['/tools', '/cookies-setting'].includes(url.pathname)) {
        local.push(request.url());
      }
    });
    const response = await page.goto(ORIGIN + '/');
    assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
    await page.waitForLoadState('load');

    // Style and script are inline: the page itself is the only local request.
    assert.deepEqual(local, [ORIGIN + '/']);
    assert.deepEqual(browser.blocked, [FONT_CSS]);

    const doc = await page.evaluate(() => ({
      doctype: document.doctype && document.doctype.name,
      head: [...document.head.children].map((e) => [e.tagName, e.getAttribute('rel'),
        e.getAttribute('href'), e.getAttribute('crossorigin')]),
      rootAttributes: document.documentElement.getAttributeNames(),
      lastOfBody: [...document.body.children].filter((e) => e.id !== 'tool-notice').at(-1).tagName,
      inlineScripts: document.querySelectorAll('script:not([src])').length,
      folder: document.getElementById('save_path').value,
      fontsDeclared: document.fonts.size,
    }));
    assert.equal(doc.doctype, 'html');
    assert.deepEqual(doc.head, [
      ['LINK', 'preconnect', 'https://fonts.googleapis.com', null],
      ['LINK', 'preconnect', 'https://fonts.gstatic.com', ''],
      ['LINK', 'stylesheet', FONT_CSS, null],
      ['STYLE', null, null, null],
    ]);
    // The script gives the root its theme; the markup gives it nothing.
    assert.deepEqual(doc.rootAttributes, ['data-theme']);
    assert.equal(doc.lastOfBody, 'SCRIPT');
    assert.equal(doc.inlineScripts, 1);
    assert.equal(doc.folder, folder);
    assert.equal(doc.fontsDeclared, 0);

    // Without the font service the text falls back to the generic family:
    // the title measures exactly like the same text set in sans-serif.
    const widths = await page.evaluate(() => {
      const title = document.querySelector('.app-title');
      const probe = title.cloneNode(true);
      probe.style.fontFamily = 'sans-serif';
      probe.style.position = 'absolute';
      title.parentNode.appendChild(probe);
      const result = {
        family: getComputedStyle(title).fontFamily,
        title: title.getBoundingClientRect().width,
        fallback: probe.getBoundingClientRect().width,
        titleText: title.innerText,
      };
      probe.remove();
      return result;
    });
    assert.equal(widths.family, 'Montserrat, sans-serif');
    assert.ok(widths.title > 100);
    assert.equal(widths.title, widths.fallback);
    assert.equal(widths.titleText, 'ORVANE');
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

test('theme toggle switches the eight variables and nothing fixed', async () => {
  const light = {
    '--bg-body': '#f8f9fa', '--bg-card': '#ffffff', '--text-main': '#1a1a1a',
    '--text-sub': '#7f8c8d', '--text-label': '#2c3e50', '--border-input': '#e2e8f0',
    '--bg-input': '#fcfcfc', '--shadow': 'rgba(0, 0, 0, 0.04)',
  };
  const dark = {
    '--bg-body': '#121212', '--bg-card': '#1e1e1e', '--text-main': '#f5f6fa',
    '--text-sub': '#a4b0be', '--text-label': '#dcdde1', '--border-input': '#2f3542',
    '--bg-input': '#2f3542', '--shadow': 'rgba(0, 0, 0, 0.25)',
  };
  const look = (page) => page.evaluate((names) => {
    const rootStyle = getComputedStyle(document.documentElement);
    const vars = {};
    for (const name of names) vars[name] = rootStyle.getPropertyValue(name).trim();
    const bg = (selector) => getComputedStyle(document.querySelector(selector)).backgroundColor;
    return {
      vars,
      fixed: [bg('.submit-btn'), bg('.flex-row button'), bg('.exit-switch'),
        getComputedStyle(document.querySelector('.app-author')).color, bg('#download-bar')],
      button: document.getElementById('theme-btn').textContent,
      theme: document.documentElement.getAttribute('data-theme'),
      stored: localStorage.getItem('theme'),
    };
  }, Object.keys(light));
  const fixed = ['rgb(39, 174, 96)', 'rgb(44, 62, 80)', 'rgb(192, 57, 43)',
    'rgb(178, 190, 195)', 'rgb(241, 242, 246)'];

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

test('an empty URL is refused by the browser; spaces get the invalid-URL reply', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const page = await browser.newPage();
    await recordScriptRequests(page);
    await page.goto(ORIGIN + '/');
    await page.evaluate(() => localStorage.setItem('quality', '480'));
    await page.reload();

    const sent = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.hostname === '127.0.0.1' && !['/', '/tools'].includes(url.pathname)) sent.push(request);
    });

    await page.click('.submit-btn');
    await sleep(200);
    assert.equal(sent.length, 0);
    assert.equal(await page.isVisible('#main-panel'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('embed_art')), null);

    await page.fill('#url', '   ');
    await page.click('text=Not embedded');
    await page.click('.submit-btn');
    const card = page.locator('body > .card-container').last();
    await waitFor(async () => (await card.getAttribute('id')) === null, 'the result card');

    // The three requests leave in this order, with one multipart body.
    assert.deepEqual(await page.evaluate(() => window.__scriptRequests),
      ['POST /fetch-preview', 'EventSource /progress-stream', 'POST /submit']);
    const submit = sent.find((r) => r.url().endsWith('/submit'));
    const preview = sent.find((r) => r.url().endsWith('/fetch-preview'));
    const expectedFields = [['url', '   '], ['save_path', await page.inputValue('#save_path')],
      ['format', 'mp3'], ['embed_art', 'no']];
    assert.deepEqual(multipartFields(submit), expectedFields);
    assert.deepEqual(multipartFields(preview), expectedFields);

    assert.equal(await card.innerHTML(), '<h3>Error: Invalid URL.</h3>');
    const layout = await page.evaluate(() => ({
      last: document.body.lastElementChild.className,
      main: document.getElementById('main-panel').style.display,
      progress: document.getElementById('progress-panel').style.display,
      storage: { ...localStorage },
    }));
    assert.deepEqual(layout, {
      last: 'card-container', main: 'none', progress: 'none',
      storage: { format: 'mp3', embed_art: 'no', quality: '480' },
    });
    assert.equal(fs.existsSync(path.join(server.dir, 'config.json')), false);
  });
});

test('Exit: Cancel sends nothing, OK shows the shutdown card and ends the process', async () => {
  await withOrvane({}, async ({ server, browser }) => {
    const page = await browser.newPage();
    await page.goto(ORIGIN + '/');
    await page.click('#theme-btn');
    const sent = [];
    page.on('request', (request) => sent.push(request.url()));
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
        '<p style="font-size:14px;color:#7f8c8d;">You can close this tab now.</p></div>',
      theme: 'dark',
      cardBackground: 'rgb(30, 30, 30)',
    });
  });
});
