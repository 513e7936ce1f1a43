// The home view and the setup wizard in headless Chromium against the real
// test bridge: a release package with the fake build engine and the fake
// game, a generated dump and a generated ".nup".

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';
import {
  BUILD_ID,
  CONCURRENCY,
  FAKE_GAME,
  SUPPORT_DIR,
  barrier,
  bridgePath,
  clipped,
  exposeState,
  hold,
  installFakeEngine,
  keepShot,
  pageText,
  sharedBrowser,
  startLauncher,
  steady,
  toastLog,
  toastsShown,
  until,
  watchPageProblems,
  writeDump,
  writeRoadFiles,
  writeScript,
  notUnderWine,
} from './fixture.js';

const run = promisify(execFile);
const browser = sharedBrowser();
const GIB = 2 ** 30;

// A folder of the test's own (the dump, the engine's and the game's control
// files), removed when the test ends, after the bridge.
async function workDir(t) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-home-'));
  return {
    dir,
    cleanup: () =>
      t.after(async () => {
        await fs.writeFile(path.join(dir, 'gate'), '').catch(() => {});
        await fs.rm(dir, { recursive: true, force: true });
      }),
  };
}

// A release package whose interpreter runs the fake engine, with the dump's
// build supported. `scenario` is the engine's first control record.
// `chosen`: the dump is already the settings' game files.
async function openRelease(
  t,
  { lang = 'en', config = {}, chosen = false, scenario = { FAKE_SCENARIO: 'steps' }, env = {}, refused } = {},
) {
  const work = await workDir(t);
  const { files, env: fakeEnv } = await writeRoadFiles(work.dir, scenario);
  const launcher = await startLauncher(t, {
    browser: browser(),
    layout: 'release',
    config: { skip_update_check: true, lang, game_dir: files.game, ...(chosen ? { dump_dir: files.dump } : {}), ...config },
    env: { ...fakeEnv, QM4_BRIDGE_FREE_SPACE: String(100 * GIB), ...env },
  });
  work.cleanup();
  await installFakeEngine(launcher.launcherDir);
  const problems = watchPageProblems(launcher.page, { refused });
  const control = (record) => fs.writeFile(files.control, JSON.stringify(record));
  const plan = (record) => fs.writeFile(files.plan, JSON.stringify({ 'qm4.exe': record }));
  return { ...launcher, files, problems, control, plan };
}

async function go(page, url) {
  await page.goto(url);
  await page.locator('#home-card').waitFor();
}

// The step pill: each step as "id:kind".
function pill(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#tb-center .step')].map((li) => `${li.dataset.step}:${li.className.split(' ')[1]}`),
  );
}

const screen = (page) => page.evaluate(() => document.getElementById('home-card')?.dataset.screen ?? null);
const waitScreen = (page, name) => page.locator(`#home-card[data-screen="${name}"]`).waitFor();


// Keeps a screenshot of the view from its top (where each screen's heading is).
async function shot(t, page, name, lang) {
  await page.evaluate(() => (document.getElementById('view').scrollTop = 0));
  await steady(page);
  assert.deepEqual(await clipped(page), [], `${name} in ${lang}`);
  await keepShot(t, page, `home-${name}-${lang}`);
}

describe('home and setup wizard', { concurrency: CONCURRENCY }, () => {
  for (const lang of ['en', 'zh']) {
    test(`a new player's road from nothing to a running game (${lang})`, notUnderWine('engine'), async (t) => {
      const nup = path.join(os.tmpdir(), `qm4-home-${process.pid}-${lang}.nup`);
      t.after(() => fs.rm(nup, { force: true }));
      await run(path.join(SUPPORT_DIR, 'nupgen'), ['sample', nup]);
      const l = await openRelease(t, { lang, scenario: { FAKE_SCENARIO: 'steps', FAKE_STOP_AFTER: 6 } });
      const { page } = l;
      await go(page, l.url);
      assert.equal(await screen(page), 'build');
      assert.deepEqual(await pill(page), []);
      await shot(t, page, 'build', lang);

      await page.click('#home-build-button');
      await waitScreen(page, 'files');
      assert.deepEqual(await pill(page), ['files:active', 'options:todo', 'build:todo']);
      assert.equal(await page.locator('#files-tools').getAttribute('data-kind'), 'package');
      assert.equal(await page.locator('#files-dump').getAttribute('data-kind'), 'none');
      assert.equal(await page.locator('#wizard-next').isDisabled(), true);

      // A package: its progress is written into the tile while it unpacks.
      const release = await hold(page, 'import_nup');
      await l.queuePicks('pick_nup', [nup]);
      await page.click('#files-pick-nup');
      await page.locator('#files-dump[data-kind="unpacking"]').waitFor();
      assert.equal(await page.locator('#files-unpacking-detail').textContent(), nup);
      for (const b of ['#files-pick-nup', '#files-pick-folder', '#wizard-next', '[data-change="game"]']) {
        assert.equal(await page.locator(b).isDisabled(), true, b);
      }
      const tile = await page.locator('#files-dump').elementHandle();
      await l.emit('nup-progress', { done: 1, total: 3, file: 'exefs/main' });
      await page.waitForFunction(() => document.getElementById('files-unpacking-detail').textContent === '33%  exefs/main');
      assert.ok(await tile.evaluate((el) => el.isConnected), 'the tile was not drawn again');
      await shot(t, page, 'files-unpacking', lang);
      release();
      await page.locator('#files-dump:not([data-kind="unpacking"])').waitFor();
      const imported = await page.locator('#files-dump .tile-detail').textContent();
      assert.ok(imported.length > 0);
      // Later progress changes nothing.
      await l.emit('nup-progress', { done: 2, total: 3, file: 'late' });
      await l.eventBarrier();
      assert.equal(await page.locator('#files-unpacking-detail').count(), 0);

      // A folder with the supported dump.
      await l.queuePicks('pick_folder', [l.files.dump]);
      await page.click('#files-pick-folder');
      await page.locator('#files-dump[data-kind="ready"]').waitFor();
      assert.equal(await page.locator('#wizard-next').isDisabled(), false);
      const picks = await l.pickRequests();
      assert.deepEqual(picks.at(-1), {
        picker: 'pick_folder',
        title: lang === 'en' ? 'Choose a folder...' : '选择文件夹...',
        start: imported,
      });
      await shot(t, page, 'files', lang);

      await page.click('#wizard-next');
      await waitScreen(page, 'options');
      assert.deepEqual(await pill(page), ['files:done', 'options:active', 'build:todo']);
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('#home-card select')].map((s) => s.value)),
        ['console', 'K', 'mailbox'],
      );
      assert.equal(await page.locator('#opt-streamline').isChecked(), true);
      await page.selectOption('#opt-upscaler', 'dlss');
      await page.selectOption('#opt-dlss_model', 'L');
      await page.selectOption('#opt-vsync', 'fifo');
      await page.locator('#opt-streamline').uncheck();
      await shot(t, page, 'options', lang);

      // The build runs, waiting at the engine's gate after six steps.
      await page.click('#wizard-build');
      await waitScreen(page, 'build');
      assert.deepEqual(await pill(page), ['files:done', 'options:done', 'build:active']);
      // The page asks for the status at each "setup-status" event; the step
      // file may lag behind the last one, so only the early steps are sure.
      await page.locator('#home-card[data-state="running"] .step-tile[data-state="done"] >> nth=1').waitFor();
      await page.click('#build-log-toggle');
      await page.waitForFunction(() => document.getElementById('build-log')?.textContent.includes('waiting in'));
      assert.match(await page.locator('#build-percent').textContent(), /^\d+\.\d %$/);
      await shot(t, page, 'build-running', lang);
      const settings = await page.evaluate(async () => (await import('/assets/bridge.js')).invoke('read_settings'));
      assert.deepEqual(
        ['upscaler', 'dlss_model', 'vsync'].map((k) => settings.game[`quorle.${k}`]),
        ['dlss', 'L', 'fifo'],
      );
      const vemo = await fs.readFile(path.join(l.files.game, 'vemo.ini'), 'utf8');
      assert.match(vemo, /upscaler\s*=\s*dlss/);
      const config = await page.evaluate(async () => (await import('/assets/bridge.js')).invoke('get_config'));
      assert.equal(config.no_streamline, true);
      assert.equal(config.dump_dir, l.files.dump);

      // Cancel: paused, with Back and Try again.
      await page.click('#build-cancel');
      await page.locator('#home-card[data-state="cancelled"]').waitFor();
      assert.equal(
        await page.locator('#build-lead').textContent(),
        lang === 'en' ? 'Paused. Set up continues where it stopped.' : '已暂停。设置会从停下的地方继续。',
      );
      assert.equal(await page.locator('#home-card h1').textContent(), lang === 'en' ? 'Building your game' : '正在构建你的游戏');
      assert.equal(await page.locator('#wizard-back').count(), 1);
      assert.equal(await page.locator('#build-retry').count(), 1);
      await shot(t, page, 'build-paused', lang);

      // A failing run, then one that finishes and leaves the game.
      await l.control({ FAKE_SCENARIO: 'error' });
      await page.click('#build-retry');
      await page.locator('#home-card[data-state="error"]').waitFor();
      await page.waitForFunction(() => document.getElementById('build-log')?.textContent.includes('more output'));
      await shot(t, page, 'build-failed', lang);
      const before = await page.evaluate(async () => (await import('/assets/app/state.js')).state.buildLog.length);
      await l.control({ FAKE_SCENARIO: 'steps', FAKE_GAME: FAKE_GAME });
      await page.click('#build-retry');
      await page.locator('#build-play').waitFor();
      const after = await page.evaluate(async () => (await import('/assets/app/state.js')).state.buildLog.length);
      assert.ok(after > before, 'Try again keeps the earlier lines');
      assert.equal(await page.locator('#build-percent').textContent(), '100.0 %');
      await shot(t, page, 'build-done', lang);

      // Play: Running while the game lives, Play again when it ends.
      await l.plan({ wait_for: l.files.gate });
      await page.click('#build-play');
      await waitScreen(page, 'ready');
      assert.deepEqual(await pill(page), []);
      await shot(t, page, 'ready', lang);
      await page.click('#home-play');
      await page.locator('#home-play[data-state="running"]').waitFor();
      assert.equal(await page.locator('#home-play').isDisabled(), true);
      await shot(t, page, 'running', lang);
      await fs.writeFile(l.files.gate, '');
      await page.locator('#home-play[data-state="idle"]').waitFor();
      assert.equal(await page.locator('.hero-crash').count(), 0);

      // A game that crashes leaves its message on the home screen.
      await l.plan({ exit: 3 });
      await page.click('#home-play');
      await page.locator('.hero-crash').waitFor();
      assert.match(await page.locator('.hero-crash').textContent(), /code 3/);
      await shot(t, page, 'crashed', lang);
      assert.deepEqual(l.problems, []);
    });
  }

  for (const lang of ['en', 'zh']) {
    test(`Next stays disabled while a build tool is missing, even with a supported dump (${lang})`, async (t) => {
      const launcher = await startLauncher(t, {
        browser: browser(),
        layout: 'checkout',
        config: { skip_update_check: true, lang },
        env: { PATH: '/nonexistent', QM4_PYTHON: '/nonexistent/python' },
      });
      const work = await workDir(t);
      work.cleanup();
      const dump = path.join(work.dir, 'dump');
      await writeDump(dump);
      await fs.writeFile(path.join(launcher.repo, 'qm4', 'supported_builds.txt'), `${BUILD_ID} 1.0.0\n`);
      const problems = watchPageProblems(launcher.page);
      const { page } = launcher;
      await go(page, launcher.url);
      await page.click('#home-build-button');
      await waitScreen(page, 'files');
      assert.equal(await page.locator('#files-tools').getAttribute('data-kind'), 'missing');
      assert.ok((await page.locator('#files-tools li b').count()) > 0);
      await launcher.queuePicks('pick_folder', [dump]);
      await page.click('#files-pick-folder');
      await page.locator('#files-dump[data-kind="ready"]').waitFor();
      assert.equal(await page.locator('#wizard-next').isDisabled(), true);
      assert.equal(await page.locator('.wizard-hint').count(), 1);
      await shot(t, page, 'files-tools-missing', lang);
      assert.deepEqual(problems, []);
    });
  }
});

describe('home and setup wizard: edge cases', { concurrency: CONCURRENCY }, () => {
  test('the build percentage, the log buffer and the ".nup" percentage', async (t) => {
    const l = await openRelease(t, { env: { QM4_LAUNCHER_PAGE: 'build' } });
    const { page } = l;
    await go(page, l.url);
    const percents = await page.evaluate(async () => {
      const { buildPercent } = await import('/assets/screens/home/build.js');
      const steps = (done, all) => Array.from({ length: all }, (_, i) => ({ state: i < done ? 'done' : 'todo' }));
      return [
        buildPercent({ progress: { done: 5, total: 0 }, steps: steps(3, 12) }),
        buildPercent({ progress: { done: 30, total: 20 }, steps: steps(1, 4) }),
        buildPercent({ progress: { done: 1, total: 3 }, steps: [] }),
        buildPercent({ progress: {}, steps: [] }),
        buildPercent(null),
      ].map((p) => p.toFixed(1));
    });
    assert.deepEqual(percents, ['25.0', '100.0', '33.3', '0.0', '0.0']);
    const nup = await page.evaluate(async () => {
      const { unpackText } = await import('/assets/screens/home/files.js');
      return [
        unpackText({ done: 0, total: 0, file: '' }),
        unpackText({ done: 999, total: 1000, file: 'romfs/a.bin' }),
        unpackText({ done: 5, total: 5 }),
      ];
    });
    assert.deepEqual(nup, ['0%  ', '99%  romfs/a.bin', '100%  ']);

    // The percentage the build step shows comes from a fresh setup status
    // after each "setup-status" event.
    let answer = { complete: false, progress: { state: 'running', done: 0, total: 0, message: '' }, steps: [] };
    answer.steps = Array.from({ length: 12 }, (_, i) => ({ state: i < 3 ? 'done' : 'todo', title: `Step ${i + 1}` }));
    await page.route('**/ipc/setup_status', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }),
    );
    await l.emit('setup-status', {});
    await page.waitForFunction(() => document.getElementById('build-percent').textContent === '25.0 %');
    answer = { ...answer, progress: { state: 'running', done: 30, total: 20, message: 'Linking' } };
    await l.emit('setup-status', {});
    await page.waitForFunction(() => document.getElementById('build-percent').textContent === '100.0 %');
    assert.equal(await page.locator('#build-lead').textContent(), 'Linking');

    // 2001 lines in one event: 1000 kept, the last 300 shown.
    await page.click('#build-log-toggle');
    await l.emit('setup-log', Array.from({ length: 2001 }, (_, i) => `line ${i}`));
    await page.waitForFunction(() => document.getElementById('build-log').textContent.endsWith('line 2000'));
    const log = await page.evaluate(async () => {
      const { state } = await import('/assets/app/state.js');
      const box = document.getElementById('build-log');
      return {
        kept: state.buildLog.length,
        first: state.buildLog[0],
        shown: box.textContent.split('\n'),
        atEnd: box.scrollTop + box.clientHeight >= box.scrollHeight - 1,
      };
    });
    assert.equal(log.kept, 1000);
    assert.equal(log.first, 'line 1001');
    assert.equal(log.shown.length, 300);
    assert.equal(log.shown[0], 'line 1701');
    assert.ok(log.atEnd, 'the log box is scrolled to its end');
    assert.deepEqual(l.problems, []);
  });

  test('a running build with no wizard step opens the build step with the pill on Build', async (t) => {
    const l = await openRelease(t, { config: {} });
    const { page } = l;
    await page.route('**/ipc/setup_status', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({
          complete: false,
          progress: { state: 'running', done: 2, total: 10, message: 'Lifting code' },
          steps: [
            { state: 'done', title: 'Tools', detail: '' },
            { state: 'running', title: 'Lifting', detail: 'main' },
            { state: 'todo', title: 'Linking' },
          ],
          tools: [],
        }),
      }),
    );
    await go(page, l.url);
    assert.equal(await screen(page), 'build');
    assert.deepEqual(await pill(page), ['files:done', 'options:done', 'build:active']);
    assert.equal(await page.locator('#build-percent').textContent(), '20.0 %');
    assert.equal(await page.locator('#build-cancel').count(), 1);
    assert.equal(await page.locator('#build-retry').count(), 0);
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('.step-tile')].map((el) => el.className.split(' ').at(-1))),
      ['ok', 'running', 'todo'],
    );
    assert.deepEqual(l.problems, []);
  });

  test('progress changes the build card in place; a stopped step no longer turns', async (t) => {
    const l = await openRelease(t, { env: { QM4_LAUNCHER_PAGE: 'build' } });
    const { page } = l;
    const steps = (current) => [
      { state: 'done', title: 'Get the compiler' },
      { state: current, title: 'Recompile the game code' },
      { state: 'todo', title: 'Link the game' },
    ];
    const running = (done) => ({ state: 'running', done, total: 50, message: done ? `[${done}/50] Building` : '' });
    let answer = { complete: false, progress: running(0), steps: steps('running') };
    await page.route('**/ipc/setup_status', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }),
    );
    const cancels = [];
    await page.route('**/ipc/cancel_setup', (route) => {
      cancels.push(1);
      return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
    await go(page, l.url);
    await page.click('#build-log-toggle');
    await page.focus('#build-cancel');
    await page.evaluate(() => {
      window.__kept = ['#build-cancel', '#build-log', '.step-list .tile.running .icon'].map((sel) =>
        document.querySelector(sel),
      );
    });

    // A flood of progress: each event asks for the status and changes the
    // texts, the bar and the percentage, nothing else.
    for (let done = 1; done <= 20; done += 1) {
      answer = { ...answer, progress: running(done) };
      await l.emit('setup-status', {});
    }
    await page.waitForFunction(() => document.getElementById('build-percent').textContent === '40.0 %');
    const seen = await page.evaluate(() => ({
      kept: ['#build-cancel', '#build-log', '.step-list .tile.running .icon'].map(
        (sel, i) => window.__kept[i] === document.querySelector(sel),
      ),
      focus: document.activeElement?.id,
      lead: document.getElementById('build-lead').textContent,
      width: document.querySelector('.build-progress .progress > span').style.width,
    }));
    assert.deepEqual(seen, { kept: [true, true, true], focus: 'build-cancel', lead: '[20/50] Building', width: '40%' });
    // The backend's known progress texts show in the player's language.
    answer = { ...answer, progress: { ...running(21), message: 'precompiling GPU pipeline cache' } };
    await l.emit('setup-status', {});
    await page.waitForFunction(() => document.getElementById('build-percent').textContent === '42.0 %');
    assert.equal(
      await page.locator('#build-lead').textContent(),
      'Precompiling the shader pipelines… (a few minutes on the first build)',
    );
    await page.keyboard.press('Enter');
    await until(() => cancels.length > 0);
    assert.equal(cancels.length, 1, 'Cancel still answers the keyboard');

    // Paused and failed: the step the engine was on no longer turns.
    const badges = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.step-tile')].map((el) => {
          const badge = el.querySelector('.icon');
          const name = [...badge.classList].find((c) => c.startsWith('icon-'));
          return `${el.dataset.state}:${name}${badge.classList.contains('spin') ? ' turning' : ''}`;
        }),
      );
    const turning = 'running:icon-loader-circle turning';
    assert.deepEqual(await badges(), ['done:icon-circle-check', turning, 'todo:icon-circle']);
    answer = { ...answer, progress: { state: 'cancelled', done: 0, total: 0, message: 'Paused.' } };
    await l.emit('setup-status', {});
    await page.locator('#build-retry').waitFor();
    assert.deepEqual(await badges(), ['done:icon-circle-check', 'running:icon-circle', 'todo:icon-circle']);
    answer = { ...answer, progress: { state: 'error', done: 0, total: 0, message: 'The dump is damaged.' } };
    await l.emit('setup-status', {});
    await page.locator('#home-card[data-state="error"]').waitFor();
    assert.deepEqual(await badges(), ['done:icon-circle-check', 'running:icon-circle-x', 'todo:icon-circle']);
    assert.deepEqual(l.problems, []);
  });

  test('a stored renderer value that is no option shows and writes the first option', async (t) => {
    const l = await openRelease(t, {
      config: { dump_dir: '' },
      env: { QM4_LAUNCHER_PAGE: 'options' },
      scenario: { FAKE_SCENARIO: 'partial' },
    });
    await fs.mkdir(l.files.game, { recursive: true });
    await fs.writeFile(path.join(l.files.game, 'vemo.ini'), '[quorle]\nupscaler = sharpest\nvsync =\n');
    const { page } = l;
    await go(page, l.url);
    await waitScreen(page, 'options');
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('#home-card select')].map((s) => s.value)),
      ['console', 'K', 'mailbox'],
    );
    assert.equal(await page.locator('#opt-upscaler option[selected]').count(), 0);
    // With no game files chosen the start fails: noticed, the step stays,
    // and the renderer settings were written before.
    await page.click('#wizard-build');
    await toastsShown(page, 1);
    assert.equal(await screen(page), 'options');
    const settings = await page.evaluate(async () => (await import('/assets/bridge.js')).invoke('read_settings'));
    assert.equal(settings.game['quorle.upscaler'], 'console');
    assert.equal(settings.game['quorle.vsync'], 'mailbox');
    assert.deepEqual(await toastLog(page), [['toast error', 'Choose your game files first.']]);
    assert.deepEqual(l.problems.filter((p) => !p.includes('/ipc/start_setup')), []);
  });

  test("a build's lines sent before its step is shown are in its log", async (t) => {
    const l = await openRelease(t, { chosen: true, env: { QM4_LAUNCHER_PAGE: 'options' } });
    const { page } = l;
    await go(page, l.url);
    await waitScreen(page, 'options');
    await exposeState(page);
    // The start's answer is held: the engine's first lines come before it.
    const release = await hold(page, 'start_setup');
    const asked = page.waitForRequest('**/ipc/start_setup');
    await page.click('#wizard-build');
    await asked;
    await l.emit('setup-log', ['sent before the answer']);
    await page.waitForFunction(() => window.__state.buildLog.includes('sent before the answer'));
    release();
    await waitScreen(page, 'build');
    await page.click('#build-log-toggle');
    assert.equal((await page.locator('#build-log').textContent()).split('\n')[0], 'sent before the answer');
    assert.deepEqual(l.problems, []);
  });

  for (const lang of ['en', 'zh']) {
    test(`changing the folder of a built game asks first; declined, nothing is set (${lang})`, async (t) => {
      const l = await openRelease(t, { lang, chosen: true });
      await writeScript(path.join(l.files.game, 'qm4.exe'), 'exit 0\n');
      await fs.mkdir(path.join(l.files.game, 'setup'));
      await fs.writeFile(
        path.join(l.files.game, 'setup', 'status.json'),
        JSON.stringify({
          state: 'done',
          step: '',
          steps: ['tools', 'doctor', 'ingest', 'lift', 'link', 'streamline', 'done'].map((name) => ({
            name,
            state: 'done',
          })),
        }),
      );
      const { page } = l;
      const sets = [];
      page.on('request', (r) => r.url().includes('/ipc/set_folder') && sets.push(r.postDataJSON()));
      await go(page, l.url);
      await page.click('#home-rebuild');
      await waitScreen(page, 'files');
      await fs.mkdir(path.join(l.dir, 'elsewhere'));
      const other = bridgePath(path.join(l.dir, 'elsewhere'));
      await l.queuePicks('pick_folder', [other, other, null]);
      await page.click('[data-change="game"]');
      await page.locator('.dialog-backdrop').waitFor();
      assert.equal(await page.locator('.dialog-text').textContent(), await pageText(page, 'wiz.folders.moveWarn'));
      await shot(t, page, 'folder-confirm', lang);
      await page.click('.dialog-backdrop [data-answer="no"]');
      await page.locator('.dialog-backdrop').waitFor({ state: 'detached' });
      await barrier(page);
      assert.deepEqual(sets, []);
      // Accepted: the folder is set and the row shows it, with Default.
      await page.click('[data-change="game"]');
      await page.click('.dialog-backdrop [data-answer="yes"]');
      await page.waitForFunction((p) => document.querySelector('[data-folder="game"] .path').textContent === p, other);
      assert.deepEqual(sets, [{ which: 'game', path: other }]);
      // The unpack folder never asks; a cancelled picker does nothing.
      const picked = page.waitForResponse((r) => r.url().includes('/ipc/pick_folder'));
      await page.click('[data-change="unpack"]');
      await picked;
      await barrier(page);
      assert.equal(await page.locator('.dialog-backdrop').count(), 0);
      assert.equal(sets.length, 1);
      await page.click('[data-reset="game"]');
      await page.locator('[data-reset="game"]').waitFor({ state: 'detached' });
      assert.deepEqual(sets.at(-1), { which: 'game', path: '' });
      const picks = await l.pickRequests();
      const [game, unpack] = [await pageText(page, 'wiz.folders.game'), await pageText(page, 'wiz.folders.unpack')];
      assert.deepEqual(picks.slice(-3).map((p) => [p.title, p.start]), [
        [game, null],
        [game, null],
        [unpack, null],
      ]);
      assert.deepEqual(l.problems, []);
    });
  }

  for (const lang of ['en', 'zh']) {
    test(`a folder row is red when its space is short, and shows only the need when unknown (${lang})`, notUnderWine('mounts'), async (t) => {
      const small = await workDir(t);
      small.cleanup();
      const mount = path.join(small.dir, 'small');
      await fs.mkdir(mount);
      try {
        await run('unshare', ['--mount', 'sh', '-c', 'mount -t tmpfs -o size=1m tmpfs "$1"', 'sh', mount]);
      } catch (e) {
        t.skip(`cannot mount a small file system in a new mount namespace here (${e.message.split('\n')[0]})`);
        return;
      }
      const launcher = await startLauncher(t, {
        browser: browser(),
        layout: 'release',
        config: { skip_update_check: true, lang, game_dir: path.join(mount, 'game') },
        wrap: ['unshare', '--mount', 'sh', '-c', 'mount -t tmpfs -o size=2g tmpfs "$1" && exec "$2"', 'sh', mount],
      });
      const { page } = launcher;
      const problems = watchPageProblems(page);
      await go(page, launcher.url);
      await page.click('#home-build-button');
      await waitScreen(page, 'files');
      const row = page.locator('[data-folder="game"] .folder-space');
      const needs = await pageText(page, 'wiz.folders.needs', { size: 3 });
      assert.equal(await row.textContent(), `${needs} · ${await pageText(page, 'wiz.folders.free', { size: 2 })}`);
      assert.equal(await row.getAttribute('class'), 'folder-space num short');
      assert.equal(await page.locator('[data-folder="game"] [data-reset="game"]').count(), 1);
      await shot(t, page, 'files-short', lang);

      await page.route('**/ipc/get_folders', async (route) => {
        const real = await (await route.fetch()).json();
        real.game.free = null;
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(real) });
      });
      await page.click('#wizard-back');
      await page.click('#home-build-button');
      await page.waitForFunction(
        (text) => document.querySelector('[data-folder="game"] .folder-space')?.textContent === text,
        needs,
      );
      assert.equal(await row.getAttribute('class'), 'folder-space num faint');
      assert.deepEqual(problems, []);
    });
  }

  test('an import outlives the files step: leaving and coming back keeps it running', async (t) => {
    const nup = path.join(os.tmpdir(), `qm4-home-${process.pid}-away.nup`);
    t.after(() => fs.rm(nup, { force: true }));
    await run(path.join(SUPPORT_DIR, 'nupgen'), ['sample', nup]);
    const l = await openRelease(t, { refused: ['/ipc/import_nup'] });
    const { page } = l;
    await go(page, l.url);
    await page.click('#home-build-button');
    await waitScreen(page, 'files');
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/ipc/import_nup', async (route) => {
      await held;
      await route.fulfill({ status: 400, contentType: 'application/json', body: '"The package is damaged."' });
    });
    await l.queuePicks('pick_nup', [nup]);
    await page.click('#files-pick-nup');
    await page.locator('#files-dump[data-kind="unpacking"]').waitFor();
    await l.emit('nup-progress', { done: 0, total: 0, file: '' });
    await page.waitForFunction(() => document.getElementById('files-unpacking-detail').textContent === '0%  ');
    // Away and back: the new files step shows the import and its progress.
    await page.click('#wizard-back');
    await waitScreen(page, 'build');
    await l.emit('nup-progress', { done: 1, total: 2, file: 'romfs/a.bin' });
    await page.click('#home-build-button');
    await page.locator('#files-dump[data-kind="unpacking"]').waitFor();
    assert.equal(await page.locator('#files-unpacking-detail').textContent(), '50%  romfs/a.bin');
    for (const b of ['#files-pick-nup', '#files-pick-folder', '#wizard-next', '[data-change="game"]']) {
      assert.equal(await page.locator(b).isDisabled(), true, b);
    }
    await l.emit('nup-progress', { done: 2, total: 2, file: 'romfs/b.bin' });
    await page.waitForFunction(() => document.getElementById('files-unpacking-detail').textContent === '100%  romfs/b.bin');
    // The failure: noticed, the earlier (no) dump stays, the step is usable.
    release();
    await page.locator('#files-dump[data-kind="none"]').waitFor();
    assert.deepEqual(await toastLog(page), [['toast error', 'The package is damaged.']]);
    assert.equal(await page.locator('#files-pick-nup').isDisabled(), false);
    await l.emit('nup-progress', { done: 1, total: 2, file: 'late' });
    await l.eventBarrier();
    assert.equal(await page.locator('#files-unpacking-detail').count(), 0);
    assert.deepEqual(l.problems.filter((p) => !p.includes('/ipc/import_nup')), []);
  });
});
