// The saves view in headless Chromium against the real test bridge: a
// release package whose save folder and backups are written by the test.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  BUILD_ID,
  CONCURRENCY,
  SAFETY_MS,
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
  until,
  watchPageProblems,
  writeDump,
  writeScript,
  notUnderWine,
  shownPath,
} from './fixture.js';

const browser = sharedBrowser();
const ACCOUNT = '0100000000000000635232534e344d51';
const OLD = '20260101-090000';
const SAFETY = '20260102-101010-before-restore';
const JAN_1 = Date.UTC(2026, 0, 1, 9, 0, 0) / 1000;
const JAN_2 = Date.UTC(2026, 0, 2, 10, 10, 10) / 1000;

async function put(file, content, mtime) {
  await fs.mkdir(path.dirname(file), { recursive: true });
  await fs.writeFile(file, content);
  if (mtime) await fs.utimes(file, mtime, mtime);
}

// A folder of the test's own (the opener's record, an import source),
// removed when the test ends.
async function workDir(t) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-saves-'));
  t.after(() => fs.rm(dir, { recursive: true, force: true }));
  return dir;
}

// A release package (its folder is the game folder) with the saves view
// open. `saves`: write three save files, a bookkeeping file and two backups.
// `dump`: the game files are chosen (an import needs them).
// `clock`: the page's clock is held from the start (a notice's lifetime runs
// only when the test says).
async function openSaves(t, { lang = 'en', saves = true, dump = false, layout = 'release', refused, clock } = {}) {
  const work = await workDir(t);
  const opened = path.join(work, 'opened.txt');
  const opener = path.join(work, 'opener');
  await writeScript(opener, `printf '%s\\n' "$1" >> '${opened}'\n`);
  const launcher = await startLauncher(t, {
    browser: browser(),
    layout,
    config: { skip_update_check: true, lang, ...(dump ? { dump_dir: path.join(work, 'dump') } : {}) },
    env: { QM4_BRIDGE_OPENER: opener },
  });
  const game = launcher.launcherDir;
  const account = path.join(game, 'save', 'account', ACCOUNT);
  if (dump) {
    await writeDump(path.join(work, 'dump'));
    await put(path.join(game, 'qm4', 'supported_builds.txt'), `${BUILD_ID} 1.0.0\n`);
  }
  if (saves) {
    await put(path.join(account, 'kd7savefile0.sav'), 'main'.repeat(512), JAN_2);
    await put(path.join(account, 'OLUSaveFile1.sav'), 'ebbmoor', JAN_2);
    await put(path.join(account, 'GameOptions.bin'), 'options', JAN_2);
    await put(path.join(account, 'notes.txt'), 'mine', JAN_2);
    await put(path.join(account, 'kd7savefile0.sav.meta'), 'meta');
    for (const [id, when] of [
      [OLD, JAN_1],
      [SAFETY, JAN_2],
    ]) {
      const backup = path.join(game, 'save-backups', id);
      await put(path.join(backup, 'account', ACCOUNT, 'kd7savefile0.sav'), `from ${id}`);
      await put(path.join(backup, 'account', ACCOUNT, 'GameOptions.bin'), 'x'.repeat(3000));
      await fs.utimes(backup, when, when);
    }
  }
  const { page } = launcher;
  const problems = watchPageProblems(page, { refused });
  const calls = ipcCalls(page);
  if (clock) await page.clock.install();
  await page.goto(launcher.url);
  if (clock) await page.clock.pauseAt(Date.now() + 60_000);
  await page.click('#tb-saves');
  await page.locator('#saves-card, [data-panel="saves"] .banner-danger').first().waitFor();
  return { ...launcher, page, game, account, work, opened, problems, calls };
}

const rows = (page, list) =>
  page.evaluate(
    (id) =>
      [...document.querySelectorAll(`#${id} > li`)].map((li) => [
        li.querySelector('.file-name').textContent,
        li.querySelector('.file-meta').textContent.trim(),
      ]),
    list,
  );
const backupIds = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#backup-list > li')].map((li) => li.dataset.id));
const row = (page, id) => page.locator(`#backup-list > li[data-id="${id}"]`);

const enabledButtons = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-panel="saves"] button')].filter((b) => !b.disabled).map((b) => b.textContent),
  );

async function waitFile(file) {
  for (const end = Date.now() + SAFETY_MS; Date.now() < end; ) {
    const text = await fs.readFile(file, 'utf8').catch(() => '');
    if (text) return text;
    await new Promise((r) => setTimeout(r, 50));
  }
  return '';
}

describe('saves view', { concurrency: CONCURRENCY }, () => {
  for (const lang of ['en', 'zh']) {
    test(`saves and backups as listed; Back up now is busy, then noticed (${lang})`, async (t) => {
      const s = await openSaves(t, { lang });
      const { page } = s;
      const text = (key, params) => pageText(page, key, params);
      assert.equal(await page.locator('[data-panel="saves"] .panel-title').textContent(), await text('files.savesTitle'));
      assert.equal(await page.locator('[data-panel="saves"] .panel-hint').textContent(), await text('files.savesHint'));
      const dir = shownPath(path.join(s.game, 'save'));
      assert.equal(await page.locator('#save-dir').textContent(), dir);
      assert.equal(await page.locator('#save-dir').getAttribute('title'), dir);

      // In byte order of their paths, named by the save-name rule; the
      // ".meta" file is no save.
      const changed = await text('files.changed', { time: await pageFormat(page, 'time', JAN_2) });
      assert.deepEqual(await rows(page, 'save-files'), [
        [await text('files.save.options', { name: 'GameOptions.bin' }), `1 KB · ${changed}`],
        [await text('files.save.ebbmoor', { name: 'OLUSaveFile1.sav' }), `1 KB · ${changed}`],
        [await text('files.save.main', { name: 'kd7savefile0.sav' }), `2 KB · ${changed}`],
        ['notes.txt', `1 KB · ${changed}`],
      ]);
      // Newest first; only the automatic one carries the note.
      const meta = await text('files.backupMeta', { count: 2, size: '3 KB' });
      const note = await text('files.beforeRestore');
      assert.deepEqual(await rows(page, 'backup-list'), [
        [await pageFormat(page, 'time', JAN_2), `${meta} ${note}`],
        [await pageFormat(page, 'time', JAN_1), meta],
      ]);
      await shot(t, page, 'saves-list', lang);
      await page.locator('#backups-card').scrollIntoViewIfNeeded();
      await shot(t, page, 'saves-backups', lang);

      // While the backup runs every button of the view is disabled and the
      // pressed one turns its loader.
      const release = await hold(page, 'backup_saves');
      await page.click('[data-action="backup"]');
      await page.locator('[data-action="backup"].busy .btn-loader').waitFor();
      assert.deepEqual(await enabledButtons(page), []);
      await shot(t, page, 'saves-busy', lang);
      release();
      assert.deepEqual(await toastsShown(page, 1), [['toast ok', await text('files.backedUp')]]);
      await page.locator('#backup-list > li:nth-child(3)').waitFor();
      const ids = await backupIds(page);
      assert.match(ids[0], /^\d{8}-\d{6}$/);
      assert.deepEqual(ids.slice(1), [SAFETY, OLD]);
      assert.equal(
        (await rows(page, 'backup-list'))[0][1],
        await text('files.backupMeta', { count: 4, size: '2 KB' }),
        'a backup made by Back up now has no note',
      );
      assert.equal(
        (await enabledButtons(page)).length,
        await page.locator('[data-panel="saves"] button').count(),
        'the buttons are back after the reload',
      );
      assert.deepEqual(s.problems, []);
    });

    test(`restore asks plainly: declined changes nothing, accepted restores behind a safety backup (${lang})`, async (t) => {
      const s = await openSaves(t, { lang });
      const { page } = s;
      const text = (key, params) => pageText(page, key, params);
      const save = path.join(s.account, 'kd7savefile0.sav');
      const before = await fs.readFile(save, 'utf8');

      await row(page, OLD).locator('[data-action="restore"]').click();
      const dialog = page.locator('.dialog-backdrop');
      await dialog.waitFor();
      assert.equal(await page.locator('.dialog-card.danger').count(), 0, 'not a danger');
      assert.equal(await dialog.locator('.dialog-title').textContent(), await text('files.restoreTitle'));
      assert.equal(
        await dialog.locator('.dialog-text').textContent(),
        await text('files.restoreText', { time: await pageFormat(page, 'time', JAN_1) }),
      );
      assert.equal(await dialog.locator('[data-answer="yes"]').textContent(), await text('files.restore'));
      await shot(t, page, 'saves-restore-confirm', lang);
      await dialog.locator('[data-answer="no"]').click();
      await dialog.waitFor({ state: 'detached' });
      await barrier(page, s.calls);
      assert.ok(!s.calls.includes('restore_saves'));
      assert.equal(await fs.readFile(save, 'utf8'), before);
      assert.deepEqual(await toastLog(page), []);

      await row(page, OLD).locator('[data-action="restore"]').click();
      await dialog.locator('[data-answer="yes"]').click();
      assert.deepEqual(await toastsShown(page, 1), [['toast ok', await text('files.restored')]]);
      assert.equal(await fs.readFile(save, 'utf8'), `from ${OLD}`);
      await page.locator('#backup-list > li:nth-child(3)').waitFor();
      const [safety] = await backupIds(page);
      assert.match(safety, /^\d{8}-\d{6}-before-restore$/);
      const [, meta] = (await rows(page, 'backup-list'))[0];
      assert.ok(meta.endsWith(` ${await text('files.beforeRestore')}`), meta);
      // The safety backup holds what was there before.
      assert.equal(await fs.readFile(path.join(s.game, 'save-backups', safety, 'account', ACCOUNT, 'kd7savefile0.sav'), 'utf8'), before);
      assert.deepEqual(s.problems, []);
    });

    test(`delete asks as a danger: declined keeps the backup, accepted deletes it quietly (${lang})`, async (t) => {
      const s = await openSaves(t, { lang });
      const { page } = s;
      const text = (key, params) => pageText(page, key, params);
      const folder = path.join(s.game, 'save-backups', OLD);

      await row(page, OLD).locator('[data-action="delete"]').click();
      const dialog = page.locator('.dialog-backdrop');
      await page.locator('.dialog-card.danger').waitFor();
      assert.equal(await dialog.locator('.dialog-title').textContent(), await text('files.deleteTitle'));
      assert.equal(
        await dialog.locator('.dialog-text').textContent(),
        await text('files.deleteText', { time: await pageFormat(page, 'time', JAN_1) }),
      );
      assert.equal(await dialog.locator('[data-answer="yes"]').textContent(), await text('files.delete'));
      await shot(t, page, 'saves-delete-confirm', lang);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await barrier(page, s.calls);
      assert.ok(!s.calls.includes('delete_save_backup'));
      await fs.access(folder);

      await row(page, OLD).locator('[data-action="delete"]').click();
      await dialog.locator('[data-answer="yes"]').click();
      await row(page, OLD).waitFor({ state: 'detached' });
      await assert.rejects(fs.access(folder));
      assert.deepEqual(await backupIds(page), [SAFETY]);
      await barrier(page, s.calls);
      assert.deepEqual(await toastLog(page), [], 'no notice on success');
      assert.deepEqual(s.problems, []);
    });

    test(`no saves and no backups; a load that fails is noticed (${lang})`, async (t) => {
      const s = await openSaves(t, { lang, saves: false });
      const { page } = s;
      const text = (key, params) => pageText(page, key, params);
      assert.equal(await page.locator('#save-files-empty').textContent(), await text('files.noSaves'));
      assert.equal(await page.locator('#backup-list-empty').textContent(), await text('files.noBackups'));
      assert.ok(await page.locator('[data-action="backup"]').isDisabled(), 'nothing to back up');
      assert.ok(await page.locator('[data-action="import"]').isEnabled());
      await shot(t, page, 'saves-empty', lang);

      const plain = await openSaves(t, { lang, saves: false, layout: 'plain', refused: ['/ipc/saves_overview'] });
      const [[kind, message]] = await toastsShown(plain.page, 1);
      assert.equal(kind, 'toast error');
      assert.equal(await plain.page.locator('[data-panel="saves"] .banner-danger').textContent(), message);
      assert.equal(await plain.page.locator('[data-panel="saves"] button').count(), 0);
      await shot(t, plain.page, 'saves-load-failed', lang);
      assert.deepEqual([...s.problems, ...plain.problems], []);
    });
  }

  test('import: the folder picker, the answer as a plain notice, a cancelled pick, a refusal', async (t) => {
    const s = await openSaves(t, { dump: true, refused: ['/ipc/import_saves'] });
    const { page } = s;
    const source = path.join(s.work, 'from-switch');
    await put(path.join(source, 'a', 'b', 'slot2.SAV'), 'imported');
    await put(path.join(source, 'kd7savefile0.sav'), 'replaced');
    await s.queuePicks('pick_folder', [source]);
    await page.click('[data-action="import"]');
    const target = s.account;
    assert.deepEqual(await toastsShown(page, 1), [
      ['toast', `2 of 2 save file(s) copied into ${shownPath(target)} (restart the game to see them)`],
    ]);
    assert.deepEqual(await s.pickRequests(), [
      { picker: 'pick_folder', title: await pageText(page, 'files.import'), start: null },
    ]);
    assert.equal(await fs.readFile(path.join(target, 'slot2.SAV'), 'utf8'), 'imported');
    assert.equal(await fs.readFile(path.join(target, 'kd7savefile0.sav'), 'utf8'), 'replaced');
    // The replaced save was backed up first; no automatic-restore note.
    await page.locator('#backup-list > li:nth-child(3)').waitFor();
    const [first] = await backupIds(page);
    assert.match(first, /^\d{8}-\d{6}-before-import$/);
    assert.ok(!(await rows(page, 'backup-list'))[0][1].includes(await pageText(page, 'files.beforeRestore')));

    // A cancelled picker imports nothing.
    const imports = s.calls.filter((c) => c === 'import_saves').length;
    await page.click('[data-action="import"]');
    await until(async () => (await s.pickRequests()).length === 2);
    await page.waitForFunction(() => !document.querySelector('[data-action="import"]')?.disabled);
    await barrier(page, s.calls);
    assert.equal(s.calls.filter((c) => c === 'import_saves').length, imports);
    assert.equal((await toastLog(page)).length, 1);

    // Without chosen game files the backend refuses; that is an error notice.
    await fs.writeFile(
      path.join(s.configHome, 'org.qm4va2.launcher', 'launcher.json'),
      JSON.stringify({ skip_update_check: true }),
    );
    await s.queuePicks('pick_folder', [source]);
    await page.click('[data-action="import"]');
    assert.deepEqual((await toastsShown(page, 2))[1], ['toast error', 'Choose your game files first.']);
    assert.deepEqual(s.problems, []);
  });

  test('the folders open in the file manager; a failure to open is noticed', notUnderWine('scripts'), async (t) => {
    const s = await openSaves(t, { refused: ['/ipc/open_backups_dir'] });
    const { page } = s;
    await page.click('[data-action="open-saves"]');
    assert.equal(await waitFile(s.opened), `file://${s.account}\n`);
    await fs.rm(s.opened);
    await page.click('[data-action="open-backups"]');
    assert.equal(await waitFile(s.opened), `file://${path.join(s.game, 'save-backups')}\n`);

    await page.route('**/ipc/open_backups_dir', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: '"Could not open /x: gone"' }),
    );
    await page.click('[data-action="open-backups"]');
    assert.deepEqual(await toastsShown(page, 1), [['toast error', 'Could not open /x: gone']]);
    assert.deepEqual(s.problems, []);
  });

  test('notices take their room from the view: no button is under one, a focused one stays in sight', async (t) => {
    const s = await openSaves(t, { clock: true });
    const { page } = s;
    await page.locator('#backup-list').waitFor();
    // Brings the view's button number `at` (when given) to the view's lower
    // edge, where the notices are, as a player scrolls it into sight; then
    // answers the buttons whose middle is in sight but where a click would
    // land elsewhere, and how many are in sight.
    const lookAt = (at) =>
      page.evaluate((i) => {
        const view = document.getElementById('view');
        const buttons = [...view.querySelectorAll('button')];
        if (i !== undefined) {
          view.scrollTop += buttons[i].getBoundingClientRect().bottom - view.getBoundingClientRect().bottom;
        }
        const edge = view.getBoundingClientRect();
        const middle = (b) => {
          const r = b.getBoundingClientRect();
          return [r.left + r.width / 2, r.top + r.height / 2];
        };
        const shown = buttons.filter((b) => middle(b)[1] >= edge.top && middle(b)[1] <= edge.bottom);
        const covered = shown.filter((b) => {
          const hit = document.elementFromPoint(...middle(b));
          return !hit || !b.contains(hit);
        });
        return { shown: shown.length, covered: covered.map((b) => b.dataset.action ?? b.textContent) };
      }, at);
    const count = await page.locator('#view button').count();
    assert.ok(count >= 8, `${count} buttons`);
    const deletes = await page.locator('#view button').evaluateAll((bs) =>
      bs.flatMap((b, i) => (b.dataset.action === 'delete' ? [i] : [])),
    );

    const viewHeight = () => page.evaluate(() => document.getElementById('view').getBoundingClientRect().height);
    // Waits for the page to have answered the stack's latest size: an
    // observer made now is told of it after the page's own (the page's
    // clock is held, so no animation frame is waited for).
    const sized = () =>
      page.evaluate(
        () =>
          new Promise((resolve) =>
            new ResizeObserver((_, observer) => {
              observer.disconnect();
              resolve();
            }).observe(document.getElementById('toast')),
          ),
      );
    const fullHeight = await viewHeight();

    // The last backup's Delete, focused at the lower edge, is in sight and
    // clear once the notices have come.
    await page.focus('#backup-list > li:last-child [data-action="delete"]');
    await lookAt(deletes.at(-1));
    await page.evaluate(async () => {
      const { notify } = await import('/assets/ui/notify.js');
      notify('Settings saved.', 'ok');
      const path = '/home/player/.config/org.qm4va2.launcher/launcher.json';
      notify(`cannot write ${path}: No space left on device (os error 28)`, 'error');
      notify('You have the latest version.');
    });
    await page.locator('#toast > .toast >> nth=2').waitFor();
    await sized();
    assert.deepEqual((await lookAt()).covered, []);
    const inSight = await page.evaluate(() => {
      const box = document.activeElement.getBoundingClientRect();
      const edge = document.getElementById('view').getBoundingClientRect();
      return [document.activeElement.dataset.action, box.top >= edge.top && box.bottom <= edge.bottom];
    });
    assert.deepEqual(inSight, ['delete', true]);

    // Every button in turn at the lower edge: whatever is then in sight can
    // be clicked.
    for (let i = 0; i < count; i += 1) {
      const seen = await lookAt(i);
      assert.ok(seen.shown > 0);
      assert.deepEqual(seen.covered, [], `button ${i} at the lower edge`);
    }
    assert.equal(await page.locator('#toast > .toast').count(), 3, 'the notices were there all along');

    // Once the notices have gone the view has its room back.
    await page.clock.runFor(7000);
    await page.locator('#toast > .toast').first().waitFor({ state: 'detached' });
    await sized();
    assert.equal(await viewHeight(), fullHeight);
    assert.deepEqual(s.problems, []);
  });

  test('a refused action is noticed and the view loads again', async (t) => {
    const s = await openSaves(t, { refused: ['/ipc/delete_save_backup'] });
    const { page } = s;
    // The backup goes behind the view's back.
    await fs.rm(path.join(s.game, 'save-backups', OLD), { recursive: true });
    await row(page, OLD).locator('[data-action="delete"]').click();
    await page.locator('.dialog-backdrop [data-answer="yes"]').click();
    assert.deepEqual(await toastsShown(page, 1), [['toast error', `The backup ${OLD} does not exist.`]]);
    await row(page, OLD).waitFor({ state: 'detached' });
    assert.deepEqual(await backupIds(page), [SAFETY]);
    assert.deepEqual(s.problems, []);
  });
});
