// The about panel and the update view in headless Chromium against the real
// test bridge and a loopback release service. Update states the worker
// passes through too quickly to catch are answered through playwright's
// request routing of `update_status`.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  CONCURRENCY,
  SAFETY_MS,
  barrier,
  clipped,
  flashed,
  keepShot,
  sharedBrowser,
  shownPath,
  startLauncher,
  steady,
  startServer,
  toastsShown,
  watchPageProblems,
  notUnderWine,
} from './fixture.js';

const browser = sharedBrowser();
const RELEASES = '/repos/Pelwick/qm4-va2-recomp/releases';
const MIB = 2 ** 20;
const ASSET = 'qm4-va2-recomp-v9.2.0.zip';

const NOTES = [
  'Thanks to everyone who tested the last build!',
  "## What's new",
  '- Faster start-up: the shader cache is **kept** between runs',
  '- `vemo.ini` keeps your comments',
  '- See [the guide](https://example.invalid/guide) for the new options',
  '### Fixes',
  '* A crash when the controller is unplugged',
].join('\r\n');

function releaseRecord({ tag = 'v9.2.0', body = NOTES, size = 50 * MIB, url = `http://127.0.0.1/${ASSET}` } = {}) {
  return {
    tag_name: tag,
    name: `Release ${tag}`,
    draft: false,
    prerelease: false,
    body,
    html_url: `http://127.0.0.1/releases/${tag}`,
    assets: [{ name: ASSET, ...(url ? { browser_download_url: url } : {}), size, digest: `sha256:${'b'.repeat(64)}` }],
  };
}

function status(state, phase = '', message = '', more = {}) {
  return { state, phase, done: 0, total: 0, message, version: '9.2.0', rebuild: null, rebuild_reason: '', ...more };
}

const json = (value, code = 200) => ({ status: code, contentType: 'application/json', body: JSON.stringify(value) });

// A launcher whose release service is a loopback server (answering
// `releases`, changeable through `answer`) and whose running version is
// 1.0.0 (`clock` installs the page's fake clock first). With `routed`, `update_status`, `start_update` and `cancel_update`
// are answered by the test (`setStatus`, `calls`).
async function open(
  t,
  {
    layout = 'release',
    lang = 'en',
    config = {},
    env = {},
    files = {},
    routed = true,
    refused = [],
    clock = false,
  } = {},
) {
  const server = await startServer(t);
  let answer = { body: [releaseRecord()] };
  server.route(RELEASES, () => answer);
  const launcher = await startLauncher(t, {
    browser: browser(),
    layout,
    files,
    config: { skip_update_check: true, lang, ...config },
    env: { QM4_BRIDGE_RELEASE_BASE: server.base, JORV_LAUNCHER_PRETEND_VERSION: '1.0.0', ...env },
  });
  const { page } = launcher;
  const problems = watchPageProblems(page, { refused });
  let current = status('idle');
  const calls = [];
  if (routed) {
    await page.route('**/ipc/update_status', (route) => {
      calls.push(['update_status']);
      return route.fulfill(json(current));
    });
    for (const cmd of ['start_update', 'cancel_update']) {
      await page.route(`**/ipc/${cmd}`, (route) => {
        calls.push([cmd, route.request().postDataJSON()]);
        return route.fulfill(json(null));
      });
    }
  }
  if (clock) await page.clock.install();
  await page.goto(launcher.url);
  await page.locator('#home-card').waitFor();
  await settled(page);
  return {
    ...launcher,
    server,
    problems,
    calls,
    setStatus: (s) => (current = s),
    answer: (a) => (answer = a),
    checks: () => server.log.filter((r) => r.path === RELEASES).length,
  };
}

// A picture still loading when the view is drawn again would be cut off.
function settled(page) {
  return page.waitForFunction(() => [...document.querySelectorAll('#view img')].every((img) => img.complete));
}

async function show(page, view) {
  await page.evaluate(async (id) => (await import('/assets/app/router.js')).go(id), view);
  await page.locator(`#view > .screen[data-view="${view}"] #updatecard .update-foot`).waitFor();
  await settled(page);
}

// The card's body as text lines of its direct parts. innerText follows the
// layout (a flex row's items are lines of their own) only while the card is
// rendered, so it is read once the card is shown.
async function body(page) {
  const card = page.locator('#updatecard .update-body');
  await card.waitFor();
  return card.evaluate((el) => [...el.children].map((c) => c.innerText.replace(/\s+/g, ' ').trim()));
}

// Waits until `ready()` answers true, for things outside the page; SAFETY_MS
// is only a net.
async function eventually(ready) {
  const end = Date.now() + SAFETY_MS;
  while (!(await ready()) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
}

const readOrEmpty = (file) => fs.readFile(file, 'utf8').catch(() => '');

async function checkNow(page) {
  await page.click('#update-check');
  await page.locator('#update-check:not([disabled])').waitFor();
}

describe('about and update', { concurrency: CONCURRENCY }, () => {
  test('the update card: each case, and the order in which they apply', notUnderWine('curl'), async (t) => {
    const l = await open(t, { refused: ['/ipc/check_update', '/ipc/restart_launcher'] });
    const { page } = l;
    await show(page, 'update');
    assert.deepEqual(await body(page), ['Not checked yet.']);

    // A check that is still running: the loader, and Check now cannot start a second one.
    let free;
    l.answer({ body: [releaseRecord({ tag: 'v1.0.0' })], hold: new Promise((r) => (free = r)) });
    await page.click('#update-check');
    await page.locator('#update-check[disabled]').waitFor();
    assert.deepEqual(await body(page), ['Checking…']);
    await page.evaluate(() => document.querySelector('#update-check').click());
    free();
    await page.locator('#update-check:not([disabled])').waitFor();
    assert.equal(l.checks(), 1);
    assert.deepEqual(await body(page), ['You have the latest version (1.0.0).']);

    l.answer({ status: 502, body: 'bad gateway' });
    await checkNow(page);
    assert.match((await body(page))[0], /502|bad gateway/);
    assert.equal(await page.locator('#update-error.chip-danger').count(), 1);

    l.answer({ body: [releaseRecord()] });
    await checkNow(page);
    assert.deepEqual(await body(page), [
      'Version 9.2.0 is available (you have 1.0.0, download 50 MiB)',
      "What's new Faster start-up: the shader cache is kept between runs vemo.ini keeps your comments See the guide for the new options Fixes A crash when the controller is unplugged",
      'Full release notes http://127.0.0.1/releases/v9.2.0',
      'The update is downloaded, checked and installed; the previous version is kept until it works.',
      'Update to 9.2.0',
    ]);
    assert.equal(
      await page.locator('#release-notes').innerHTML(),
      "<p><strong>What's new</strong></p><ul><li>Faster start-up: the shader cache is <strong>kept</strong> between runs</li>" +
        '<li><code>vemo.ini</code> keeps your comments</li><li>See the guide for the new options</li></ul>' +
        '<p><strong>Fixes</strong></p><ul><li>A crash when the controller is unplugged</li></ul>',
    );
    assert.equal(await page.locator('#release-notes a').count(), 0);

    // A failed update shows above the button; a release without a package for
    // this system offers none.
    l.setStatus(status('error', '', 'Update cancelled.'));
    await show(page, 'update');
    assert.deepEqual((await body(page)).slice(3), [
      'The update was cancelled. Nothing was changed.',
      'The update is downloaded, checked and installed; the previous version is kept until it works.',
      'Update to 9.2.0',
    ]);
    l.answer({ body: [releaseRecord({ url: '', body: '' })] });
    await checkNow(page);
    assert.deepEqual(await body(page), [
      'Version 9.2.0 is available (you have 1.0.0, download 50 MiB)',
      'Full release notes http://127.0.0.1/releases/v9.2.0',
      'The update was cancelled. Nothing was changed.',
      'This release has no package for this system yet.',
    ]);

    // Running comes before an available update, done before running.
    l.answer({ body: [releaseRecord()] });
    await checkNow(page);
    l.setStatus(status('running', 'install', 'Installing'));
    await show(page, 'update');
    assert.deepEqual(await body(page), ['Installing the update… Cancel']);
    l.setStatus(status('done', 'done', 'Version 9.2.0 is installed. Restart the launcher to use it.', { rebuild: false }));
    await page.locator('#update-restart').waitFor();
    assert.deepEqual(await body(page), [
      'Version 9.2.0 is installed. Restart the launcher to use it.',
      'You do not need to run Set up again. Your saves and settings are kept.',
      'Restart the launcher',
    ]);
    // This bridge has no qm4-launcher beside it: the failure is noticed.
    await page.click('#update-restart');
    const [[cls, text]] = await toastsShown(page, 1);
    assert.equal(cls, 'toast error');
    assert.match(text, /^cannot start .*qm4-launcher/);
    assert.deepEqual(l.problems, []);

    // In a checkout the checkout line comes before everything else.
    const co = await open(t, { layout: 'checkout' });
    co.setStatus(status('done', 'done', 'Version 9.2.0 is installed. Restart the launcher to use it.', { rebuild: true }));
    await show(co.page, 'about');
    await checkNow(co.page);
    assert.deepEqual(await body(co.page), ['This launcher runs in a checkout of the repository: update it with git.']);
    assert.deepEqual(co.problems, []);
  });

  // Start-up finishes what an interrupted update left; what it cannot (here a
  // backup kept by an older launcher, with no plan to undo it by) stays the
  // update status, shown whether or not an update is on offer.
  test('start-up tells what it could not put right after an earlier update', async (t) => {
    const files = { 'update/old/qm4-launcher': 'the old launcher', 'update/old.keep': '' };
    for (const [lang, line] of [
      ['en', 'The last update could not be undone completely; its old files are kept in '],
      ['zh', '上次更新未能完全撤销；它的旧文件保存在 '],
    ]) {
      const l = await open(t, { lang, files, routed: false });
      const folder = path.join(l.launcherDir, 'update', 'old');
      await show(l.page, 'update');
      assert.equal((await body(l.page))[0], `${line}${shownPath(folder)}${lang === 'en' ? '.' : '。'}`);
      assert.equal(await readOrEmpty(path.join(folder, 'qm4-launcher')), 'the old launcher');
      assert.deepEqual(l.problems, []);
    }
  });

  test('done: the rebuild decision with and without a reason, or none', async (t) => {
    const { page, setStatus, problems } = await open(t, { lang: 'zh' });
    const done = (rebuild, reason = '') =>
      status('done', 'done', 'Version 9.2.0 is installed. Restart the launcher to use it.', {
        rebuild,
        rebuild_reason: reason,
      });
    const cases = [
      [
        done(true, 'the runtime changed'),
        ['已安装 9.2.0 版本。重启启动器即可使用。', '需要再次运行设置（重启之后）：此版本更改了游戏构建 (the runtime changed)。你的存档和设置会保留。', '重启启动器'],
      ],
      [done(true), ['已安装 9.2.0 版本。重启启动器即可使用。', '需要再次运行设置（重启之后）：此版本更改了游戏构建。你的存档和设置会保留。', '重启启动器']],
      [done(false), ['已安装 9.2.0 版本。重启启动器即可使用。', '无需再次运行设置。你的存档和设置会保留。', '重启启动器']],
      [done(null), ['已安装 9.2.0 版本。重启启动器即可使用。', '重启启动器']],
      // A reason is text, even when it looks like markup or a replacement pattern.
      [done(true, '<b>$&</b>'), ['已安装 9.2.0 版本。重启启动器即可使用。', '需要再次运行设置（重启之后）：此版本更改了游戏构建 (<b>$&</b>)。你的存档和设置会保留。', '重启启动器']],
    ];
    for (const [s, want] of cases) {
      setStatus(s);
      await show(page, 'about');
      assert.deepEqual(await body(page), want, JSON.stringify(s));
    }
    assert.equal(await page.locator('#update-rebuild strong').textContent(), '需要再次运行设置');
    assert.deepEqual(problems, []);
  });

  for (const lang of ['en', 'zh']) {
    test(`running in ${lang}: the turned message, the bar, Cancel only while downloading, polling until the screen goes`, async (t) => {
      const l = await open(t, { lang, clock: true });
      const { page, calls } = l;
      const download = (done) =>
        status('running', 'download', `Downloading ${ASSET} (${Math.round(done / MIB)} of 40 MiB)`, { done, total: 40 * MIB });
      l.setStatus(download(3 * MIB));
      await show(page, 'update');
      const want = {
        en: {
          download: `Downloading ${ASSET} (3 of 40 MiB)`,
          verify: 'Verifying the download…',
          unpack: 'Unpacking…',
          install: 'Installing the update…',
          check: 'Checking whether the game must be rebuilt…',
          cancel: 'Cancel',
        },
        zh: {
          download: `正在下载 ${ASSET}（3 / 40 MiB）`,
          verify: '正在校验下载…',
          unpack: '正在解包…',
          install: '正在安装更新…',
          check: '正在检查是否需要重新构建游戏…',
          cancel: '取消',
        },
      }[lang];
      const card = () =>
        page.evaluate(() => {
          const bar = document.querySelector('#update-progress');
          const cancel = document.querySelector('#update-cancel');
          return {
            message: document.querySelector('#update-message').textContent,
            bar: bar.classList.contains('indeterminate') ? 'moving' : bar.getAttribute('aria-valuenow'),
            width: bar.firstElementChild.style.width,
            percent: document.querySelector('#update-percent').textContent,
            cancel: cancel.disabled ? 'disabled' : 'enabled',
          };
        });
      assert.deepEqual(await card(), { message: want.download, bar: '7', width: '7%', percent: '7 %', cancel: 'enabled' });
      assert.equal(await page.locator('#update-cancel').textContent(), want.cancel);
      await page.click('#update-cancel');
      await eventually(() => calls.some(([c]) => c === 'cancel_update'));
      assert.ok(calls.some(([c]) => c === 'cancel_update'));
      assert.equal(await page.locator('#update-check').isDisabled(), true, 'no check while an update runs');

      // The timer follows the status every 500 ms.
      l.setStatus(download(30 * MIB));
      await page.waitForFunction(() => document.querySelector('#update-progress')?.getAttribute('aria-valuenow') === '75');
      const phases = [
        ['verify', 'Checking the download'],
        ['unpack', 'Unpacking'],
        ['install', 'Installing'],
        ['check', 'Checking whether the game has to be built again'],
      ];
      for (const [phase, message] of phases) {
        l.setStatus(status('running', phase, message));
        await page.waitForFunction((m) => document.querySelector('#update-message')?.textContent === m, want[phase]);
        assert.deepEqual(await card(), { message: want[phase], bar: 'moving', width: '', percent: '', cancel: 'disabled' }, phase);
      }

      // Once the view has gone, nobody asks any more.
      await page.click('#view > .tabs [data-go="home"]');
      await page.locator('#view > .screen[data-view="home"]').waitFor();
      // The page's clock then runs on only when told: a timer left behind
      // would fire within these seconds and ask.
      const asked = calls.filter(([c]) => c === 'update_status').length;
      await page.clock.pauseAt(Date.now() + 60_000);
      for (let i = 0; i < 3; i += 1) {
        await page.clock.runFor(1000);
        await barrier(page);
      }
      assert.equal(calls.filter(([c]) => c === 'update_status').length, asked);
      assert.deepEqual(l.problems, []);
    });
  }

  test('polls change a running update in place: a held Cancel and a moving bar survive them', async (t) => {
    const l = await open(t);
    const { page, calls } = l;
    l.setStatus(status('running', 'download', 'Downloading x.zip (3 of 40 MiB)', { done: 3 * MIB, total: 40 * MIB }));
    await show(page, 'update');
    // A press held across a poll (a poll every 500 ms) still reaches Cancel.
    const box = await page.locator('#update-cancel').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    l.setStatus(status('running', 'download', 'Downloading x.zip (20 of 40 MiB)', { done: 20 * MIB, total: 40 * MIB }));
    await page.waitForFunction(() => document.querySelector('#update-percent')?.textContent === '50 %');
    await page.mouse.up();
    await eventually(() => calls.some(([c]) => c === 'cancel_update'));
    assert.equal(calls.filter(([c]) => c === 'cancel_update').length, 1);

    // A phase of unknown length: the moving bar keeps its element (and its
    // sweep) while the message changes.
    l.setStatus(status('running', 'unpack', 'Unpacking'));
    await page.waitForFunction(() => document.querySelector('#update-progress.indeterminate'));
    await page.evaluate(() => (window.__bar = document.querySelector('#update-progress > span')));
    // Two polls after the change: the first answered with it, and the page
    // took that answer in before it asked again.
    const polls = calls.filter(([c]) => c === 'update_status').length;
    l.setStatus(status('running', 'unpack', 'Unpacking', { done: 1 }));
    await eventually(() => calls.filter(([c]) => c === 'update_status').length >= polls + 2);
    assert.equal(await page.evaluate(() => window.__bar === document.querySelector('#update-progress > span')), true);
    assert.deepEqual(l.problems, []);
  });

  test('a check during a download moves only the bar', notUnderWine('curl'), async (t) => {
    const l = await open(t, { clock: true });
    const { page } = l;
    // With the clock held the screen's timer only ticks when the test says.
    await page.clock.pauseAt(Date.now() + 60_000);
    l.setStatus(status('running', 'download', 'Starting'));
    await show(page, 'update');
    assert.equal(await page.locator('#update-progress.indeterminate').count(), 1);
    await page.evaluate(() => {
      window.__bar = document.querySelector('#update-progress');
    });
    await page.evaluate(async () => {
      const check = await import('/assets/app/update-check.js');
      check.updateCheck.status = {
        state: 'running',
        phase: 'download',
        done: 20 * 2 ** 20,
        total: 40 * 2 ** 20,
        message: 'Downloading big.zip (20 of 40 MiB)',
      };
      await check.checkForUpdate();
    });
    const seen = await page.evaluate(() => ({
      same: window.__bar === document.querySelector('#update-progress'),
      now: window.__bar.getAttribute('aria-valuenow'),
      moving: window.__bar.classList.contains('indeterminate'),
      percent: document.querySelector('#update-percent').textContent,
      message: document.querySelector('#update-message').textContent,
    }));
    assert.deepEqual(seen, {
      same: true,
      now: '50',
      moving: false,
      percent: '50 %',
      message: 'Downloading big.zip (20 of 40 MiB)',
    });
    // The next tick of the timer draws the card again from the backend's status.
    await page.clock.runFor(600);
    await page.waitForFunction(() => window.__bar !== document.querySelector('#update-progress'));
    assert.equal(await page.locator('#update-message').textContent(), 'Starting');
    assert.deepEqual(l.problems, []);
  });

  test('Update hands back the release as checked, then follows the status; a refusal is noticed', notUnderWine('curl'), async (t) => {
    const l = await open(t, { refused: ['/ipc/start_update'] });
    const { page, calls } = l;
    await show(page, 'update');
    await checkNow(page);
    const latest = await page.evaluate(async () => (await import('/assets/app/update-check.js')).updateCheck.result.latest);
    assert.equal(latest.notes, NOTES.replaceAll('\r\n', '\n'));
    l.setStatus(status('running', 'download', 'Starting'));
    await page.click('#update-start');
    await page.locator('#update-progress').waitFor();
    assert.deepEqual(
      calls.filter(([c]) => c === 'start_update'),
      [['start_update', { release: latest }]],
    );

    // A refusal leaves the card as it was.
    l.setStatus(status('idle'));
    await show(page, 'update');
    await page.unroute('**/ipc/start_update');
    await page.route('**/ipc/start_update', (route) => route.fulfill(json('The game is running. Close it first.', 400)));
    await page.click('#update-start');
    assert.deepEqual(await toastsShown(page, 1), [['toast error', 'The game is running. Close it first.']]);
    await page.locator('#update-start:not([disabled])').waitFor();
    assert.deepEqual(l.problems, []);
  });

  test('the start-up check switch saves the settings; a failed save puts it back', notUnderWine('curl'), async (t) => {
    const l = await open(t, { config: { skip_update_check: false, jobs: 3 }, refused: ['/ipc/save_config'] });
    const { page, configHome } = l;
    const file = path.join(configHome, 'org.qm4va2.launcher', 'launcher.json');
    const saved = async () => JSON.parse(await fs.readFile(file, 'utf8'));
    await show(page, 'about');
    // The start-up check redraws the card when it ends; a press between the
    // button's down and up across that redraw would be lost, so the switch is
    // pressed once the check is over.
    await eventually(async () => l.checks() === 1);
    await page.locator('#update-check:not([disabled])').waitFor();
    const onStart = page.locator('#update-on-start');
    assert.equal(await onStart.isChecked(), true);
    // The player presses the switch, then its text (the label turns the box),
    // then Enter on the focused switch.
    await onStart.click();
    await eventually(async () => (await saved()).skip_update_check === true);
    assert.equal((await saved()).skip_update_check, true);
    assert.equal((await saved()).jobs, 3, 'the rest of the record is written back');
    await page.click('#updatecard .switch-text');
    await eventually(async () => (await saved()).skip_update_check === false);
    assert.equal((await saved()).skip_update_check, false);

    await page.route('**/ipc/save_config', (route) => route.fulfill(json('cannot write launcher.json: No space left on device', 400)));
    await onStart.press('Enter');
    assert.deepEqual(await toastsShown(page, 1), [['toast error', 'cannot write launcher.json: No space left on device']]);
    await page.locator('#update-on-start:checked').waitFor();
    assert.equal((await saved()).skip_update_check, false);
    assert.deepEqual(l.problems, []);
  });

  test('without the settings or the status the panel stays usable; the switch cannot save', async (t) => {
    const l = await open(t, { routed: false, refused: ['/ipc/get_config', '/ipc/update_status'] });
    const { page } = l;
    await page.route('**/ipc/get_config', (route) => route.fulfill(json('cannot read launcher.json: Permission denied', 400)));
    await page.route('**/ipc/update_status', (route) => route.fulfill(json('no status', 400)));
    await show(page, 'about');
    assert.deepEqual(await toastsShown(page, 1), [['toast error', 'cannot read launcher.json: Permission denied']]);
    assert.deepEqual(await body(page), ['Not checked yet.']);
    assert.equal(await page.locator('#update-on-start').isDisabled(), true);
    assert.equal(await page.locator('#report-start').isEnabled(), true);
    assert.deepEqual(l.problems, []);
  });

  test('the report card: reached from home, flashed, and both buttons', notUnderWine('scripts'), async (t) => {
    // The folder opener and the report script only write down how they were called.
    const bin = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-opener-'));
    t.after(() => fs.rm(bin, { recursive: true, force: true }));
    const opened = path.join(bin, 'opened');
    await fs.writeFile(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`, { mode: 0o755 });
    const l = await open(t, {
      config: { game_dir: path.join(bin, 'game') },
      env: { PATH: `${bin}:${process.env.PATH}` },
      refused: ['/ipc/start_report'],
    });
    const { page, launcherDir } = l;
    const game = path.join(bin, 'game');
    assert.equal(await flashed(page, 'reportcard', () => page.click('#home-report')), true);
    assert.equal(await page.locator('#view > .tabs .tab.active').getAttribute('data-go'), 'about');
    assert.deepEqual(await page.locator('#reportcard button').allTextContents(), ['Record a report', 'Open reports']);

    await page.click('#report-start');
    const [[cls, text]] = await toastsShown(page, 1);
    assert.equal(cls, 'toast error');
    assert.equal(
      text,
      `${path.join(launcherDir, 'tools', 'report.py')} is missing. Download the release again and unpack all of it over this folder.`,
    );
    await page.locator('#report-start:not([disabled])').waitFor();

    await page.click('#report-open');
    await eventually(async () => (await readOrEmpty(opened)) !== '');
    const [address] = (await fs.readFile(opened, 'utf8')).split('\n');
    assert.match(address, /^file:\/\/\/.*\/work\/reports$/);
    assert.equal(decodeURIComponent(address.slice('file://'.length)), path.join(game, 'work', 'reports'));
    assert.ok((await fs.stat(path.join(game, 'work', 'reports'))).isDirectory());

    // With the script and a built game the report starts.
    const args = path.join(bin, 'report-args');
    await fs.writeFile(path.join(launcherDir, 'tools', 'report.py'), '');
    await fs.writeFile(path.join(launcherDir, 'tools', 'python', 'python.exe'), `#!/bin/sh\nprintf '%s\\n' "$@" > "${args}"\n`);
    await fs.mkdir(game, { recursive: true });
    await fs.writeFile(path.join(game, 'qm4.exe'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    await page.click('#report-start');
    const [, [cls2, text2]] = await toastsShown(page, 2);
    assert.deepEqual([cls2, text2], ['toast ok', 'The report is running. Play until the problem shows, then close the game.']);
    await eventually(async () => (await readOrEmpty(args)) !== '');
    const given = (await fs.readFile(args, 'utf8')).split('\n');
    assert.deepEqual(given.slice(0, 5), [path.join(launcherDir, 'tools', 'report.py'), '--root', game, '--exe', path.join(game, 'qm4.exe')]);
    assert.deepEqual(l.problems, []);
  });
});

describe('about and update screenshots', { concurrency: CONCURRENCY }, () => {
  for (const lang of ['en', 'zh']) {
    test(`about, an update with notes, running and done in ${lang}`, notUnderWine('curl'), async (t) => {
      const l = await open(t, { lang });
      const { page } = l;
      const shot = async (name) => {
        await steady(page);
        assert.deepEqual(await clipped(page), [], `${name} in ${lang}`);
        await keepShot(t, page, `${name}-${lang}`);
      };
      await show(page, 'about');
      await checkNow(page);
      await shot('about');
      await page.evaluate(() => document.querySelector('#reportcard').scrollIntoView());
      await shot('about-report');
      await show(page, 'update');
      await shot('update-available');
      l.setStatus(status('running', 'download', `Downloading ${ASSET} (21 of 50 MiB)`, { done: 21 * MIB, total: 50 * MIB }));
      await show(page, 'update');
      await shot('update-running');
      l.setStatus(
        status('done', 'done', 'Version 9.2.0 is installed. Restart the launcher to use it.', {
          rebuild: true,
          rebuild_reason: 'the runtime changed',
        }),
      );
      await page.locator('#update-restart').waitFor();
      await shot('update-done-rebuild');
      assert.deepEqual(l.problems, []);
    });
  }
});
