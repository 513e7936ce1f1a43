// The settings panel in headless Chromium against the real test bridge: a
// release package whose game folder holds a real vemo.ini and controls.ini
// (comments, CR LF and LF line ends), so every Save is checked on the bytes
// of the files it changes.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';
import {
  CONCURRENCY,
  barrier,
  clipped,
  keepShot,
  sharedBrowser,
  startLauncher,
  startServer,
  steady,
  toastLog,
  toastsShown,
  until,
  watchPageProblems,
  notUnderWine,
  shownPath,
} from './fixture.js';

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
async function openSettings(t, { lang = 'en', vemo = VEMO, controls = CONTROLS, config = {}, refused = [], env = {} } = {}) {
  const game = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-settings-'));
  t.after(() => fs.rm(game, { recursive: true, force: true }));
  if (vemo !== null) await fs.writeFile(path.join(game, 'vemo.ini'), vemo);
  if (controls !== null) await fs.writeFile(path.join(game, 'controls.ini'), controls);
  const launcher = await startLauncher(t, {
    browser: browser(),
    layout: 'release',
    config: { skip_update_check: true, lang, game_dir: game, jobs: 0, ...config },
    env,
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
  await steady(page);
  assert.deepEqual(await clipped(page), [], `${name} in ${lang}`);
  await keepShot(t, page, `settings-${name}-${lang}`);
}

describe('settings panel', { concurrency: CONCURRENCY }, () => {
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
    assert.equal(await page.locator('#set-minimize_on_play').isChecked(), false);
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
    assert.equal(await page.locator('#set-minimize_on_play').isChecked(), true);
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
    await until(async () => (await l.pickRequests()).length === 2);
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

  test('Browse on a setting that names a file shows a file dialog; the chosen file becomes the value', async (t) => {
    const l = await openSettings(t);
    const { page } = l;
    await openPanel(page, l.url);
    // The test bridge answers every file dialog from the queue of pick_nup.
    await l.queuePicks('pick_nup', [path.join(l.game, 'pads', 'my pad.ini'), null]);
    await page.click('[data-browse="controls"]');
    await page.waitForFunction(
      (want) => document.getElementById('set-controls').value === want,
      path.join(l.game, 'pads', 'my pad.ini'),
    );
    await page.click('[data-browse="log_path"]');
    await until(async () => (await l.pickRequests()).length === 2);
    // Both open in the play folder, where their relative values point.
    assert.deepEqual(
      (await l.pickRequests()).map((p) => [p.picker, p.title, p.start]),
      [
        ['pick_nup', 'Choose: Controller mapping', l.game],
        ['pick_nup', 'Choose: Log file', l.game],
      ],
    );
    assert.equal(await value(page, 'log_path'), 'vemo.log');
    assert.equal(await saveBar(page), '1 unsaved change');
    await save(page, 1);
    assert.equal(await l.vemo(), vemoWith('controls = controls.ini', `controls = ${path.join(l.game, 'pads', 'my pad.ini')}`));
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
    let staleAnswered;
    const stale = new Promise((r) => (staleAnswered = r));
    await page.route('**/ipc/upscaler_files', async (route) => {
      calls += 1;
      if (calls > 1) return route.continue();
      await held;
      const found = { found: true, detail: '/stale/answer' };
      await route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ fsr_upscaling: found, fsr_framegen: found, dlss: found, dlss_framegen: found }),
      });
      staleAnswered();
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
    const dirs = [path.join(l.game, 'upscalers/streamline'), shownPath(path.join(l.launcherDir, 'upscalers/streamline'))];
    assert.equal(
      text,
      `DLSS files: not found, the Streamline files not found in ${[...new Set(dirs)].join(', ')}. ` +
        `DLSS frame generation files: not found, the Streamline frame generation files not found in ${[
          ...new Set(dirs),
        ].join(', ')}.`,
    );
    await page.locator('.field-offer [data-offer-get]').waitFor();
    release();
    await stale;
    await barrier(page);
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
    await page.locator('.field-offer [data-offer-get]').waitFor();
    for (const f of ['sl.dlss_g.dll', 'sl.reflex.dll', 'sl.pcl.dll', 'nvngx_dlssg.dll', 'NvLowLatencyVk.dll']) {
      await fs.writeFile(path.join(dir, f), 'dll');
    }
    await page.selectOption('#set-qr_upscaler', 'dlss');
    await page.waitForFunction(() => !document.querySelector('.field-status.checking'));
    assert.equal(await statusLine(page).textContent(), `DLSS files: found (${dir}). DLSS frame generation files: found (${dir}).`);
    // The offer goes with the page's next call, after the status line.
    await page.locator('.field-offer').waitFor({ state: 'detached' });
    assert.deepEqual(l.problems, []);
  });
});

// The download commands answered by the page's own request routing: the
// manifest (a second, small file shows the KiB form), the start, the
// cancel, and a status that follows `phase`.
const MANIFEST = {
  kind: 'dlss',
  version: '2.14.16',
  repo_url: 'http://127.0.0.1:9/NVIDIA-RTX/Streamline/releases/tag/v2.14.16',
  total_bytes: 276017285,
  license: 'NVIDIA RTX SDKs License + MIT',
  assets: [
    {
      name: 'streamline-sdk-v2.14.16.zip',
      url: 'http://127.0.0.1:9/NVIDIA-RTX/Streamline/releases/download/v2.14.16/streamline-sdk-v2.14.16.zip',
      size: 276016170,
      sha256: '3f'.repeat(32),
    },
    { name: 'license.txt', url: 'http://127.0.0.1:9/license.txt', size: 1115, sha256: 'a0'.repeat(32) },
  ],
  dest: '/games/qm4/upscalers/streamline',
};

async function routeDownload(page) {
  const calls = { start: [], cancel: 0, status: 0 };
  const control = { phase: 'idle', status: null };
  const json = (route, value) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(value) });
  await page.route('**/ipc/upscaler_download_manifest', (route) => json(route, { ...MANIFEST }));
  await page.route('**/ipc/start_dlss_download', (route) => {
    calls.start.push(JSON.parse(route.request().postData()));
    control.phase = 'running';
    return json(route, null);
  });
  await page.route('**/ipc/cancel_dlss_download', (route) => {
    calls.cancel += 1;
    return json(route, null);
  });
  await page.route('**/ipc/dlss_download_status', (route) => {
    calls.status += 1;
    const idle = { state: 'idle', phase: '', done: 0, total: 0, message: '' };
    return json(route, control.status ?? idle);
  });
  const running = (done) => ({
    state: 'running',
    phase: 'download',
    done,
    total: 276016170,
    message: `Downloading NVIDIA Streamline 2.14.16 (${Math.round(done / 1048576)} of 263 MiB)`,
  });
  return { calls, control, running };
}

describe('settings panel: the DLSS download', { concurrency: CONCURRENCY }, () => {
  test('the confirmation lists every file; the download is polled to its end, also from another view', async (t) => {
    const l = await openSettings(t);
    const { page } = l;
    const dl = await routeDownload(page);
    await page.clock.install();
    await openPanel(page, l.url);
    await page.locator('[data-offer-get]').waitFor();
    assert.equal(
      await page.locator('.field-offer').textContent().then((s) => s.replace(/\s+/g, ' ').trim()),
      'Download from NVIDIA (276 MB) Downloads the official Streamline 2.14.16 release from NVIDIA and checks it.',
    );

    // Cancel and Escape decline; nothing starts.
    await page.click('[data-offer-get]');
    const dialog = page.locator('.dialog-card.download-confirm');
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.dataset.answer), 'no');
    assert.equal(await dialog.locator('.card-title').textContent(), 'Download the DLSS files?');
    const facts = await dialog.locator('.fact').evaluateAll((els) =>
      els.map((e) => [e.querySelector('dt').textContent, e.querySelector('dd').textContent]),
    );
    assert.deepEqual(facts, [
      ['Official release', MANIFEST.repo_url],
      ['Install folder', MANIFEST.dest],
      ['Address', MANIFEST.assets[0].url],
      ['SHA-256', MANIFEST.assets[0].sha256],
      ['Address', MANIFEST.assets[1].url],
      ['SHA-256', MANIFEST.assets[1].sha256],
    ]);
    assert.equal(await dialog.locator('.assets-title').textContent(), 'Files to download and verify (2)');
    assert.deepEqual(
      await dialog.locator('.asset-head').evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim())),
      ['streamline-sdk-v2.14.16.zip 263.2 MiB', 'license.txt 1.1 KiB'],
    );
    assert.equal(await dialog.locator('[data-answer="yes"]').textContent(), 'Agree & Download');
    await page.click('.download-confirm [data-answer="no"]');
    await dialog.waitFor({ state: 'detached' });
    await page.click('[data-offer-get]');
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await barrier(page);
    assert.deepEqual(dl.calls.start, []);

    // Agreed: the download starts and the offer follows its status.
    dl.control.status = dl.running(0);
    await page.click('[data-offer-get]');
    await page.click('.download-confirm [data-answer="yes"]');
    await page.locator('.field-offer.running').waitFor();
    assert.deepEqual(dl.calls.start, [{ confirmed: true }]);
    dl.control.status = dl.running(100 * 1048576);
    await page.waitForFunction(() =>
      document.querySelector('.offer-message')?.textContent.startsWith('Downloading NVIDIA Streamline 2.14.16 (100 of'),
    );
    const cancel = await page.locator('[data-offer-cancel]').elementHandle();
    // Two more polls: the page has taken in at least one answer since.
    const polled = dl.calls.status;
    await until(() => dl.calls.status >= polled + 2);
    assert.ok(await cancel.evaluate((el) => el.isConnected), 'polls keep the Cancel button');
    await page.click('[data-offer-cancel]');
    await until(() => dl.calls.cancel === 1);

    // Another view: the polling goes on and reports the end there.
    await page.click('#view > .tabs [data-go="about"]');
    const before = dl.calls.status;
    await until(() => dl.calls.status >= before + 2);
    dl.control.status = { state: 'done', phase: 'done', done: 0, total: 0, message: 'NVIDIA Streamline 2.14.16 is installed in /x.' };
    const toasts = await toastsShown(page, 1);
    assert.deepEqual(toasts, [['toast ok', 'DLSS files installed. Restart the game if it is running.']]);
    // The page's clock then runs on only when told: a poll timer left
    // behind would fire within these seconds.
    const settled = dl.calls.status;
    await page.clock.pauseAt(Date.now() + 60_000);
    for (let i = 0; i < 3; i += 1) {
      await page.clock.runFor(1000);
      await barrier(page);
    }
    assert.ok(dl.calls.status <= settled + 1, 'the polling has stopped');
    assert.deepEqual(l.problems, []);
  });

  test('a failed download shows its message with the offer; refusals are notices', async (t) => {
    const l = await openSettings(t);
    const { page } = l;
    const dl = await routeDownload(page);
    dl.control.status = {
      state: 'error',
      phase: '',
      done: 0,
      total: 0,
      message: 'The download has 5 bytes, expected 276016170. Try again.',
    };
    await openPanel(page, l.url);
    await page.locator('.offer-error').waitFor();
    assert.equal(await page.locator('.offer-error').textContent(), dl.control.status.message);
    assert.equal(await page.locator('[data-offer-get]').count(), 1);

    await page.route('**/ipc/start_dlss_download', (route) =>
      route.fulfill({
        status: 400,
        contentType: 'application/json',
        body: JSON.stringify('The game is running. Close it first: it keeps the DLSS files open.'),
      }),
    );
    await page.click('[data-offer-get]');
    await page.click('.download-confirm [data-answer="yes"]');
    assert.deepEqual(await toastsShown(page, 1), [
      ['toast error', 'The game is running. Close it first: it keeps the DLSS files open.'],
    ]);
    assert.equal(await page.locator('[data-offer-get]').isDisabled(), false);
    await page.route('**/ipc/upscaler_download_manifest', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('Repository not found.') }),
    );
    await page.click('[data-offer-get]');
    assert.deepEqual((await toastsShown(page, 2))[1], ['toast error', 'Repository not found.']);
    assert.equal(await page.locator('.dialog-backdrop').count(), 0);
    assert.deepEqual(
      l.problems.filter((p) => !/start_dlss_download|upscaler_download_manifest/.test(p)),
      [],
    );
  });

  test('a build without the archive checksum refuses the download in the player language', async (t) => {
    const l = await openSettings(t, {
      lang: 'zh',
      refused: ['/ipc/upscaler_download_manifest'],
      env: { QM4_BRIDGE_UPSCALER_MANIFEST: JSON.stringify({ 'streamline-sdk-v2.14.16.zip': { sha256: '' } }) },
    });
    const { page } = l;
    await openPanel(page, l.url);
    await page.click('[data-offer-get]');
    assert.deepEqual(await toastsShown(page, 1), [
      ['toast error', '此版本没有 streamline-sdk-v2.14.16.zip 的校验和；构建时设置 QM4_SHA256_STREAMLINE_SDK 即可启用这项下载。'],
    ]);
    assert.equal(await page.locator('.dialog-backdrop').count(), 0);
    assert.deepEqual(l.problems, []);
  });

  test('the FidelityFX status is read beside the DLSS one; a running FidelityFX download is followed to its notice', async (t) => {
    const l = await openSettings(t);
    const { page } = l;
    await routeDownload(page);
    // The FidelityFX download runs (started on another road) for two polls, then ends.
    const answers = [
      { state: 'running', phase: 'download', done: 1, total: 9, message: 'Downloading AMD FidelityFX (0 of 46 MiB)' },
      { state: 'running', phase: 'download', done: 5, total: 9, message: 'Downloading AMD FidelityFX (0 of 46 MiB)' },
      { state: 'done', phase: 'done', done: 0, total: 0, message: 'AMD FidelityFX is installed.' },
    ];
    let asked = 0;
    await page.route('**/ipc/fsr_download_status', (route) => {
      const idle = { state: 'idle', phase: '', done: 0, total: 0, message: '' };
      const answer = answers[asked] ?? idle;
      asked += 1;
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(answer) });
    });
    await openPanel(page, l.url);
    assert.deepEqual(await toastsShown(page, 1), [['toast ok', 'FSR files installed. Restart the game if it is running.']]);
    // The notice refreshes the panel, which reads the status once more: idle now.
    await until(() => asked >= 4);
    // No field shows the FidelityFX files: no line and no offer for them.
    assert.equal(await page.locator('[data-status="fsr"], [data-offer="fsr"]').count(), 0);
    await page.locator('.field-offer[data-offer="dlss"] [data-offer-get]').waitFor();
    assert.deepEqual(l.problems, []);
  });
});

// The thirteen files the DLSS download installs, as the SDK archive holds them.
const STREAMLINE_MEMBERS = [
  'bin/x64/sl.interposer.dll',
  'bin/x64/sl.common.dll',
  'bin/x64/sl.dlss.dll',
  'bin/x64/nvngx_dlss.dll',
  'bin/x64/sl.dlss_g.dll',
  'bin/x64/nvngx_dlssg.dll',
  'bin/x64/sl.reflex.dll',
  'bin/x64/sl.pcl.dll',
  'bin/x64/NvLowLatencyVk.dll',
  'bin/x64/nvngx_dlss.license.txt',
  'bin/x64/reflex.license.txt',
  'license.txt',
  '3rd-party-licenses.md',
];
const STREAMLINE_ARCHIVE = '/NVIDIA-RTX/Streamline/releases/download/v2.14.16/streamline-sdk-v2.14.16.zip';

describe('settings panel: the DLSS download through the backend', () => {
  test('the offer downloads, checks and installs the files from the vendor; the status line then finds them', notUnderWine('curl'), async (t) => {
    // A small SDK archive built by bsdtar (the thirteen files and one more),
    // served on loopback; its size and digest reach the test bridge the way
    // the vendor's published ones reach a build.
    const work = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-dlss-'));
    t.after(() => fs.rm(work, { recursive: true, force: true }));
    const members = [...STREAMLINE_MEMBERS, 'bin/x64/sl.extra.dll'];
    for (const member of members) {
      await fs.mkdir(path.dirname(path.join(work, 'sdk', member)), { recursive: true });
      await fs.writeFile(path.join(work, 'sdk', member), `new ${member}\n`);
    }
    const zipPath = path.join(work, 'sdk.zip');
    await promisify(execFile)('bsdtar', ['-a', '-cf', zipPath, '-C', path.join(work, 'sdk'), ...members]);
    const zip = await fs.readFile(zipPath);
    const sha256 = crypto.createHash('sha256').update(zip).digest('hex');
    const server = await startServer(t);
    server.route(STREAMLINE_ARCHIVE, { body: zip, type: 'application/zip', trickle: { chunk: 1024, ms: 20 } });

    const l = await openSettings(t, {
      env: {
        QM4_BRIDGE_VENDOR_BASE: server.base,
        QM4_BRIDGE_UPSCALER_MANIFEST: JSON.stringify({ 'streamline-sdk-v2.14.16.zip': { size: zip.length, sha256 } }),
      },
    });
    const { page } = l;
    await openPanel(page, l.url);
    await page.click('[data-offer-get]');
    const dialog = page.locator('.dialog-card.download-confirm');
    await dialog.waitFor();
    const facts = await dialog.locator('.fact').evaluateAll((els) =>
      els.map((e) => [e.querySelector('dt').textContent, e.querySelector('dd').textContent]),
    );
    assert.deepEqual(facts.slice(2), [
      ['Address', `${server.base}${STREAMLINE_ARCHIVE}`],
      ['SHA-256', sha256],
    ]);
    assert.equal(
      await dialog.locator('.asset-head').textContent().then((s) => s.replace(/\s+/g, ' ').trim()),
      `streamline-sdk-v2.14.16.zip ${(zip.length / 1024).toFixed(1)} KiB`,
    );
    await page.click('.download-confirm [data-answer="yes"]');
    await page.locator('.field-offer.running').waitFor();

    const toasts = await toastsShown(page, 1);
    assert.deepEqual(toasts, [['toast ok', 'DLSS files installed. Restart the game if it is running.']]);
    const dir = path.join(l.game, 'upscalers', 'streamline');
    assert.deepEqual(
      (await fs.readdir(dir)).sort(),
      STREAMLINE_MEMBERS.map((m) => path.basename(m)).sort(),
      'the thirteen files, flat, and nothing else',
    );
    assert.equal(await fs.readFile(path.join(dir, 'sl.dlss.dll'), 'utf8'), 'new bin/x64/sl.dlss.dll\n');
    // The file check after the notice shows no "checking" state: its answer
    // marks the line found.
    await page.locator('.field-status[data-status="dlss"].ok').waitFor();
    assert.equal(
      await statusLine(page).textContent(),
      `DLSS files: found (${dir}). DLSS frame generation files: found (${dir}).`,
    );
    await page.locator('.field-offer').waitFor({ state: 'detached' });
    assert.equal(server.log.filter((r) => r.path === STREAMLINE_ARCHIVE).length, 1);
    assert.deepEqual(l.problems, []);
  });
});

describe('settings panel: screenshots', { concurrency: CONCURRENCY }, () => {
  for (const lang of ['en', 'zh']) {
    test(`the form, the confirmation and a running download (${lang})`, async (t) => {
      const l = await openSettings(t, { lang, config: { jobs: 6 } });
      const { page } = l;
      const dl = await routeDownload(page);
      await openPanel(page, l.url);
      await page.locator('[data-offer-get]').waitFor();
      await shot(t, page, 'form', lang);

      await page.fill('#set-out_latency', '40');
      await page.evaluate(() => (document.getElementById('view').scrollTop = 1e6));
      await steady(page);
      assert.deepEqual(await clipped(page), []);
      await keepShot(t, page, `settings-form-end-${lang}`);

      await page.click('[data-offer-get]');
      await page.locator('.download-confirm').waitFor();
      await shot(t, page, 'confirm', lang);
      dl.control.status = dl.running(118 * 1048576);
      await page.click('.download-confirm [data-answer="yes"]');
      await page.locator('.field-offer.running').waitFor();
      await page.locator('[data-row="qr_upscaler"]').evaluate((el) => el.scrollIntoView({ block: 'center' }));
      await steady(page);
      assert.deepEqual(await clipped(page), []);
      await keepShot(t, page, `settings-download-running-${lang}`);
      assert.deepEqual(l.problems, []);
    });

    test(`the form without controls.ini (${lang})`, async (t) => {
      const l = await openSettings(t, { lang, controls: null });
      await openPanel(l.page, l.url);
      await shot(t, l.page, 'form-no-controls', lang);
      await l.page.locator('[data-row="audio_device"]').evaluate((el) => el.scrollIntoView({ block: 'center' }));
      await steady(l.page);
      await keepShot(t, l.page, `settings-form-no-controls-sound-${lang}`);
      assert.deepEqual(l.problems, []);
    });
  }
});
