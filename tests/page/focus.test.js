// Where the keyboard focus is after each action that draws part of a screen
// anew: never thrown back to the document (where the next Tab would start
// over at the title bar), never on a control hidden under a sticky footer or
// scrolled out of sight, and on the control the action names: the same
// control when it is still there, else the nearest sensible one.
//
// Each road is one launcher; its actions run in order, each pressed from
// the keyboard, and each is checked once the state that ends it is shown.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  BUILD_ID,
  CONCURRENCY,
  SETTINGS_PANEL_REFUSALS,
  barrier,
  sharedBrowser,
  startEngineRoad,
  startLauncher,
  toastsShown,
  watchPageProblems,
  notUnderWine,
} from './fixture.js';

const browser = sharedBrowser();
const ACCOUNT = '0100000000000000635232534e344d51';

async function put(file, content = 'x') {
  await fs.mkdir(path.dirname(file), { recursive: true });
  await fs.writeFile(file, content);
}

// Presses `selector` from the keyboard: focused, then Enter.
async function press(page, selector) {
  await page.focus(selector);
  await page.keyboard.press('Enter');
}

const json = (route, value) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(value) });

// Where the focus is: on the document, out of sight, under a footer it is
// not part of, or fine; and whether it is on the element `want` names.
function focusPlace(page, want) {
  return page.evaluate((want) => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return 'on the document';
    const name = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className ? `.${String(el.className).split(' ')[0]}` : ''}`;
    const box = el.getBoundingClientRect();
    if (!box.width || !box.height) return `${name}, which is not drawn`;
    const view = document.getElementById('view').getBoundingClientRect();
    if (!el.closest('.dialog-backdrop') && (box.bottom <= view.top || box.top >= view.bottom)) return `${name}, out of sight`;
    for (const footer of document.querySelectorAll('[data-footer]')) {
      if (footer.contains(el)) continue;
      const f = footer.getBoundingClientRect();
      const across = Math.min(box.right, f.right) - Math.max(box.left, f.left);
      const down = Math.min(box.bottom, f.bottom) - Math.max(box.top, f.top);
      if (across > 1 && down > 1) return `${name}, under a footer`;
    }
    return el.matches(want) ? 'as wanted' : `${name}, not ${want}`;
  }, want);
}

// The release package building with the fake engine (which waits at its
// gate), no game files chosen yet, the files step shown.
async function wizardRoad(t) {
  const { launcher: l, files } = await startEngineRoad(t, {
    browser: browser(),
    name: 'focus',
    scenario: { FAKE_SCENARIO: 'steps', FAKE_STOP_AFTER: 2 },
    env: { QM4_LAUNCHER_PAGE: 'files' },
  });
  await l.queuePicks('pick_folder', [files.dump]);
  return { ...l, refused: ['/ipc/start_setup'], start: '#home-card[data-screen="files"]' };
}

// A release package with three mods, a save folder with two backups and
// every group of leftovers to clean.
async function panelsRoad(t) {
  const l = await startLauncher(t, { browser: browser(), layout: 'release', config: { skip_update_check: true } });
  const game = l.launcherDir;
  for (const mod of ['Alpha', 'Beta', 'Gamma']) await put(path.join(game, 'mods', mod, 'romfs', `${mod}.bin`));
  await put(path.join(game, 'save', 'account', ACCOUNT, 'kd7savefile0.sav'), 'main');
  for (const id of ['20260101-090000', '20260102-090000']) {
    await put(path.join(game, 'save-backups', id, 'account', ACCOUNT, 'kd7savefile0.sav'), id);
  }
  await put(path.join(game, 'work', 'logs', 'game.log'), 'log');
  await put(path.join(game, 'qm4', 'supported_builds.txt'), `${BUILD_ID} 1.0.0\n`);
  return { ...l, refused: SETTINGS_PANEL_REFUSALS, start: '#home-card' };
}

// The settings panel with the DLSS files missing, so their download is offered.
async function offerRoad(t) {
  const l = await startLauncher(t, { browser: browser(), config: { skip_update_check: true } });
  await l.page.route('**/ipc/dlss_download_status', (route) => json(route, { state: 'idle', phase: '', done: 0, total: 0, message: '' }));
  await l.page.route('**/ipc/upscaler_files', (route) =>
    json(route, { dlss: { found: false, detail: 'x' }, dlss_framegen: { found: false, detail: 'y' } }),
  );
  await l.page.route('**/ipc/upscaler_download_manifest', (route) =>
    json(route, { repo_url: 'http://127.0.0.1:9/r', dest: '/d', assets: [{ name: 'a.zip', size: 1, url: 'u', sha256: 's' }] }),
  );
  return { ...l, refused: ['/ipc/read_settings'], start: '#home-card' };
}

const count = (page, selector) => page.locator(selector).count();
const refusal = 'Setup is running. Wait for it or pause it first.';

// [road, its start, [action, what it does, the state that ends it, where the focus goes]]
const ROADS = [
  [
    'the setup wizard',
    wizardRoad,
    [
      ['Choose a folder', (p) => press(p, '#files-pick-folder'), '#files-dump[data-kind="ready"]', '#files-pick-folder'],
      ['Next', (p) => press(p, '#wizard-next'), '#home-card[data-screen="options"]', '#home-card h1'],
      [
        'a refused Build',
        async (p) => {
          await p.route('**/ipc/start_setup', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(refusal) }));
          await press(p, '#wizard-build');
          await toastsShown(p, 1);
          await p.unroute('**/ipc/start_setup');
        },
        '#wizard-build:not([disabled])',
        '#wizard-build',
      ],
      ['Build', (p) => press(p, '#wizard-build'), '#home-card[data-screen="build"][data-state="running"]', '#home-card h1'],
      ['Show details', (p) => press(p, '#build-log-toggle'), '#build-log', '#build-log-toggle'],
      ['Cancel', (p) => press(p, '#build-cancel'), '#home-card[data-screen="build"] #build-retry', '#home-card h1'],
    ],
  ],
  [
    'the panels, the saves and the clean-up',
    panelsRoad,
    [
      ['Settings', (p) => press(p, '#tb-settings'), '.settings-panel', '.settings-head h1'],
      [
        'Save in Settings, scrolled to the end',
        async (p) => {
          await p.fill('#set-jobs', '4');
          await p.evaluate(() => (document.getElementById('view').scrollTop = 1e6));
          await press(p, '.save-bar [data-save]');
        },
        '.save-bar:not(.dirty) [data-save][disabled]',
        '.save-bar',
        async (p) => assert.ok(await p.evaluate(() => document.getElementById('view').scrollTop > 0), 'no scroll to the top'),
      ],
      [
        'a tab switch',
        async (p) => {
          await p.focus('#tab-settings');
          await p.keyboard.press('ArrowRight');
          await p.keyboard.press('Enter');
        },
        '#tab-panel[data-view="mods"] .mod-card',
        '#tab-mods',
      ],
      [
        'moving a mod to the last place',
        (p) => press(p, '.mod-card[data-folder="Beta"] [data-action="down"]'),
        '.mod-card:last-child[data-folder="Beta"]',
        '.mod-card[data-folder="Beta"] [data-action="up"]',
      ],
      ['Save in Mods', (p) => press(p, '#mods-save'), '.mods-panel:not(:has(.mods-savebar)) .mod-card:last-child[data-folder="Beta"]', '.mods-title'],
      ['the saves view', (p) => press(p, '#tb-saves'), '#backup-list', '[data-panel="saves"] h1'],
      [
        'Back up now',
        async (p) => {
          await press(p, '[data-action="backup"]');
          await p.waitForFunction(() => document.querySelectorAll('#backup-list > li').length === 3);
        },
        '[data-action="backup"]:not([disabled])',
        '[data-action="backup"]',
      ],
      [
        'OK in the delete-backup dialog',
        async (p) => {
          await press(p, '#backup-list > li:first-child [data-action="delete"]');
          await press(p, '.dialog-backdrop [data-answer="yes"]');
        },
        '#backup-list:has(> li:nth-child(2)):not(:has(> li:nth-child(3))) [data-action="delete"]:not([disabled])',
        '#backup-list > li [data-action="delete"]',
      ],
      [
        'OK in the clean-up dialog',
        async (p) => {
          await press(p, '#tb-settings');
          await press(p, '.tabs [data-go="clean"]');
          await p.locator('#clean-logs:not([disabled])').check();
          await press(p, '#clean-card [data-action="run"]');
          await press(p, '.dialog-backdrop [data-answer="yes"]');
        },
        '#clean-card:not(:has(#clean-logs:checked)) [data-action="rescan"]:not([disabled])',
        '#clean-card :is(input, button)',
      ],
    ],
  ],
  [
    'the DLSS download offer',
    offerRoad,
    [
      ['Settings', (p) => press(p, '#tb-settings'), '[data-offer-get]', '.settings-head h1'],
      [
        'Escape from the DLSS dialog',
        async (p) => {
          await press(p, '[data-offer-get]');
          await p.locator('.dialog-backdrop').waitFor();
          await p.keyboard.press('Escape');
        },
        '.settings-panel:not(:has(~ .dialog-backdrop)) [data-offer-get]:not([disabled])',
        '[data-offer-get]',
      ],
    ],
  ],
];

describe('focus after an action', { concurrency: CONCURRENCY }, () => {
  for (const [road, open, actions] of ROADS) {
    test(`${road}: the focus stays with the player`, open === wizardRoad ? notUnderWine('engine') : {}, async (t) => {
      const l = await open(t);
      const { page } = l;
      const problems = watchPageProblems(page, { refused: l.refused });
      await page.goto(l.url);
      await page.locator(l.start).waitFor();
      for (const [action, act, done, want, also] of actions) {
        await act(page);
        await page.locator(done).first().waitFor();
        // Whatever the page still had to do after that state is done.
        await barrier(page);
        assert.equal(await focusPlace(page, want), 'as wanted', `after ${action}`);
        await also?.(page);
      }
      assert.equal(await count(page, '.dialog-backdrop'), 0);
      assert.deepEqual(problems, []);
    });
  }
});
