// The update view through the real update worker: a release package
// checked, downloaded from a loopback file server, verified, unpacked,
// installed over the launcher folder and judged for a rebuild; and a
// download cancelled from the card.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';
import { CONCURRENCY, notUnderWine, sharedBrowser, startLauncher, startServer, watchPageProblems } from './fixture.js';

const browser = sharedBrowser();
const RELEASES = '/repos/Pelwick/qm4-va2-recomp/releases';
const ASSET = 'qm4-va2-recomp-v9.2.0.zip';
const MIB = 2 ** 20;

// A launcher package zip (bsdtar writes it) with one top folder; `filler`
// bytes of noise make the download take a while when trickled.
async function packageZip(t, filler) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-package-'));
  t.after(() => fs.rm(dir, { recursive: true, force: true }));
  const root = path.join(dir, 'qm4-v9.2.0');
  const files = {
    'qm4-launcher': '#!/bin/sh\nexit 0\n',
    'runtime/qm4_rt.dll': 'runtime v9.2.0',
    'engine/qm4_quorle_setup.py': 'engine v9.2.0',
    'tools/python/python.exe': '#!/bin/sh\nexit 0\n',
    'qm4/hooks/table.txt': 'hooks v9.2.0',
    'runtime/filler.bin': randomBytes(filler),
  };
  for (const [name, content] of Object.entries(files)) {
    await fs.mkdir(path.dirname(path.join(root, name)), { recursive: true });
    await fs.writeFile(path.join(root, name), content);
  }
  const zip = path.join(dir, ASSET);
  await promisify(execFile)('bsdtar', ['-a', '-cf', zip, '-C', dir, 'qm4-v9.2.0']);
  return fs.readFile(zip);
}

async function open(t, { filler, trickle }) {
  const server = await startServer(t);
  const bytes = await packageZip(t, filler);
  server.route('/pkg.zip', { body: bytes, type: 'application/zip', trickle });
  server.route(RELEASES, {
    body: [
      {
        tag_name: 'v9.2.0',
        name: 'v9.2.0',
        draft: false,
        body: "## What's new\n- A new runtime",
        html_url: 'http://127.0.0.1/releases/v9.2.0',
        assets: [
          {
            name: ASSET,
            browser_download_url: `${server.base}/pkg.zip`,
            size: bytes.length,
            digest: `sha256:${createHash('sha256').update(bytes).digest('hex')}`,
          },
        ],
      },
    ],
  });
  const launcher = await startLauncher(t, {
    browser: browser(),
    layout: 'release',
    config: { skip_update_check: true },
    env: { QM4_BRIDGE_RELEASE_BASE: server.base, JORV_LAUNCHER_PRETEND_VERSION: '1.0.0' },
  });
  const app = launcher.launcherDir;
  await fs.mkdir(path.join(app, 'qm4', 'hooks'), { recursive: true });
  await fs.writeFile(path.join(app, 'qm4', 'hooks', 'table.txt'), 'hooks v1.0.0');
  const problems = watchPageProblems(launcher.page);
  await launcher.page.goto(launcher.url);
  await launcher.page.locator('#home-card').waitFor();
  // The title bar's button checks and opens the update view.
  await launcher.page.click('#tb-update');
  await launcher.page.locator('#update-start').waitFor();
  return { ...launcher, server, problems };
}

// Every distinct line and Cancel state, and every bar value, that the card
// showed while the update ran.
function recordCard(page) {
  return page.evaluate(() => {
    window.__seen = [];
    window.__bars = [];
    const note = () => {
      const now = document.querySelector('#update-progress')?.getAttribute('aria-valuenow');
      if (now && window.__bars.at(-1) !== Number(now)) window.__bars.push(Number(now));
      const message = document.querySelector('#update-message')?.textContent;
      const cancel = document.querySelector('#update-cancel');
      const line = message ? `${message} | ${cancel?.disabled ? 'no cancel' : 'cancel'}` : null;
      if (line && window.__seen.at(-1) !== line) window.__seen.push(line);
    };
    new MutationObserver(note).observe(document.querySelector('#view'), {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
}

describe('the update through the real worker', { concurrency: CONCURRENCY }, () => {
  test('from the check to installed, with the rebuild decision', notUnderWine('curl'), async (t) => {
    const { page, launcherDir, problems } = await open(t, { filler: 2 * MIB, trickle: { chunk: 256 * 1024, ms: 120 } });
    await recordCard(page);
    await page.click('#update-start');
    await page.locator('#update-restart').waitFor();

    const seen = await page.evaluate(() => window.__seen);
    const downloads = seen.filter((s) => s.startsWith(`Downloading ${ASSET} (`));
    assert.ok(downloads.length > 0, `a download was shown: ${seen.join('; ')}`);
    assert.ok(downloads.every((s) => s.endsWith('| cancel')), seen.join('; '));
    assert.ok(
      seen.filter((s) => !s.startsWith('Downloading') && !s.startsWith('Starting')).every((s) => s.endsWith('| no cancel')),
      seen.join('; '),
    );
    const bars = await page.evaluate(() => window.__bars);
    assert.ok(bars.length > 0 && bars.every((b, i) => b >= 0 && b <= 100 && (i === 0 || b >= bars[i - 1])), `${bars}`);

    const body = await page
      .locator('#updatecard .update-body')
      .evaluate((el) => [...el.children].map((c) => c.innerText.replace(/\s+/g, ' ').trim()));
    assert.equal(body[0], 'Version 9.2.0 is installed. Restart the launcher to use it.');
    assert.match(body[1], /^Set up has to run again after the restart: this version changes the game build/);
    assert.equal(body[2], 'Restart the launcher');
    assert.equal(await fs.readFile(path.join(launcherDir, 'runtime', 'qm4_rt.dll'), 'utf8'), 'runtime v9.2.0');
    assert.equal(await fs.readFile(path.join(launcherDir, 'qm4', 'hooks', 'table.txt'), 'utf8'), 'hooks v9.2.0');
    assert.deepEqual(problems, []);
  });

  test('Cancel during the download ends the update; the card offers it again', notUnderWine('curl'), async (t) => {
    const { page, launcherDir, problems } = await open(t, { filler: 4 * MIB, trickle: { chunk: 64 * 1024, ms: 100 } });
    await page.click('#update-start');
    await page.locator('#update-progress:not(.indeterminate)').waitFor();
    await page.locator('#update-cancel:not([disabled])').click();
    await page.locator('#updatecard .banner-danger').waitFor();
    assert.equal(
      await page.locator('#updatecard .banner-danger').innerText(),
      'The update was cancelled. Nothing was changed.',
    );
    await page.locator('#update-start:not([disabled])').waitFor();
    assert.equal(await page.locator('#update-check').isDisabled(), false);
    assert.equal(await fs.readFile(path.join(launcherDir, 'qm4', 'hooks', 'table.txt'), 'utf8'), 'hooks v1.0.0');
    assert.deepEqual(problems, []);
  });
});
