// The clean-up panel in headless Chromium against the real test bridge: a
// release package (its folder is the game folder) holding what a build and
// the game leave behind.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  BUILD_ID,
  CONCURRENCY,
  barrier,
  checkedShot as shot,
  hold,
  ipcCalls,
  pageFormat,
  pageText,
  sharedBrowser,
  startLauncher,
  toastLog,
  toastsShown,
  watchPageProblems,
  writeDump,
} from './fixture.js';

const browser = sharedBrowser();
const ORDER = ['build', 'nup', 'logs', 'downloads', 'leftovers', 'shaders'];
const KIB = 1024;

async function put(file, bytes) {
  await fs.mkdir(path.dirname(file), { recursive: true });
  await fs.writeFile(file, Buffer.alloc(bytes, 1));
}

// Files of every group, by group, relative to the game folder.
const LEFTOVERS = {
  build: [['build/obj/a.o', 300 * KIB], ['build/lift/b.c', 20 * KIB]],
  nup: [['nup_dump/romfs/data.bin', 150 * KIB]],
  logs: [['work/logs/game.log', 5 * KIB], ['crash-1.dmp', 2 * KIB]],
  downloads: [['upscalers/zig-0.14.zip', 7 * KIB]],
  leftovers: [['save/account/slot.work.1/x', 1 * KIB]],
  shaders: [['user/cache/pipeline.bin', 64 * KIB]],
};
const groupBytes = (id) => LEFTOVERS[id].reduce((sum, [, bytes]) => sum + bytes, 0);

// Game files inside the unpack folder, so that "nup" is in use.
async function chooseDumpInUnpack(launcher) {
  const dump = path.join(launcher.launcherDir, 'nup_dump', 'dump');
  await writeDump(dump);
  await fs.mkdir(path.join(launcher.launcherDir, 'qm4'), { recursive: true });
  await fs.writeFile(path.join(launcher.launcherDir, 'qm4', 'supported_builds.txt'), `${BUILD_ID} 1.0.0\n`);
  await fs.writeFile(
    path.join(launcher.configHome, 'org.qm4va2.launcher', 'launcher.json'),
    JSON.stringify({ skip_update_check: true, lang: launcher.lang, dump_dir: dump }),
  );
}

// A release package with the clean-up panel open. `leftovers`: write every
// group's files; `inUse`: the game files lie in the unpack folder.
async function openClean(t, { lang = 'en', leftovers = true, inUse = false, layout = 'release', refused, route } = {}) {
  const launcher = await startLauncher(t, { browser: browser(), layout, config: { skip_update_check: true, lang } });
  launcher.lang = lang;
  const game = launcher.launcherDir;
  if (leftovers) for (const files of Object.values(LEFTOVERS)) for (const [rel, bytes] of files) await put(path.join(game, rel), bytes);
  if (inUse) await chooseDumpInUnpack(launcher);
  const { page } = launcher;
  const problems = watchPageProblems(page, { refused });
  const calls = ipcCalls(page);
  if (route) await route(page);
  await page.goto(launcher.url);
  await page.click('#tb-settings');
  await page.click('.tabs [data-go="clean"]');
  await page.locator('#clean-card').waitFor();
  return { ...launcher, page, game, problems, calls };
}

const shown = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#clean-list > .clean-item')].map((el) => ({
      id: el.dataset.id,
      title: el.querySelector('.clean-title').textContent,
      hint: el.querySelector('.clean-hint').textContent,
      hover: el.title,
      size: el.querySelector('.clean-size').textContent,
      checked: el.querySelector('input').checked,
      disabled: el.querySelector('input').disabled,
    })),
  );
const runButton = (page) => page.locator('#clean-card [data-action="run"]');
const exists = (file) =>
  fs.access(file).then(
    () => true,
    () => false,
  );


describe('clean-up panel', { concurrency: CONCURRENCY }, () => {
  for (const lang of ['en', 'zh']) {
    test(`groups in fixed order, a blocked one, Remove asked first, busy, freed (${lang})`, async (t) => {
      // The scan answers its items backwards and with one the panel does not know.
      const route = (page) =>
        page.route('**/ipc/clean_scan', async (r) => {
          const answer = await r.fetch();
          const items = await answer.json();
          await r.fulfill({ response: answer, json: [{ id: 'update', path: '/x', bytes: 9, blocked: null }, ...items.reverse()] });
        });
      const s = await openClean(t, { lang, inUse: true, route });
      const { page } = s;
      const text = (key, params) => pageText(page, key, params);
      assert.equal(await page.locator('[data-panel="clean"] .panel-title').textContent(), await text('files.cleanTitle'));
      assert.equal(await page.locator('[data-panel="clean"] .panel-hint').textContent(), await text('files.cleanHint'));

      const expected = [];
      for (const id of ORDER) {
        const blocked = id === 'nup';
        const hint = await text(blocked ? `files.cleanBlocked.${id}` : `files.cleanHint.${id}`);
        // The unpack folder also holds the chosen dump.
        const size = id === 'nup' ? (await shown(page))[1].size : await pageFormat(page, 'size', groupBytes(id));
        expected.push({ id, title: await text(`files.clean.${id}`), hint, hover: hint, size, checked: false, disabled: blocked });
      }
      assert.deepEqual(await shown(page), expected);
      assert.ok(await runButton(page).isDisabled(), 'nothing chosen');
      assert.equal(await runButton(page).textContent(), await text('files.cleanRun', { size: '0 KB' }));

      // A blocked group's box cannot be ticked.
      await page.locator('#clean-nup').click({ force: true });
      assert.equal((await shown(page))[1].checked, false);

      await page.locator('#clean-logs').check();
      await page.locator('#clean-shaders').check();
      const freed = await pageFormat(page, 'size', groupBytes('logs') + groupBytes('shaders'));
      assert.equal(await runButton(page).textContent(), await text('files.cleanRun', { size: freed }));
      assert.ok(await runButton(page).isEnabled());
      await shot(t, page, 'clean', lang);

      // The danger confirmation names the chosen groups; declining removes nothing.
      await runButton(page).click();
      const dialog = page.locator('.dialog-backdrop');
      await page.locator('.dialog-card.danger').waitFor();
      assert.equal(await dialog.locator('.dialog-title').textContent(), await text('files.cleanTitle'));
      const names = `${await text('files.clean.logs')}, ${await text('files.clean.shaders')}`;
      assert.equal(await dialog.locator('.dialog-text').textContent(), await text('files.cleanConfirm', { names }));
      assert.equal(await dialog.locator('[data-answer="yes"]').textContent(), await text('files.cleanGo'));
      await shot(t, page, 'clean-confirm', lang);
      await dialog.locator('[data-answer="no"]').click();
      await dialog.waitFor({ state: 'detached' });
      await barrier(page, s.calls);
      assert.ok(!s.calls.includes('clean_run'));
      assert.ok(await exists(path.join(s.game, 'work/logs/game.log')));

      // While the removal runs, every box and button of the panel is disabled.
      const release = await hold(page, 'clean_run');
      await runButton(page).click();
      await dialog.locator('[data-answer="yes"]').click();
      await page.locator('#clean-card [data-action="run"].busy .btn-loader').waitFor();
      assert.equal(await page.locator('[data-panel="clean"] :is(button, input):not([disabled])').count(), 0);
      await shot(t, page, 'clean-busy', lang);
      release();

      assert.deepEqual(await toastsShown(page, 1), [['toast ok', await text('files.cleaned', { size: freed })]]);
      await page.locator('#clean-logs').waitFor({ state: 'detached' });
      assert.deepEqual(
        (await shown(page)).map((item) => item.id),
        ['build', 'nup', 'downloads', 'leftovers'],
      );
      assert.equal(await runButton(page).textContent(), await text('files.cleanRun', { size: '0 KB' }));
      for (const rel of ['work/logs', 'crash-1.dmp', 'user/cache']) assert.ok(!(await exists(path.join(s.game, rel))), rel);
      for (const rel of ['build/obj/a.o', 'nup_dump/romfs/data.bin', 'upscalers/zig-0.14.zip', 'user'])
        assert.ok(await exists(path.join(s.game, rel)), rel);
      assert.deepEqual(s.problems, []);
    });

    test(`nothing to clean; a scan that fails is noticed and can be tried again (${lang})`, async (t) => {
      const s = await openClean(t, { lang, leftovers: false });
      assert.equal(await s.page.locator('#clean-nothing').textContent(), await pageText(s.page, 'files.cleanNothing'));
      assert.ok(await runButton(s.page).isDisabled());
      await shot(t, s.page, 'clean-nothing', lang);

      // Without a repository the settings panel on the way is refused too.
      const refused = ['/ipc/clean_scan', '/ipc/read_settings', '/ipc/upscaler_files'];
      const plain = await openClean(t, { lang, leftovers: false, layout: 'plain', refused });
      const { page } = plain;
      const [[kind, message]] = await toastsShown(page, 1);
      assert.equal(kind, 'toast error');
      assert.equal(await page.locator('[data-panel="clean"] .banner-danger').textContent(), message);
      assert.ok(await runButton(page).isDisabled());
      await shot(t, page, 'clean-load-failed', lang);
      await page.click('#clean-card [data-action="rescan"]');
      await toastsShown(page, 2);
      assert.equal(plain.calls.filter((c) => c === 'clean_scan').length, 2);
      assert.deepEqual([...s.problems, ...plain.problems], []);
    });
  }

  test('a reload drops chosen groups that went away or became blocked; a refused removal is noticed', async (t) => {
    const s = await openClean(t, { refused: ['/ipc/clean_run'] });
    const { page } = s;
    await page.locator('#clean-nup').check();
    await page.locator('#clean-logs').check();

    // Look again after the logs went: only the unpack folder stays chosen.
    await fs.rm(path.join(s.game, 'work'), { recursive: true });
    await fs.rm(path.join(s.game, 'crash-1.dmp'));
    await page.click('#clean-card [data-action="rescan"]');
    await page.locator('#clean-logs').waitFor({ state: 'detached' });
    assert.ok(await page.locator('#clean-nup').isChecked());
    const nupSize = await pageFormat(page, 'size', groupBytes('nup'));
    assert.equal(await runButton(page).textContent(), await pageText(page, 'files.cleanRun', { size: nupSize }));

    // The game files move into the unpack folder before the removal: the
    // backend's own fresh scan refuses, and the reload drops the choice.
    await chooseDumpInUnpack(s);
    await runButton(page).click();
    await page.locator('.dialog-backdrop [data-answer="yes"]').click();
    assert.deepEqual(await toastsShown(page, 1), [['toast error', "nup: the game's data is read from this folder"]]);
    await page.waitForFunction(() => document.querySelector('#clean-nup')?.disabled);
    assert.equal(await page.locator('#clean-nup').isChecked(), false);
    assert.ok(await runButton(page).isDisabled());
    assert.ok(await exists(path.join(s.game, 'nup_dump/romfs/data.bin')));
    assert.equal((await toastLog(page)).length, 1);
    assert.deepEqual(s.problems, []);
  });
});
