// The settings of an earlier version, found in the folder Orvane is started
// from: the page says once that they were copied into the user's folders,
// and shows the remembered folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ORIGIN, saveScreenshot, waitFor, withOrvane } from './harness.mjs';

test('earlier settings are copied and the page says so', async () => {
  const remembered = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-remembered-'));
  try {
    await withOrvane({ defaultFolder: remembered, userFolders: true }, async ({ server, browser }) => {
      const copied = path.join(server.home, '.config', 'orvane', 'config.json');
      assert.deepEqual(JSON.parse(fs.readFileSync(copied, 'utf8')), { default_path: remembered });
      const page = await browser.newPage();
      await page.goto(ORIGIN + '/');
      const notice = page.locator('#queue-notice');
      await waitFor(async () => await notice.isVisible(), 'the notice about the earlier files');
      const text = await notice.textContent();
      assert.match(text, /were copied there and left as they were\./);
      assert.ok(text.includes(server.dir), text);
      assert.ok(text.includes(path.join(server.home, '.config', 'orvane')), text);
      assert.equal(await page.inputValue('#save_path'), remembered);
      await saveScreenshot(page, 'earlier-files-notice');
    });
  } finally {
    fs.rmSync(remembered, { recursive: true, force: true });
  }
});
