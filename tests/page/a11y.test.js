// What a player who uses a keyboard or a screen reader gets: named progress
// bars with their values, step states in words, outcomes read out from the
// live regions, notices that wait while they are read and keep off the
// view's buttons, tabs that move with the arrow keys, a language list that
// acts on a decision, and footers that stay in sight.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';
import {
  CONCURRENCY,
  FAKE_GAME,
  SETTINGS_PANEL_REFUSALS,
  SUPPORT_DIR,
  installFakeEngine,
  sharedBrowser,
  startLauncher,
  until,
  watchPageProblems,
  writeRoadFiles,
  notUnderWine,
} from './fixture.js';

const browser = sharedBrowser();
const run = promisify(execFile);
const GIB = 2 ** 30;

// A release package building with the fake engine, the generated dump
// already chosen; `page` is the start page (a wizard step or a view).
async function openRelease(t, { lang = 'en', scenario = { FAKE_SCENARIO: 'steps' }, page: start, refused } = {}) {
  const work = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-a11y-'));
  const { files, env } = await writeRoadFiles(work, scenario);
  t.after(async () => {
    await fs.writeFile(files.gate, '').catch(() => {});
    await fs.rm(work, { recursive: true, force: true });
  });
  const launcher = await startLauncher(t, {
    browser: browser(),
    layout: 'release',
    config: { skip_update_check: true, lang, game_dir: files.game, dump_dir: files.dump },
    env: { ...env, QM4_BRIDGE_FREE_SPACE: String(100 * GIB), ...(start ? { QM4_LAUNCHER_PAGE: start } : {}) },
  });
  await installFakeEngine(launcher.launcherDir);
  const problems = watchPageProblems(launcher.page, { refused });
  return { ...launcher, files, problems };
}

// The lines of a live region ("polite" or "assertive").
const spoken = (page, kind) =>
  page.evaluate((id) => [...document.querySelectorAll(`#${id} > *`)].map((p) => p.textContent), `live-${kind}`);

// Whether a click at the middle of `selector` reaches it (nothing covers it).
const reachable = (page, selector) =>
  page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return Boolean(hit && el.contains(hit)) && box.bottom <= window.innerHeight;
  }, selector);

describe('accessibility', { concurrency: CONCURRENCY }, () => {
  test('a build names its bar, says its step states in words and reads out its end', notUnderWine('engine'), async (t) => {
    const l = await openRelease(t, {
      page: 'options',
      scenario: { FAKE_SCENARIO: 'steps', FAKE_STOP_AFTER: 3, FAKE_GAME },
    });
    const { page } = l;
    await page.goto(l.url);
    await page.click('#wizard-build');
    await page.locator('#home-card[data-state="running"] .step-tile[data-state="done"] >> nth=1').waitFor();

    const bar = page.getByRole('progressbar', { name: 'Build progress' });
    assert.equal(await bar.count(), 1);
    const seen = await page.evaluate(() => {
      const el = document.querySelector('.build-progress [role="progressbar"]');
      return {
        range: [el.getAttribute('aria-valuemin'), el.getAttribute('aria-valuemax')],
        now: `${el.getAttribute('aria-valuenow')} %`,
        shown: document.getElementById('build-percent').textContent,
        steps: [...document.querySelectorAll('.step-tile')].map((li) => [
          li.dataset.state,
          li.querySelector('.sr-only')?.textContent,
        ]),
      };
    });
    assert.deepEqual(seen.range, ['0', '100']);
    assert.equal(seen.now, seen.shown);
    const words = { done: 'done', running: 'running', todo: 'not started yet' };
    assert.ok(seen.steps.length > 3);
    for (const [state, said] of seen.steps) assert.equal(said, words[state], `a ${state} step`);
    assert.deepEqual(await spoken(page, 'polite'), [], 'nothing is read out while it runs');

    // The log can be reached and scrolled from the keyboard.
    await page.click('#build-log-toggle');
    const log = page.getByRole('region', { name: 'Build log' });
    await log.focus();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'build-log');
    assert.ok(await reachable(page, '#build-cancel'), 'Cancel stays in sight below the open log');

    await fs.writeFile(l.files.gate, '');
    await page.locator('#build-play').waitFor();
    await until(async () => (await spoken(page, 'polite')).length > 0);
    assert.deepEqual(await spoken(page, 'polite'), ['Your game is ready', 'The build finished. Have fun!']);
    assert.deepEqual(l.problems, []);
  });

  for (const lang of ['en', 'zh']) {
    test(`a refused build is read out at once and its notice keeps off Back and Build (${lang})`, async (t) => {
      const refusal =
        'The build cannot start while the game folder is on a drive that is full: free at least 3 GB there, ' +
        'or choose another game folder on the files step, then press Build again to start over from the beginning.';
      const l = await openRelease(t, { lang, page: 'options', refused: ['/ipc/start_setup'] });
      const { page } = l;
      await page.route('**/ipc/start_setup', (route) =>
        route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(refusal) }),
      );
      await page.goto(l.url);
      await page.click('#wizard-build');
      const notice = page.locator('#toast > .toast.error');
      await notice.waitFor();
      assert.deepEqual(await spoken(page, 'assertive'), [refusal]);
      assert.deepEqual(await spoken(page, 'polite'), []);
      for (const b of ['#wizard-back', '#wizard-build']) assert.ok(await reachable(page, b), `${b} can be clicked`);
      const close = notice.getByRole('button', { name: lang === 'en' ? 'Close this notice' : '关闭此通知' });
      await close.click();
      await notice.waitFor({ state: 'detached' });
      assert.deepEqual(l.problems, []);
    });
  }

  test('a notice waits while it is hovered or holds the focus; only an error has a close button', async (t) => {
    const l = await startLauncher(t, { browser: browser(), config: { skip_update_check: true } });
    const { page } = l;
    const problems = watchPageProblems(page);
    await page.clock.install();
    await page.goto(l.url);
    await page.locator('.screen').waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    const notify = (text, kind) =>
      page.evaluate(
        async ([text, kind]) => (await import('/assets/ui/notify.js')).notify(text, kind),
        [text, kind],
      );
    const shown = () => page.locator('#toast > .toast').allTextContents();

    // Hovered for 5 s from its 6th second: it goes 1 s after the pointer left.
    await notify('hover me', 'error');
    await page.clock.runFor(6000);
    const box = await page.locator('#toast > .toast').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.clock.runFor(5000);
    assert.deepEqual(await shown(), ['hover me']);
    await page.mouse.move(5, 300);
    await page.clock.runFor(900);
    assert.deepEqual(await shown(), ['hover me']);
    await page.clock.runFor(200);
    assert.deepEqual(await shown(), []);

    // Focused from its 3rd second for 10 s: 0.5 s is left after the focus goes.
    await notify('ok then', 'ok');
    assert.equal(await page.locator('#toast .toast-close').count(), 0);
    await notify('focus me', 'error');
    await page.clock.runFor(3000);
    assert.deepEqual(await shown(), ['ok then', 'focus me']);
    await page.focus('#toast .toast-close');
    await page.clock.runFor(10_000);
    assert.deepEqual(await shown(), ['focus me']);
    await page.keyboard.press('Shift+Tab');
    await page.clock.runFor(3900);
    assert.deepEqual(await shown(), ['focus me']);
    await page.clock.runFor(200);
    assert.deepEqual(await shown(), []);

    // The close button removes it at once; the focus goes back where it was.
    await notify('close me', 'error');
    await page.focus('#tb-min');
    await page.focus('#toast .toast-close');
    await page.keyboard.press('Enter');
    assert.deepEqual(await shown(), []);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tb-min');
    assert.deepEqual(problems, []);
  });

  test('the panel tabs: one Tab stop, arrows, Home and End move, Enter opens', async (t) => {
    const l = await startLauncher(t, { browser: browser(), config: { skip_update_check: true } });
    const { page } = l;
    const problems = watchPageProblems(page, { refused: [...SETTINGS_PANEL_REFUSALS, '/ipc/clean_scan'] });
    await page.goto(l.url);
    await page.locator('.screen').waitFor();
    await page.click('#tb-settings');
    await page.locator('.settings-panel').waitFor();
    const tabs = () =>
      page.evaluate(() => ({
        focus: document.activeElement?.id,
        view: document.querySelector('#view > .screen').dataset.view,
        selected: [...document.querySelectorAll('[role="tablist"] > [role="tab"]')].map(
          (tab) => `${tab.id}:${tab.getAttribute('aria-selected')}:${tab.tabIndex}`,
        ),
        panel: document.querySelector('[role="tabpanel"]')?.getAttribute('aria-labelledby'),
      }));
    const only = (id) =>
      ['settings', 'mods', 'clean', 'about'].map((v) => `tab-${v}:${v === id}:${v === id ? 0 : -1}`);

    await page.locator('.tab-back').focus();
    await page.keyboard.press('Tab');
    assert.deepEqual(await tabs(), { focus: 'tab-settings', view: 'settings', selected: only('settings'), panel: 'tab-settings' });
    const steps = [
      ['ArrowRight', 'tab-mods'],
      ['End', 'tab-about'],
      ['ArrowRight', 'tab-settings'],
      ['ArrowLeft', 'tab-about'],
      ['Home', 'tab-settings'],
      ['ArrowDown', 'tab-mods'],
      ['ArrowRight', 'tab-clean'],
    ];
    for (const [key, id] of steps) {
      await page.keyboard.press(key);
      const now = await tabs();
      assert.equal(now.focus, id, key);
      assert.equal(now.view, 'settings', 'moving opens nothing');
    }
    await page.keyboard.press('Enter');
    await page.locator('#view > .screen[data-view="clean"]').waitFor();
    assert.deepEqual(await tabs(), { focus: 'tab-clean', view: 'clean', selected: only('clean'), panel: 'tab-clean' });
    assert.deepEqual(problems, []);
  });

  test('the language list acts on Enter or on leaving it, not on each arrow key', async (t) => {
    const l = await startLauncher(t, { browser: browser(), config: { skip_update_check: true } });
    const { page } = l;
    // The plain layout has no game folder for the game's own language.
    const problems = watchPageProblems(page, { refused: [...SETTINGS_PANEL_REFUSALS, '/ipc/write_settings'] });
    const saves = [];
    page.on('request', (r) => r.url().includes('/ipc/save_config') && saves.push(JSON.parse(r.postData()).config.lang));
    await page.goto(l.url);
    await page.locator('.screen').waitFor();
    await page.click('#tb-settings');
    await page.locator('.settings-panel').waitFor();
    const lang = () => page.evaluate(() => document.documentElement.lang);

    await page.focus('#set-lang');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.locator('#set-lang').inputValue(), 'zh');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(await lang(), 'en');
    assert.deepEqual(saves, []);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.deepEqual(saves, ['zh']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'set-lang');

    // Stepping back, then leaving the list.
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.locator('#set-lang').inputValue(), 'en');
    assert.equal(await lang(), 'zh-CN');
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    assert.deepEqual(saves, ['zh', 'en']);

    // A choice made without the arrow keys acts at once.
    await page.selectOption('#set-lang', 'zh');
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    assert.deepEqual(saves, ['zh', 'en', 'zh']);
    assert.deepEqual(problems, []);
  });

  test('the update and the DLSS download: named bars with values, their ends read out', async (t) => {
    const l = await startLauncher(t, { browser: browser(), config: { skip_update_check: true } });
    const { page } = l;
    const problems = watchPageProblems(page, { refused: ['/ipc/read_settings'] });
    const json = (route, value) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(value) });
    let update = { state: 'running', phase: 'download', done: 10, total: 40, message: 'Downloading a.zip (10 of 40 MiB)' };
    let dlss = { state: 'idle', phase: '', done: 0, total: 0, message: '' };
    await page.route('**/ipc/update_status', (route) => json(route, update));
    await page.route('**/ipc/dlss_download_status', (route) => json(route, dlss));
    await page.route('**/ipc/upscaler_files', (route) =>
      json(route, { dlss: { found: false, detail: 'x' }, dlss_framegen: { found: false, detail: 'y' } }),
    );
    await page.route('**/ipc/upscaler_download_manifest', (route) =>
      json(route, { repo_url: 'http://127.0.0.1:9/r', dest: '/d', assets: [{ name: 'a.zip', size: 1, url: 'u', sha256: 's' }] }),
    );
    const go = (id) => page.evaluate(async (id) => (await import('/assets/app/router.js')).go(id), id);
    const bar = (name) =>
      page.getByRole('progressbar', { name }).evaluate((el) => ['valuemin', 'valuemax', 'valuenow'].map((a) => el.getAttribute(`aria-${a}`)));
    await page.goto(l.url);
    await page.locator('.screen').waitFor();

    await go('update');
    assert.deepEqual(await bar('Update progress'), ['0', '100', '25']);
    assert.equal(await page.locator('#view h1').count(), 1, 'the view has its heading');
    update = { ...update, state: 'done', phase: 'done', message: 'Version 9.2.0 is installed. Restart the launcher to use it.' };
    await until(async () => (await spoken(page, 'polite')).length > 0);
    assert.deepEqual(await spoken(page, 'polite'), ['Version 9.2.0 is installed. Restart the launcher to use it.']);

    // The confirmation's list of files is a named region the keyboard reaches.
    await go('settings');
    await page.click('[data-offer-get]');
    const details = page.getByRole('region', { name: 'What is downloaded' });
    await details.waitFor();
    await page.keyboard.press('Shift+Tab');
    assert.equal(await details.evaluate((el) => el === document.activeElement), true);
    await page.keyboard.press('Escape');
    await details.waitFor({ state: 'detached' });

    dlss = { state: 'running', phase: 'download', done: 50, total: 200, message: 'Downloading' };
    await go('settings');
    await page.locator('.field-offer.running').waitFor();
    assert.deepEqual(await bar('DLSS download progress'), ['0', '100', '25.0']);
    dlss = { state: 'error', phase: '', done: 0, total: 0, message: 'The download broke off.' };
    await until(async () => (await spoken(page, 'assertive')).length > 0);
    assert.deepEqual(await spoken(page, 'assertive'), ['The download broke off.']);

    // Tabbing down the form, no field it reaches is under the save bar.
    await page.evaluate(() => (document.getElementById('view').scrollTop = 0));
    await page.focus('#set-resolution');
    const under = [];
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press('Tab');
      const [row, hidden] = await page.evaluate(() => {
        const el = document.activeElement;
        const bar = document.querySelector('.save-bar');
        if (!el.closest('[data-row]')) return [null, false];
        return [el.closest('[data-row]').dataset.row, el.getBoundingClientRect().bottom > bar.getBoundingClientRect().top];
      });
      if (!row) break;
      if (hidden) under.push(row);
    }
    assert.deepEqual(under, []);
    assert.deepEqual(problems, []);
  });

  test('the files step: buttons in sight, headings in order, an import read out, a readable hovered Next', async (t) => {
    const nup = path.join(os.tmpdir(), `qm4-a11y-${process.pid}.nup`);
    t.after(() => fs.rm(nup, { force: true }));
    await run(path.join(SUPPORT_DIR, 'nupgen'), ['sample', nup]);
    const l = await openRelease(t, { page: 'files' });
    const { page } = l;
    await page.goto(l.url);
    await page.locator('#files-dump[data-kind="ready"]').waitFor();
    assert.equal(await page.locator('#wizard-next').isDisabled(), false);
    for (const b of ['#wizard-back', '#wizard-next']) assert.ok(await reachable(page, b), `${b} in sight`);
    const levels = await page.evaluate(() => [...document.querySelectorAll('#view h1, #view h2, #view h3')].map((h) => h.tagName));
    assert.deepEqual(levels, ['H1', 'H2', 'H2']);

    // The light text on the hovered primary button reads at 4.5:1 at least.
    await page.hover('#wizard-next');
    const ratio = await page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('wizard-next'));
      const luminance = (css) => {
        const [r, g, b] = css.match(/\d+/g).slice(0, 3).map((v) => {
          const c = Number(v) / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const [a, b] = [luminance(style.color), luminance(style.backgroundColor)].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05);
    });
    assert.ok(ratio >= 4.5, `hovered Next at ${ratio.toFixed(2)}:1`);

    await l.queuePicks('pick_nup', [nup]);
    await page.click('#files-pick-nup');
    await until(async () => (await spoken(page, 'polite')).length > 0);
    assert.equal((await spoken(page, 'polite'))[0], 'The .nup package is unpacked.');
    assert.deepEqual(l.problems, []);
  });
});
