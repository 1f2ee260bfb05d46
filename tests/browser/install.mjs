// Installs the pinned packages of package-lock.json with `npm ci`, unless
// node_modules already holds exactly those versions (then nothing is asked
// of the registry, so a run without network works once installed).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const lock = JSON.parse(fs.readFileSync(path.join(here, 'package-lock.json'), 'utf8'));

function installedVersion(packagePath) {
  try {
    return JSON.parse(fs.readFileSync(path.join(here, packagePath, 'package.json'), 'utf8')).version;
  } catch {
    return null;
  }
}

const stale = Object.entries(lock.packages)
  .filter(([packagePath]) => packagePath !== '')
  .filter(([packagePath, entry]) => installedVersion(packagePath) !== entry.version);

if (stale.length > 0) {
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  execFileSync(npm, ['ci', '--no-audit', '--no-fund'], { cwd: here, stdio: 'inherit' });
} else {
  console.log('node_modules matches package-lock.json');
}
