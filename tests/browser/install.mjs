// Installs the pinned packages of package-lock.json with `npm ci` into a
// folder of the build (its one argument, or ORVANE_BROWSER_PACKAGES), never
// into the source tree. Nothing is asked of the registry when that folder
// already holds exactly those versions, so a run without network works
// once installed.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const target = process.argv[2] || process.env.ORVANE_BROWSER_PACKAGES;
if (!target) {
  console.error('usage: node install.mjs PACKAGE_FOLDER (the build\'s browser-packages)');
  process.exit(2);
}
fs.mkdirSync(target, { recursive: true });

const manifests = ['package.json', 'package-lock.json'];
const lockText = fs.readFileSync(path.join(here, 'package-lock.json'), 'utf8');
const lock = JSON.parse(lockText);

function installedVersion(packagePath) {
  try {
    return JSON.parse(fs.readFileSync(path.join(target, packagePath, 'package.json'), 'utf8')).version;
  } catch {
    return null;
  }
}

const stale = Object.entries(lock.packages)
  .filter(([packagePath]) => packagePath !== '')
  .filter(([packagePath, entry]) => installedVersion(packagePath) !== entry.version);
const copied = manifests.every((name) => {
  try {
    return fs.readFileSync(path.join(target, name), 'utf8') === fs.readFileSync(path.join(here, name), 'utf8');
  } catch {
    return false;
  }
});

if (stale.length > 0 || !copied) {
  for (const name of manifests) fs.copyFileSync(path.join(here, name), path.join(target, name));
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  execFileSync(npm, ['ci', '--no-audit', '--no-fund'], { cwd: target, stdio: 'inherit', timeout: 240000 });
} else {
  console.log(target + ' matches package-lock.json');
}
