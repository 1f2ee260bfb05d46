// Shared set-up for the browser tests: a real orvane process in a fresh
// working directory, and a headless Chromium that can reach 127.0.0.1 only.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

// playwright-core lives in the build folder (install.mjs puts it there),
// so it is resolved from that folder rather than from beside this file.
const packagesDir = process.env.ORVANE_BROWSER_PACKAGES;
if (!packagesDir) {
  throw new Error('ORVANE_BROWSER_PACKAGES must name the folder install.mjs filled');
}
export const { chromium } = createRequire(path.join(packagesDir, 'package.json'))('playwright-core');

export const ORIGIN = 'http://127.0.0.1:5000';
const PORT = 5000;

const orvaneBin = process.env.ORVANE_BIN;
if (!orvaneBin) {
  throw new Error('ORVANE_BIN must name the orvane executable');
}

export const screenshotDir = process.env.ORVANE_SCREENSHOT_DIR ||
  path.join(os.tmpdir(), 'orvane-screenshots');

function portAnswers() {
  return new Promise((resolve) => {
    const socket = net.connect(PORT, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `condition` until it gives a true value; each call, too, is held
// to the deadline, so a condition that never settles fails in time.
export async function waitFor(condition, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await withDeadline(Promise.resolve().then(condition), what,
      Math.max(deadline - Date.now(), 1000));
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out after ' + timeoutMs + ' ms waiting for ' + what);
    await sleep(50);
  }
}

// Races `promise` against a deadline, so nothing a test awaits can hang it.
export function withDeadline(promise, what, timeoutMs = 20000) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('timed out after ' + timeoutMs + ' ms waiting for ' + what)), timeoutMs);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// Waits until every CSS transition and finite animation in the page has finished,
// so computed styles read afterwards are end states, not frames between.
// getAnimations() flushes pending style first, so a transition that a
// change just caused is already among them. The deadline is kept here in
// node: a test may have paused the page's own clock.
export async function transitionsSettled(page, timeoutMs = 5000) {
  await withDeadline(page.evaluate(() =>
    // A repeating animation (the moving bar) never finishes: not waited for.
    Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity)
      .map((a) => a.finished.catch(() => null))).then(() => null)),
  'the page\'s transitions to end', timeoutMs);
}

// Starts orvane in a temporary working directory of its own. `defaultFolder`
// (created if missing) is written to config.json; without it no settings file
// exists. HOME points into the directory, so the fallback Downloads folder is
// known and nothing touches the real home.
// `env` adds to (or replaces) the environment the program gets.
// `userFolders`: the program keeps its files in the user's folders below
// HOME, as without --data-dir, and finds the directory's files as earlier ones.
export async function startOrvane({ defaultFolder, env: extraEnv = {}, userFolders = false } = {}) {
  // A listener left from elsewhere would answer in our place (and may share
  // the port with ours), so wait for the previous test's process to go and
  // refuse to start beside anything else.
  await waitFor(async () => !await portAnswers(), 'port 5000 to be free of other listeners', 5000);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-browser-'));
  const home = path.join(dir, 'home');
  const stubs = path.join(dir, 'stub-bin');
  fs.mkdirSync(home);
  fs.mkdirSync(stubs);
  // The program opens the page in the desktop browser at start; here that
  // opener does nothing, the test drives its own browser.
  fs.writeFileSync(path.join(stubs, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  if (defaultFolder !== undefined) {
    fs.mkdirSync(defaultFolder, { recursive: true });
    fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ default_path: defaultFolder }));
  }

  // No desktop session either: without a display and a session bus the
  // tray stays away and "Open Folder" falls back to the xdg-open above.
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: dir, PATH: stubs + path.delimiter + process.env.PATH };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS']) delete env[name];
  Object.assign(env, extraEnv);
  // Its settings, queue and history stay in this folder, whatever the home.
  const child = spawn(orvaneBin, userFolders ? [] : ['--data-dir', dir], {
    cwd: dir,
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  let exitStatus = null;
  exited.then((status) => { exitStatus = status; });

  await waitFor(async () => {
    if (exitStatus) throw new Error('orvane ended at start: ' + JSON.stringify(exitStatus) + ' ' + stderr);
    try {
      return (await fetch(ORIGIN + '/', { signal: AbortSignal.timeout(2000) })).ok;
    } catch {
      return false;
    }
  }, 'orvane to answer on port 5000');

  return {
    dir,
    home,
    child,
    exited,
    get exitStatus() { return exitStatus; },
    async stop() {
      if (exitStatus) return exitStatus;
      try {
        await fetch(ORIGIN + '/shutdown-server', { method: 'POST', signal: AbortSignal.timeout(2000) });
      } catch {
        // The process ends without answering.
      }
      const status = await Promise.race([exited, sleep(5000).then(() => null)]);
      if (status) return status;
      child.kill('SIGKILL');
      return withDeadline(exited, 'orvane to end after SIGKILL', 10000);
    },
  };
}

function chromiumPath() {
  return execFileSync('which', ['chromium'], { encoding: 'utf8', timeout: 10000 }).trim();
}

// Chromium without a session bus: on one it has the accessibility bus
// started (at-spi-bus-launcher and its dbus-daemon), which outlives the
// browser, and without one but with a display it starts a session bus of
// its own. Neither is needed headless; nothing the test starts stays.
export function browserEnv() {
  return { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'disabled:', NO_AT_BRIDGE: '1' };
}

// Chromium from PATH, headless, with a fresh profile. Nothing may leave the
// machine: the resolver knows no host but 127.0.0.1 (this also stops the
// font preconnects, which request routing never sees), and every request
// routed to another host is aborted and noted in `blocked`.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    timeout: 30000,
    env: browserEnv(),
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
  const blocked = [];
  async function newPage({ width = 1280, height = 900, userAgent } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, ...(userAgent && { userAgent }) });
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === '127.0.0.1') return route.fallback();
      blocked.push(url.href);
      return route.abort('blockedbyclient');
    });
    const page = await context.newPage();
    page.on('pageerror', (error) => { page.pageErrors.push(error); });
    page.pageErrors = [];
    return page;
  }
  return { browser, blocked, newPage, close: () => browser.close() };
}

// Runs `body` with a started orvane and a browser, and always cleans up.
export async function withOrvane(options, body) {
  const server = await startOrvane(options);
  const browser = await launchBrowser();
  try {
    return await body({ server, browser });
  } finally {
    await browser.close().catch(() => {});
    await server.stop();
    fs.rmSync(server.dir, { recursive: true, force: true });
  }
}

// Notes, in the page, every request the script starts, in the order it
// starts them (the browser may put them on the wire in another order).
export function recordScriptRequests(page) {
  return page.addInitScript(() => {
    window.__scriptRequests = [];
    const originalFetch = window.fetch;
    window.fetch = function (resource, init) {
      // The tool check, the settings read after load and the page's focus
      // report are features of their own (notice.test.mjs, signin.test.mjs,
      // more_options.test.mjs, the notifications' tests).
      const read = String(resource);
      const settingsRead = (read === '/cookies-setting' || read === '/settings') && !(init && init.method);
      if (read !== '/tools' && read !== '/page-focus' && !settingsRead) {
        window.__scriptRequests.push(((init && init.method) || 'GET') + ' ' + resource);
      }
      return originalFetch.apply(this, arguments);
    };
    window.__eventSources = [];
    window.EventSource = class extends window.EventSource {
      constructor(url, options) {
        window.__scriptRequests.push('EventSource ' + url);
        super(url, options);
        window.__eventSources.push(this);
      }
    };
  });
}

// Reads the page's choices and visible state in one go.
export function pageState(page) {
  return page.evaluate(() => {
    const checked = (name) => {
      const radio = document.querySelector('input[name="' + name + '"]:checked');
      return radio ? radio.id : null;
    };
    const storage = {};
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      storage[key] = localStorage.getItem(key);
    }
    return {
      theme: document.documentElement.getAttribute('data-theme'),
      themeButton: document.getElementById('theme-btn').textContent,
      format: checked('format'),
      embedArt: checked('embed_art'),
      quality: checked('quality'),
      mp3Options: document.getElementById('mp3-options').style.display,
      mp4Options: document.getElementById('mp4-options').style.display,
      storage,
    };
  });
}

// Field names and values of a multipart body, in order.
export function multipartFields(request) {
  const contentType = request.headers()['content-type'] || '';
  const boundary = /boundary=(.+)$/.exec(contentType);
  if (!boundary) throw new Error('not multipart: ' + contentType);
  const body = request.postDataBuffer().toString('utf8');
  const fields = [];
  for (const part of body.split('--' + boundary[1])) {
    const match = /name="([^"]*)"\r\n\r\n([\s\S]*)\r\n$/.exec(part);
    if (match) fields.push([match[1], match[2]]);
  }
  return fields;
}

export function saveScreenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  return page.screenshot({ path: path.join(screenshotDir, name + '.png'), fullPage: true });
}
