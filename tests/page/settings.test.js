// The settings panel in headless Chromium against the real test bridge: a
// release package whose game folder holds a real vemo.ini and controls.ini
// (comments, CR LF and LF line ends), so every Save is checked on the bytes
// of the files it changes.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { clipped, keepShot, sharedBrowser, startLauncher, toastLog, toastsShown, watchPageProblems } from './fixture.js';

const browser = sharedBrowser();

const crlf = (lines) => lines.map((l) => `${l}\r\n`).join('');

// vemo.ini as the runtime writes it: CR LF, comments, spacing of its own.
const VEMO_LINES = [
  '; vemo runtime settings',
  '[am]',
  'resolution = 1920x1080',
  'operation_mode = docked',
  '',
  '[quorle]',
  '; console, dlss, fsr1 or off',
  'upscaler = console',
  'dlss_model = K',
  'window_filter=bilinear',
  'vsync = mailbox',
  '',
  '[audio]',
  'channels = 2',
  'out_latency_ms = 30   ; milliseconds',
  '',
  '[play]',
  'controls = controls.ini',
  '',
  '[log]',
  'path = vemo.log',
  '',
  '[system]',
  'language = auto',
  '',
  '[gfx]',
  'window_width = 1920',
  'window_height = 1080',
];
const VEMO = crlf(VEMO_LINES);
const CONTROLS = '# controller and audio device\n[audio]\ndevice = default\n\n[pad]\nlayout = switch\n';

// A vemo.ini with line `from` replaced by `to`.
const vemoWith = (...pairs) => {
  let lines = [...VEMO_LINES];
  for (let i = 0; i < pairs.length; i += 2) {
    const at = lines.indexOf(pairs[i]);
    assert.notEqual(at, -1, pairs[i]);
    lines[at] = pairs[i + 1];
  }
  return crlf(lines);
};

// A release package whose game folder holds the given files (null: none).
async function openSettings(t, { lang = 'en', vemo = VEMO, controls = CONTROLS, config = {}, refused = [] } = {}) {
  refused = [...refused, '/ipc/dlss_download_status'];
  const game = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-settings-'));
  t.after(() => fs.rm(game, { recursive: true, force: true }));
  if (vemo !== null) await fs.writeFile(path.join(game, 'vemo.ini'), vemo);
  if (controls !== null) await fs.writeFile(path.join(game, 'controls.ini'), controls);
  const launcher = await startLauncher(t, {
    browser: browser(),
    layout: 'release',
    config: { skip_update_check: true, lang, game_dir: game, jobs: 0, ...config },
  });
  const problems = watchPageProblems(launcher.page, { refused });
  const configFile = path.join(launcher.configHome, 'org.qm4va2.launcher', 'launcher.json');
  return {
    ...launcher,
    game,
    problems,
    vemo: () => fs.readFile(path.join(game, 'vemo.ini'), 'utf8'),
    controls: () => fs.readFile(path.join(game, 'controls.ini'), 'utf8'),
    config: async () => JSON.parse(await fs.readFile(configFile, 'utf8')),
  };
}

// Opens the panel and waits until its upscaler check has answered.
async function openPanel(page, url) {
  if (url) {
    await page.goto(url);
    await page.locator('#home-card').waitFor();
  }
  await page.click('#tb-settings');
  await page.locator('.settings-panel').waitFor();
  await page.waitForFunction(() => !document.querySelector('.field-status.checking'));
}

const value = (page, id) => page.locator(`#set-${id}`).inputValue();
const saveBar = (page) => page.locator('.save-bar .save-count').textContent();
const statusLine = (page) => page.locator('.field-status[data-status="dlss"] .status-text');

async function save(page, toasts) {
  await page.click('.save-bar [data-save]');
  await toastsShown(page, toasts);
  await page.locator('.settings-panel').waitFor();
  await page.waitForFunction(() => document.querySelector('.save-bar .save-count')?.textContent === 'No changes');
}

async function shot(t, page, name, lang) {
  await page.evaluate(() => (document.getElementById('view').scrollTop = 0));
  await page.waitForTimeout(150);
  assert.deepEqual(await clipped(page), [], `${name} in ${lang}`);
  await keepShot(t, page, `settings-${name}-${lang}`);
}

describe('settings panel', { concurrency: true }, () => {
  test('the form shows both files and the launcher settings; Save changes only the edited lines', async (t) => {
    const l = await openSettings(t, { config: { minimize_on_play: false, runner: 'gamemoderun' } });
    const { page } = l;
    await openPanel(page, l.url);
    assert.deepEqual(
      await page.evaluate(() =>
        [...document.querySelectorAll('.settings-card')].map((c) => [
          c.querySelector('.card-title').textContent,
          [...c.querySelectorAll('.field')].map((f) => f.dataset.row),
        ]),
      ),
      [
        ['Picture', ['resolution', 'operation_mode', 'qr_upscaler', 'qr_model', 'qr_filter', 'qr_vsync']],
        ['Window and Sound', ['audio_device', 'audio_channels', 'out_latency']],
        ['Controls', ['controls', 'log_path', 'game_lang']],
        ['Launcher', ['lang', 'repo_dir', 'game_dir', 'jobs', 'minimize_on_play']],
      ],
    );
    const shown = {};
    for (const id of ['resolution', 'qr_upscaler', 'qr_filter', 'audio_device', 'out_latency', 'log_path', 'lang', 'jobs']) {
      shown[id] = await value(page, id);
    }
    assert.deepEqual(shown, {
      resolution: '1920x1080',
      qr_upscaler: 'console',
      qr_filter: 'bilinear',
      audio_device: 'default',
      out_latency: '30',
      log_path: 'vemo.log',
      lang: 'en',
      jobs: '0',
    });
    assert.equal(await page.locator('#set-minimize_on_play').getAttribute('aria-checked'), 'false');
    assert.equal(await page.locator('.banner').count(), 0);
    assert.match(await page.locator('.settings-head p').textContent(), new RegExp(`saved in ${l.game}`));
    assert.equal(await saveBar(page), 'No changes');
    assert.equal(await page.locator('.save-bar [data-save]').isDisabled(), true);

    const edit = async () => {
      await page.fill('#set-audio_device', '  pulse:front  ');
      await page.fill('#set-out_latency', '1000');
      await page.fill('#set-log_path', '  logs\\run 1\\vemo.log  ');
      await page.selectOption('#set-qr_vsync', 'fifo');
      await page.fill('#set-jobs', '8');
      await page.click('#set-minimize_on_play');
    };

    // Typing refreshes only the save bar: the field is the same element and
    // keeps its caret.
    const device = await page.locator('#set-audio_device').elementHandle();
    await page.click('#set-audio_device');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.type('X');
    assert.equal(await value(page, 'audio_device'), 'defaulXt');
    assert.ok(await device.evaluate((el) => el.isConnected && el === document.activeElement && el.selectionStart === 7));
    assert.equal(await saveBar(page), '1 unsaved change');
    await edit();
    assert.equal(await page.locator('#set-minimize_on_play').getAttribute('aria-checked'), 'true');
    assert.equal(await saveBar(page), '6 unsaved changes');

    // Revert brings back the loaded values; the same edits again.
    await page.click('.save-bar [data-revert]');
    assert.equal(await saveBar(page), 'No changes');
    assert.equal(await value(page, 'qr_vsync'), 'mailbox');
    await edit();

    // Browse puts the chosen folder into the field.
    await l.queuePicks('pick_folder', ['/srv/qm4 repo']);
    await page.click('[data-browse="repo_dir"]');
    await page.waitForFunction(() => document.getElementById('set-repo_dir').value === '/srv/qm4 repo');
    await l.queuePicks('pick_folder', [null]);
    await page.click('[data-browse="game_dir"]');
    await page.waitForFunction(() => document.activeElement?.dataset.browse === 'game_dir');
    assert.deepEqual((await l.pickRequests()).map((p) => [p.title, p.start]), [
      ['Choose: Repository folder', null],
      ['Choose: Game folder', l.game],
    ]);
    assert.equal(await value(page, 'game_dir'), l.game);
    assert.equal(await saveBar(page), '7 unsaved changes');

    await save(page, 1);
    assert.deepEqual(await toastLog(page), [['toast ok', 'Settings saved.']]);
    assert.equal(
      await l.vemo(),
      vemoWith(
        'vsync = mailbox',
        'vsync = fifo',
        'out_latency_ms = 30   ; milliseconds',
        'out_latency_ms = 200   ; milliseconds',
        'path = vemo.log',
        'path = logs\\run 1\\vemo.log',
      ),
    );
    assert.equal(await l.controls(), CONTROLS.replace('device = default', 'device = pulse:front'));
    assert.deepEqual(await l.config(), {
      repo_dir: '/srv/qm4 repo',
      dump_dir: '',
      game_dir: l.game,
      jobs: 8,
      minimize_on_play: true,
      skip_update_check: true,
      runner: 'gamemoderun',
      lang: 'en',
      no_streamline: false,
      unpack_dir: '',
    });
    // The panel reads the files again.
    assert.equal(await value(page, 'out_latency'), '200');
    assert.equal(await value(page, 'log_path'), 'logs\\run 1\\vemo.log');

    // An emptied latency is stored as the minimum.
    await page.fill('#set-out_latency', '');
    await save(page, 2);
    assert.match(await l.vemo(), /\r\nout_latency_ms = 5   ; milliseconds\r\n/);
    assert.deepEqual(l.problems, []);
  });

  test('without controls.ini and while the game runs: banners, and only the controls fields are locked', async (t) => {
    const l = await openSettings(t, { controls: null });
    const { page } = l;
    await page.route('**/ipc/game_status', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ state: 'running', exit_code: null, message: '' }) }),
    );
    await openPanel(page, l.url);
    assert.deepEqual(await page.locator('.banner').evaluateAll((els) => els.map((e) => e.className)), [
      'banner banner-warn',
      'banner banner-info',
    ]);
    assert.equal(
      await page.locator('[data-banner="no-controls"]').textContent(),
      `There is no controls.ini yet in ${l.game}The game creates it on its first start, so Window and Sound and controls become editable after that. The other options work now.`,
    );
    const locked = await page.evaluate(() =>
      [...document.querySelectorAll('.field-control :is(input, select, button)')].filter((e) => e.disabled).map((e) => e.id),
    );
    assert.deepEqual(locked, ['set-audio_device']);
    await page.selectOption('#set-operation_mode', 'handheld');
    await save(page, 1);
    assert.equal(await l.vemo(), vemoWith('operation_mode = docked', 'operation_mode = handheld'));
    await assert.rejects(fs.access(path.join(l.game, 'controls.ini')));
    assert.deepEqual(l.problems, []);
  });

  test('stored values the form does not list stay as they are', async (t) => {
    const l = await openSettings(t, {
      vemo: vemoWith('upscaler = console', 'upscaler = taau', 'channels = 2', 'channels = 6 ', 'vsync = mailbox', 'vsync = Adaptive'),
    });
    const { page } = l;
    await openPanel(page, l.url);
    const options = (id) => page.locator(`#set-${id} option`).evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual((await options('qr_upscaler')).at(-1), ['taau', 'taau']);
    assert.equal(await value(page, 'qr_upscaler'), 'taau');
    assert.equal(await value(page, 'qr_vsync'), 'Adaptive');
    // "6 " reads as 5.1; the DLSS line belongs to console and dlss only.
    assert.equal(await value(page, 'audio_channels'), '6');
    assert.equal(await page.locator('.field-status').count(), 0);
    assert.equal(await saveBar(page), 'No changes');
    assert.equal(await page.locator('.save-bar [data-save]').isDisabled(), true);

    await page.selectOption('#set-game_lang', 'Japanese');
    // A failed save keeps the form as edited.
    await page.route('**/ipc/write_settings', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('cannot write vemo.ini: Disk full') }),
    );
    await page.click('.save-bar [data-save]');
    assert.deepEqual(await toastsShown(page, 1), [['toast error', 'cannot write vemo.ini: Disk full']]);
    assert.equal(await saveBar(page), '1 unsaved change');
    assert.equal(await value(page, 'game_lang'), 'Japanese');
    await page.unroute('**/ipc/write_settings');
    await save(page, 2);
    assert.equal(
      await l.vemo(),
      vemoWith(
        'upscaler = console',
        'upscaler = taau',
        'channels = 2',
        'channels = 6 ',
        'vsync = mailbox',
        'vsync = Adaptive',
        'language = auto',
        'language = Japanese',
      ),
    );
    assert.deepEqual(
      l.problems.filter((p) => !p.includes('/ipc/write_settings')),
      [],
    );
  });

  test('the language switches at once, keeps unsaved changes and stores both languages', async (t) => {
    const l = await openSettings(t, { config: { runner: 'gamemoderun' } });
    const { page } = l;
    await openPanel(page, l.url);
    await page.fill('#set-out_latency', '45');
    await page.fill('#set-jobs', '4');
    assert.equal(await saveBar(page), '2 unsaved changes');

    await page.selectOption('#set-lang', 'zh');
    await page.waitForFunction(() => document.querySelector('.settings-head h1').textContent === '设置');
    assert.equal(await saveBar(page), '2 项未保存的更改');
    assert.equal(await value(page, 'out_latency'), '45');
    assert.equal(await value(page, 'jobs'), '4');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('cjk')), true);
    assert.equal(await page.locator('#view > .tabs .tab.active').textContent(), '设置');
    assert.equal(await page.locator('#tb-settings').getAttribute('title'), '设置');
    assert.equal((await l.config()).lang, 'zh');
    assert.equal((await l.config()).jobs, 0);
    assert.equal(await l.vemo(), crlf([...VEMO_LINES, 'ui_language = zh']));
    await page.waitForFunction(() => !document.querySelector('.field-status.checking'));
    assert.match(await statusLine(page).textContent(), /^DLSS 文件: /);

    // Save keeps the new language: the form's record holds it.
    await page.click('.save-bar [data-save]');
    await toastsShown(page, 1);
    await page.waitForFunction(() => document.querySelector('.save-bar .save-count')?.textContent === '没有更改');
    const saved = await l.config();
    assert.deepEqual([saved.lang, saved.jobs, saved.runner], ['zh', 4, 'gamemoderun']);
    assert.match(await l.vemo(), /\r\nout_latency_ms = 45   ; milliseconds\r\n/);

    await page.selectOption('#set-lang', 'en');
    await page.waitForFunction(() => document.querySelector('.settings-head h1').textContent === 'Settings');
    assert.match(await l.vemo(), /\r\nui_language = auto\r\n$/);
    assert.equal((await l.config()).lang, 'en');
    assert.deepEqual(l.problems, []);
  });

  test('the DLSS line follows the upscaler; an older file check is ignored', async (t) => {
    const l = await openSettings(t);
    const { page } = l;
    // The first file check waits until the test lets it answer, with an
    // answer that would show everything as found.
    let release;
    const held = new Promise((r) => (release = r));
    let calls = 0;
    await page.route('**/ipc/upscaler_files', async (route) => {
      calls += 1;
      if (calls > 1) return route.continue();
      await held;
      const found = { found: true, detail: '/stale/answer' };
      await route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ fsr_upscaling: found, fsr_framegen: found, dlss: found, dlss_framegen: found }),
      });
    });
    await page.goto(l.url);
    await page.locator('#home-card').waitFor();
    await page.click('#tb-settings');
    await page.locator('.field-status.checking').waitFor();
    assert.equal(await statusLine(page).textContent(), 'Checking the files...');

    await page.selectOption('#set-qr_upscaler', 'fsr1');
    assert.equal(await page.locator('.field-status').count(), 0);
    await page.selectOption('#set-qr_upscaler', 'dlss');
    await page.waitForFunction(() => !document.querySelector('.field-status.checking'));
    const text = await statusLine(page).textContent();
    const dirs = [path.join(l.game, 'upscalers/streamline'), path.join(l.launcherDir, 'upscalers/streamline')];
    assert.equal(
      text,
      `DLSS files: not found, the Streamline files not found in ${[...new Set(dirs)].join(', ')}. ` +
        `DLSS frame generation files: not found, the Streamline frame generation files not found in ${[
          ...new Set(dirs),
        ].join(', ')}.`,
    );
    release();
    await page.waitForTimeout(300);
    assert.equal(await statusLine(page).textContent(), text);
    assert.ok(calls >= 3);

    await page.selectOption('#set-qr_upscaler', 'off');
    assert.equal(await page.locator('.field-status, .field-offer').count(), 0);
    assert.deepEqual(l.problems, []);
  });

  test('the detail rule: a folder that lacks files, and a set that is found', async (t) => {
    const l = await openSettings(t);
    const { page } = l;
    const dir = path.join(l.game, 'upscalers', 'streamline');
    await fs.mkdir(dir, { recursive: true });
    for (const f of ['sl.interposer.dll', 'sl.common.dll', 'sl.dlss.dll', 'nvngx_dlss.dll']) {
      await fs.writeFile(path.join(dir, f), 'dll');
    }
    await openPanel(page, l.url);
    assert.equal(
      await statusLine(page).textContent(),
      `DLSS files: found (${dir}). DLSS frame generation files: not found, ${dir} lacks ` +
        'sl.dlss_g.dll, sl.reflex.dll, sl.pcl.dll, nvngx_dlssg.dll, NvLowLatencyVk.dll.',
    );
    for (const f of ['sl.dlss_g.dll', 'sl.reflex.dll', 'sl.pcl.dll', 'nvngx_dlssg.dll', 'NvLowLatencyVk.dll']) {
      await fs.writeFile(path.join(dir, f), 'dll');
    }
    await page.selectOption('#set-qr_upscaler', 'dlss');
    await page.waitForFunction(() => !document.querySelector('.field-status.checking'));
    assert.equal(await statusLine(page).textContent(), `DLSS files: found (${dir}). DLSS frame generation files: found (${dir}).`);
    assert.deepEqual(l.problems, []);
  });
});

describe('settings panel: screenshots', { concurrency: true }, () => {
  for (const lang of ['en', 'zh']) {
    test(`the form (${lang})`, async (t) => {
      const l = await openSettings(t, { lang, config: { jobs: 6 } });
      const { page } = l;
      await openPanel(page, l.url);
      await shot(t, page, 'form', lang);

      await page.fill('#set-out_latency', '40');
      await page.evaluate(() => (document.getElementById('view').scrollTop = 1e6));
      await page.waitForTimeout(150);
      assert.deepEqual(await clipped(page), []);
      await keepShot(t, page, `settings-form-end-${lang}`);
      assert.deepEqual(l.problems, []);
    });

    test(`the form without controls.ini (${lang})`, async (t) => {
      const l = await openSettings(t, { lang, controls: null });
      await openPanel(l.page, l.url);
      await shot(t, l.page, 'form-no-controls', lang);
      await l.page.locator('[data-row="audio_device"]').evaluate((el) => el.scrollIntoView({ block: 'center' }));
      await l.page.waitForTimeout(150);
      await keepShot(t, l.page, `settings-form-no-controls-sound-${lang}`);
      assert.deepEqual(l.problems, []);
    });
  }
});
