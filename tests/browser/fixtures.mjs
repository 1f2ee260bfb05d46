// The fixture site from tests/fixtures: media made with FFmpeg, served on
// 127.0.0.1 by its own small server, for the real yt-dlp to fetch.
import { spawn, execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { withDeadline } from './harness.mjs';

const fixturesDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
// Shared with the other end-to-end tests, which use the same folder.
const mediaDir = process.env.ORVANE_FIXTURE_DIR ||
  path.join(os.tmpdir(), 'orvane-fixtures-' + os.userInfo().uid);

// Makes the media (kept between runs) and starts the server on a free port.
// Starts one of the fixture servers (`python3 SCRIPT ARGS...`, which prints
// "READY <url>" once it listens) and answers its address and a stop.
export async function startFixtureServer(script, args, what, { stdin = 'ignore' } = {}) {
  const child = spawn('python3', [path.join(fixturesDir, script), ...args],
    { stdio: [stdin, 'pipe', 'inherit'] });
  const url = await withDeadline(new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const ready = /^READY (\S+)/m.exec(out);
      if (ready) resolve(ready[1]);
    });
    child.once('exit', (code) => reject(new Error(what + ' ended: ' + code)));
  }), what + ' to be ready', 20000).catch((error) => {
    child.kill('SIGKILL');
    throw error;
  });
  return {
    url,
    stop() {
      child.kill('SIGTERM');
    },
  };
}

export async function startFixtureSite() {
  execFileSync('python3', [path.join(fixturesDir, 'make_media.py'), mediaDir],
    { stdio: 'ignore', timeout: 240000 });
  return startFixtureServer('media_server.py', [mediaDir], 'the fixture server');
}
