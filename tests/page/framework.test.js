// The page's framework in headless Chromium against the real test bridge:
// start-up, the router and its tab rows, notices, the confirm dialog, the
// interface language, the title bar and the update check, event routing and
// failures.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
  CONCURRENCY,
  SETTINGS_PANEL_REFUSALS,
  barrier,
  exposeState,
  flashed,
  hold,
  ipcCalls,
  sharedBrowser,
  startLauncher,
  startServer,
  toastsShown,
  until,
  watchPageProblems,
  notUnderWine,
} from './fixture.js';

const browser = sharedBrowser();
const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const RELEASES = '/repos/Pelwick/qm4-va2-recomp/releases';

async function packageVersion() {
  const cmake = await fs.readFile(path.join(ROOT, 'CMakeLists.txt'), 'utf8');
  return /project\(\S+ VERSION (\S+)/.exec(cmake)[1];
}

function release(tag) {
  return {
    tag_name: tag,
    name: `Release ${tag}`,
    draft: false,
    prerelease: false,
    body: 'Fixes.',
    html_url: `http://127.0.0.1/releases/${tag}`,
    assets: [
      {
        name: `qm4-va2-recomp-${tag}.zip`,
        browser_download_url: `http://127.0.0.1/${tag}.zip`,
        size: 1234567,
        digest: `sha256:${'a'.repeat(64)}`,
      },
    ],
  };
}

const quiet = { skip_update_check: true };
// What the saves view and the clean-up panel ask for is refused where there
// is neither a repository nor a release package.
const PLAIN_REFUSALS = ['/ipc/saves_overview', '/ipc/clean_scan'];

async function open(t, options = {}) {
  const launcher = await startLauncher(t, { browser: browser(), config: quiet, ...options });
  const problems = watchPageProblems(launcher.page, { refused: [...SETTINGS_PANEL_REFUSALS, ...(options.refused ?? [])] });
  const calls = ipcCalls(launcher.page);
  await launcher.page.goto(launcher.url);
  await launcher.page.locator('#view > .screen').waitFor({ state: 'attached' });
  return { ...launcher, problems, calls };
}

// The view shown: the screen's id and the tab row's buttons.
async function shown(page) {
  return page.evaluate(() => ({
    view: document.querySelector('#view > .screen')?.dataset.view ?? null,
    tabs: [...document.querySelectorAll('#view > .tabs button')].map(
      (b) => `${b.dataset.go}${b.classList.contains('active') ? '*' : ''}`,
    ),
  }));
}

async function toasts(page) {
  return page.locator('#toast > .toast').evaluateAll((els) => els.map((e) => [e.className, e.textContent]));
}

describe('the page framework', { concurrency: CONCURRENCY }, () => {
  test('start-up without a start page shows home and checks for updates once', notUnderWine('curl'), async (t) => {
    const server = await startServer(t);
    server.route(RELEASES, { body: [release('v0.0.1')] });
    const { page, problems } = await open(t, {
      config: {},
      layout: 'release',
      env: { QM4_BRIDGE_RELEASE_BASE: server.base },
    });
    assert.deepEqual(await shown(page), { view: 'home', tabs: [] });
    // The check starts once home is drawn; it has ended when the button
    // stops turning.
    const checks = () => server.log.filter((r) => r.path === RELEASES).length;
    await until(() => checks() > 0);
    await page.waitForFunction(() => !document.getElementById('tb-update').classList.contains('spin-icon'));
    assert.equal(checks(), 1);
    assert.equal(await page.title(), 'QM4 VA2 recomp launcher');
    assert.equal(await page.locator('#tb-name').textContent(), 'QM4 VA2 recomp');
    assert.equal(await page.locator('#tb-update').getAttribute('title'), 'Check for updates');
    assert.deepEqual(problems, []);
  });

  test('a start page opens its view or wizard step and skips the update check', notUnderWine('curl'), async (t) => {
    const server = await startServer(t);
    server.route(RELEASES, { body: [release('v9.0.0')] });
    const opened = [];
    for (const [start, view, step] of [
      ['build', 'home', 'build'],
      ['mods', 'mods', null],
      ['saves', 'saves', null],
      ['nonsense', 'home', null],
    ]) {
      const { page, problems, calls } = await open(t, {
        config: {},
        layout: 'release',
        env: { QM4_BRIDGE_RELEASE_BASE: server.base, QM4_LAUNCHER_PAGE: start },
      });
      opened.push({ page, calls });
      assert.equal((await shown(page)).view, view, start);
      // The home view shows its loading card until its answers arrive.
      if (view === 'home') await page.locator('#home-card').waitFor();
      assert.equal(await page.evaluate(() => document.getElementById('home-card')?.dataset.wizardStep ?? null), step);
      assert.deepEqual(problems, []);
    }
    // Only the unknown start page, which counts as none and came last,
    // checks for updates.
    const checks = () => server.log.filter((r) => r.path === RELEASES).length;
    await until(() => checks() > 0);
    // The check follows the start: once the view buttons are usable, a
    // barrier shows every call each page made.
    const asked = [];
    for (const { page, calls } of opened) {
      await page.locator('#tb-settings:enabled').waitFor();
      await barrier(page, calls);
      asked.push(calls.filter((c) => c === 'check_update').length);
    }
    assert.deepEqual(asked, [0, 0, 0, 1]);
    assert.equal(checks(), 1);
  });

  test('the view buttons wait for the start page; the window buttons do not', async (t) => {
    const launcher = await startLauncher(t, { browser: browser(), config: quiet, layout: 'release' });
    const { page } = launcher;
    const problems = watchPageProblems(page);
    const release = await hold(page, 'start_page');
    await page.goto(launcher.url);
    const disabled = () =>
      page.evaluate(() =>
        ['tb-update', 'tb-saves', 'tb-settings', 'tb-min', 'tb-close'].map((id) => document.getElementById(id).disabled),
      );
    assert.deepEqual(await disabled(), [true, true, true, false, false]);
    release();
    await page.locator('#home-card').waitFor();
    await page.waitForFunction(() => !document.getElementById('tb-saves').disabled);
    assert.deepEqual(await disabled(), [false, false, false, false, false]);
    // A press now is drawn once and stays.
    let overviews = 0;
    page.on('request', (r) => r.url().endsWith('/ipc/saves_overview') && (overviews += 1));
    await page.click('#tb-saves');
    await page.locator('#saves-card').waitFor();
    assert.equal((await shown(page)).view, 'saves');
    assert.equal(overviews, 1);
    assert.deepEqual(problems, []);
  });

  test('every route renders its frame, with its tab row, through buttons and aliases', async (t) => {
    // Without a repository the screens that read the game folder and the
    // mods panel's library are refused.
    const { page, problems } = await open(t, { refused: [...PLAIN_REFUSALS, '/ipc/list_mods'] });
    const PANEL_TABS = ['home', 'settings', 'mods', 'clean', 'about'];
    const active = (id) => PANEL_TABS.map((v) => (v === id ? `${v}*` : v));

    await page.click('#tb-settings');
    assert.deepEqual(await shown(page), { view: 'settings', tabs: active('settings') });
    assert.deepEqual(await page.locator('#view > .tabs .tab').allTextContents(), ['Settings', 'Mods', 'Clean up', 'About']);
    for (const id of ['mods', 'clean', 'about', 'settings']) {
      await page.click(`#view > .tabs [data-go="${id}"]`);
      assert.deepEqual(await shown(page), { view: id, tabs: active(id) });
    }
    // The settings button leaves any panel for home; the saves button toggles.
    await page.click('#view > .tabs [data-go="mods"]');
    await page.click('#tb-settings');
    assert.equal((await shown(page)).view, 'home');
    await page.click('#tb-saves');
    assert.deepEqual(await shown(page), { view: 'saves', tabs: ['home'] });
    assert.equal(await page.locator('#view > .tabs').textContent(), 'Back');
    await page.click('#tb-settings');
    assert.equal((await shown(page)).view, 'settings');
    await page.click('#tb-saves');
    await page.click('#tb-saves');
    assert.equal((await shown(page)).view, 'home');
    await page.click('#tb-saves');
    await page.click('#view > .tabs [data-go="home"]');
    assert.equal((await shown(page)).view, 'home');

    const viaRouter = await page.evaluate(async () => {
      const { go } = await import('/assets/app/router.js');
      const { state } = await import('/assets/app/state.js');
      const seen = [];
      for (const id of ['update', 'setup', 'play', 'about', 'unknown']) {
        await go(id);
        seen.push([id, document.querySelector('#view > .screen').dataset.view, state.view, state.wizardStep]);
      }
      return seen;
    });
    assert.deepEqual(viaRouter, [
      ['update', 'update', 'update', null],
      ['setup', 'home', 'home', 'files'],
      ['play', 'home', 'home', 'files'],
      ['about', 'about', 'about', 'files'],
      ['unknown', 'home', 'unknown', 'files'],
    ]);
    assert.deepEqual(problems, []);
  });

  test('notices stack; an error stays 7 s, any other 3.5 s; text is never markup', async (t) => {
    const launcher = await startLauncher(t, { browser: browser(), config: quiet });
    const { page } = launcher;
    const problems = watchPageProblems(page);
    await page.clock.install();
    await page.goto(launcher.url);
    await page.locator('.screen').waitFor();
    // From here on time moves only when the test says so.
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.evaluate(async () => {
      const { notify } = await import('/assets/ui/notify.js');
      notify('<b>first</b>', 'error');
      notify('second', 'ok');
      notify('third');
    });
    assert.deepEqual(await toasts(page), [
      ['toast error', '<b>first</b>'],
      ['toast ok', 'second'],
      ['toast', 'third'],
    ]);
    await page.clock.runFor(3400);
    assert.equal((await toasts(page)).length, 3);
    await page.clock.runFor(200);
    assert.deepEqual(await toasts(page), [['toast error', '<b>first</b>']]);
    await page.clock.runFor(3300);
    assert.equal((await toasts(page)).length, 1);
    await page.clock.runFor(200);
    assert.deepEqual(await toasts(page), []);
    assert.deepEqual(problems, []);
  });

  test('the confirm dialog answers OK, Cancel, Escape and the backdrop, one at a time', async (t) => {
    const { page, problems } = await open(t);
    const ask = (danger = false) =>
      page.evaluate(async (danger) => {
        const { confirmDialog } = await import('/assets/ui/dialog.js');
        window.answer = confirmDialog('Delete <this>?', "It's gone for good.", 'Delete', danger);
        window.answer.then((v) => (window.answered = v));
        window.answered = undefined;
      }, danger);
    const answered = async () => {
      await page.waitForFunction(() => window.answered !== undefined);
      return page.evaluate(() => ({
        value: window.answered,
        dialogs: document.querySelectorAll('.dialog-backdrop').length,
      }));
    };

    // The view buttons take the focus once the start-up is over.
    await page.locator('#tb-saves:enabled').waitFor();
    await page.focus('#tb-saves');
    await ask(true);
    const dialog = page.locator('.dialog-backdrop[role="dialog"][aria-modal="true"]');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.dialog-title').textContent(), 'Delete <this>?');
    assert.equal(await dialog.locator('.dialog-text').textContent(), "It's gone for good.");
    assert.equal(await dialog.locator('.card-title svg').getAttribute('class'), 'icon icon-triangle-alert');
    assert.equal(await dialog.locator('.btn-danger').textContent(), 'Delete');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel');
    // A second request while one is open answers false and shows nothing.
    const second = await page.evaluate(async () => {
      const { confirmDialog } = await import('/assets/ui/dialog.js');
      return confirmDialog('Again', 'text', 'OK', false);
    });
    assert.equal(second, false);
    assert.equal(await page.locator('.dialog-backdrop').count(), 1);
    await dialog.locator('.btn-danger').click();
    assert.deepEqual(await answered(), { value: true, dialogs: 0 });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tb-saves');

    await ask();
    assert.equal(await dialog.locator('.card-title svg').getAttribute('class'), 'icon icon-circle-question-mark');
    assert.equal(await dialog.locator('.btn-primary').count(), 1);
    await dialog.locator('[data-answer="no"]').click();
    assert.deepEqual(await answered(), { value: false, dialogs: 0 });

    await ask();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    assert.deepEqual(await answered(), { value: false, dialogs: 0 });

    await ask();
    await dialog.locator('.dialog-text').click();
    assert.equal(await page.locator('.dialog-backdrop').count(), 1, 'a click on the card does not close it');
    await dialog.click({ position: { x: 5, y: 5 } });
    assert.deepEqual(await answered(), { value: false, dialogs: 0 });

    // Closed dialogs leave no key listener behind: Escape now does nothing,
    // and a new dialog opens.
    await page.keyboard.press('Escape');
    await ask();
    await page.keyboard.press('Enter');
    assert.deepEqual(await answered(), { value: false, dialogs: 0 });
    assert.deepEqual(problems, []);
  });

  test('the interface language comes from the settings at start-up', async (t) => {
    const pack = { code: 'de', name: 'Deutsch', strings: { 'nav.settings': 'Einstellungen', 'shell.back': 'Zurück' } };
    const cases = [
      { lang: 'zh', docLang: 'zh-CN', cjk: true, settings: '设置', back: '返回', update: '检查更新' },
      // The pack lacks the update button's text: it shows in English.
      { lang: 'de', docLang: 'de', cjk: false, settings: 'Einstellungen', back: 'Zurück' },
      { lang: 'de', docLang: 'de', cjk: false, settings: 'Settings', back: 'Back', failPack: true },
      { lang: 'xx', docLang: 'en', cjk: false, settings: 'Settings', back: 'Back' },
      { lang: '', docLang: 'en', cjk: false, settings: 'Settings', back: 'Back' },
    ];
    for (const c of cases) {
      const launcher = await startLauncher(t, {
        browser: browser(),
        config: { lang: c.lang, skip_update_check: true },
        locales: { 'de.json': pack },
      });
      const { page } = launcher;
      const problems = watchPageProblems(page, {
        refused: [...SETTINGS_PANEL_REFUSALS, ...(c.failPack ? ['/ipc/read_locale'] : [])],
      });
      if (c.failPack) {
        await page.route('**/ipc/read_locale', (route) =>
          route.fulfill({ status: 400, contentType: 'application/json', body: '"cannot read de.json"' }),
        );
      }
      await page.goto(launcher.url);
      await page.locator('.screen').waitFor();
      await page.click('#tb-settings');
      const seen = await page.evaluate(async () => {
        const { languageList } = await import('/assets/i18n/language.js');
        return {
          docLang: document.documentElement.lang,
          cjk: document.documentElement.classList.contains('cjk'),
          settings: document.getElementById('tb-settings').title,
          back: document.querySelector('#view > .tabs .tab-back').textContent,
          update: document.getElementById('tb-update').title,
          list: languageList().map((l) => `${l.code}:${l.name}`),
        };
      });
      assert.deepEqual(
        seen,
        {
          docLang: c.docLang,
          cjk: c.cjk,
          settings: c.settings,
          back: c.back,
          update: c.update ?? 'Check for updates',
          list: ['en:English', 'zh:中文', 'de:Deutsch'],
        },
        JSON.stringify(c),
      );
      assert.deepEqual(problems, []);
    }
  });

  test('the title bar reaches the shell: minimise, close, drag, maximise', async (t) => {
    const { page, problems, windowOps, calls } = await open(t, { refused: PLAIN_REFUSALS });
    const sent = [];
    page.on('request', (r) => {
      const m = /\/shell\/(\w+)$/.exec(new URL(r.url()).pathname);
      if (m && m[1] !== 'version') sent.push(m[1]);
    });
    // Each press sends its request on its own: wait until the bridge has it.
    const opsReach = async (count) => {
      await until(async () => (await windowOps()).length >= count);
      return windowOps();
    };
    await page.click('#tb-min');
    assert.deepEqual(await opsReach(1), ['minimize']);
    await page.click('#tb-close');
    assert.deepEqual(await opsReach(2), ['minimize', 'close']);
    // A press on a drag element itself moves the window; a double press
    // maximises; a press on a button or on no drag element does neither.
    await page.locator('#tb-name').click();
    assert.deepEqual((await opsReach(3)).slice(2), ['start_dragging']);
    await page.locator('#titlebar').dblclick({ position: { x: 490, y: 8 } });
    assert.deepEqual((await opsReach(5)).slice(3).sort(), ['start_dragging', 'toggle_maximize']);
    await page.locator('#tb-name').click({ button: 'right' });
    await page.locator('#home-card').click();
    await page.locator('#tb-saves').click();
    await page.locator('#view > .tabs').waitFor();
    await barrier(page, calls);
    assert.equal(sent.length, 5);
    assert.equal((await windowOps()).length, 5);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.getElementById('titlebar')).userSelect),
      'none',
    );
    assert.deepEqual(problems, []);
  });

  test('the update button: up to date, checkout, failure, and an update to open', notUnderWine('curl'), async (t) => {
    const version = await packageVersion();
    const server = await startServer(t);
    let answer = { body: [release(`v${version}`)] };
    server.route(RELEASES, () => answer);
    const releaseEnv = { QM4_BRIDGE_RELEASE_BASE: server.base };

    const inCheckout = await open(t, { layout: 'checkout', env: releaseEnv });
    await inCheckout.page.click('#tb-update');
    assert.deepEqual(await toastsShown(inCheckout.page, 1), [
      ['toast', 'This launcher runs in a checkout of the repository: update it with git.'],
    ]);

    const { page, problems } = await open(t, { layout: 'release', env: releaseEnv, refused: ['/ipc/check_update'] });
    await page.click('#tb-update');
    assert.deepEqual(await toastsShown(page, 1), [['toast', 'You have the latest version.']]);

    answer = { status: 500, body: 'down' };
    await page.click('#tb-update');
    const [, [cls, failure]] = await toastsShown(page, 2);
    assert.equal(cls, 'toast error');
    assert.match(failure, /500|down/);
    assert.equal((await shown(page)).view, 'home');

    // A held answer: the button spins, and a second press waits for the same
    // check instead of starting another.
    let release2;
    answer = { body: [release('v99.1.0')], hold: new Promise((r) => (release2 = r)) };
    const before = server.log.length;
    await page.click('#tb-update');
    await page.locator('#tb-update.spin-icon').waitFor();
    // It turns in steps, through its own angle rather than an animated
    // transform, which would have the whole window drawn again at the
    // display's rate; under reduced motion it stands still.
    const turning = () =>
      page.locator('#tb-update .icon').evaluate((icon) => {
        const style = getComputedStyle(icon);
        return [style.animationName, style.animationTimingFunction, style.willChange];
      });
    assert.deepEqual(await turning(), ['spin', 'steps(8)', 'auto']);
    const angle = () => page.locator('#tb-update .icon').evaluate((icon) => getComputedStyle(icon).transform);
    const first = await angle();
    await page.waitForFunction(
      (before) => getComputedStyle(document.querySelector('#tb-update .icon')).transform !== before,
      first,
    );
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.equal((await turning())[0], 'none');
    await page.emulateMedia({ reducedMotion: null });
    await page.click('#tb-update');
    release2();
    await page.waitForFunction(() => document.querySelector('#view > .screen')?.dataset.view === 'update');
    assert.equal(server.log.length - before, 1);
    assert.equal(await page.locator('#tb-update').getAttribute('class'), 'tb-btn has-update');
    assert.equal(await page.locator('#tb-update').getAttribute('title'), 'Update to 99.1.0');
    // With an update known, the button opens the update view at once; from
    // there it goes home.
    await page.click('#tb-update');
    assert.equal((await shown(page)).view, 'home');
    await page.click('#tb-update');
    assert.equal((await shown(page)).view, 'update');
    assert.equal(server.log.length - before, 1);
    assert.deepEqual(problems.concat(inCheckout.problems), []);
  });

  test('an event reaches the view shown when it arrives and is dropped by others', async (t) => {
    // The build step takes "setup-log" lines while it is shown.
    const { page, problems, emit } = await open(t, { layout: 'release', env: { QM4_LAUNCHER_PAGE: 'build' } });
    await page.click('#build-log-toggle');
    // A call waits for the page's event stream, so an event sent after it arrives.
    await page.evaluate(async () => (await import('/assets/bridge.js')).invoke('game_status'));
    await emit('setup-log', ['first line']);
    await page.waitForFunction(() => document.getElementById('build-log')?.textContent === 'first line');

    await page.click('#tb-settings');
    await page.evaluate(async () => {
      const { listen } = await import('/assets/bridge.js');
      window.delivered = 0;
      listen('setup-log', () => (window.delivered += 1));
    });
    await emit('setup-log', ['second line']);
    await page.waitForFunction(() => window.delivered === 1);
    const { buildLog, onLog } = await page.evaluate(async () => {
      const { state } = await import('/assets/app/state.js');
      return { buildLog: state.buildLog, onLog: state.onLog };
    });
    assert.deepEqual(buildLog, ['first line'], 'the left view received nothing');
    assert.equal(onLog, null);
    assert.deepEqual(problems, []);
  });

  test('log lines that arrive while a view is drawn go to its log receiver, or nowhere', async (t) => {
    const { page, problems, emit } = await open(t, { layout: 'release', env: { QM4_LAUNCHER_PAGE: 'build' } });
    await page.click('#build-log-toggle');
    await exposeState(page);
    // Draws `view` with its first call held, sends `line` meanwhile, then
    // lets the drawing end.
    const drawWhileSent = async (view, call, line) => {
      const release = await hold(page, call);
      await page.evaluate(async (view) => {
        const { go } = await import('/assets/app/router.js');
        window.__drawn = go(view);
      }, view);
      await emit('setup-log', [line]);
      await page.waitForFunction((line) => window.__state.heldLog?.includes(line), line);
      release();
      await page.evaluate(() => window.__drawn);
      await page.unroute(`**/ipc/${call}`);
    };
    await drawWhileSent('home', 'get_overview', 'while the build step is drawn');
    assert.equal(await page.locator('#build-log').textContent(), 'while the build step is drawn');
    // The settings panel takes no log: once it is drawn its held lines are
    // dropped and no more are held.
    await drawWhileSent('settings', 'get_config', 'while settings are drawn');
    assert.equal(await page.evaluate(() => window.__state.heldLog), null);
    await page.evaluate(async () => (await import('/assets/app/router.js')).go('home'));
    assert.equal(await page.locator('#build-log').textContent(), 'while the build step is drawn');
    assert.deepEqual(problems, []);
  });

  test('the report link opens about and flashes the report card for 1.6 s', async (t) => {
    const { page, problems } = await open(t, { layout: 'release' });
    // The page's clock stands still from before the press, so the flash's
    // lifetime is counted on it, not on how fast this machine is.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    assert.equal(await flashed(page, 'reportcard', () => page.click('#home-report')), true);
    assert.deepEqual(await shown(page), {
      view: 'about',
      tabs: ['home', 'settings', 'mods', 'clean', 'about*'],
    });
    const flashing = () => page.evaluate(() => document.getElementById('reportcard').classList.contains('focus-flash'));
    await page.clock.runFor(1599);
    assert.equal(await flashing(), true, 'still flashing just before its end');
    await page.clock.runFor(1);
    assert.equal(await flashing(), false);
    await page.clock.resume();
    assert.deepEqual(problems, []);
  });

  test('failures: settings that cannot be read, and a screen that cannot render', async (t) => {
    const launcher = await startLauncher(t, { browser: browser(), config: quiet });
    const { page } = launcher;
    const problems = watchPageProblems(page, {
      refused: ['/ipc/get_config', '/ipc/get_overview', ...SETTINGS_PANEL_REFUSALS],
    });
    await page.route(
      '**/ipc/get_config',
      (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '"cannot read <launcher.json>"' }),
      { times: 1 },
    );
    await page.route('**/ipc/get_overview', (route) =>
      route.fulfill({ status: 400, contentType: 'application/json', body: '"no overview"' }),
    );
    // Without readable settings the update check runs; it finds nothing.
    await page.route('**/ipc/check_update', (route) =>
      route.fulfill({ contentType: 'application/json', body: '{"current":"0.1.3","newer":false,"package":false}' }),
    );
    await page.goto(launcher.url);
    await page.locator('#view .banner-danger').waitFor();
    assert.equal(await page.locator('#view .banner-danger').textContent(), 'no overview');
    assert.equal(await page.locator('#view .banner-danger svg.icon-circle-x').count(), 1);
    assert.deepEqual(await toastsShown(page, 2), [
      ['toast error', 'cannot read <launcher.json>'],
      ['toast error', 'no overview'],
    ]);
    // The rest of the page still works.
    await page.click('#tb-settings');
    assert.equal((await shown(page)).view, 'settings');
    assert.deepEqual(problems, []);
  });

  test('the action panel: loading card, one action at a time, error notice, reload after each', async (t) => {
    const { page, problems } = await open(t);
    const result = await page.evaluate(async () => {
      const { actionPanel } = await import('/assets/ui/actions.js');
      const { html } = await import('/assets/ui/html.js');
      const box = document.createElement('div');
      document.querySelector('#view > .screen').append(box);
      let loads = 0;
      let release;
      const gate = new Promise((r) => (release = r));
      const panel = actionPanel(box, {
        loadingText: 'Loading…',
        load: async () => {
          loads += 1;
          if (loads === 1) await gate;
          return loads;
        },
        render: (n) => html`<p class="n">${n}</p><button id="a">A</button><button id="b">B</button>`,
      });
      const first = panel.reload();
      const loading = [box.querySelector('.card-loading')?.textContent, !!box.querySelector('.card-loading svg.spin')];
      release();
      await first;
      let finish;
      const slow = panel.run(box.querySelector('#a'), () => new Promise((r) => (finish = r)), (n) => `done ${n}`);
      const during = {
        busy: panel.busy,
        disabled: [...box.querySelectorAll('button')].map((b) => b.disabled),
        loader: !!box.querySelector('#a .btn-loader svg.spin'),
      };
      let second = 'not run';
      await panel.run(box.querySelector('#b'), async () => (second = 'ran'));
      finish(7);
      await slow;
      await panel.run(box.querySelector('#b'), async () => {
        throw 'The backup folder cannot be written.';
      });
      return { loading, during, second, loads, shown: box.querySelector('.n').textContent, busy: panel.busy };
    });
    assert.deepEqual(result, {
      loading: ['Loading…', true],
      during: { busy: true, disabled: [true, true], loader: true },
      second: 'not run',
      loads: 3,
      shown: '3',
      busy: false,
    });
    assert.deepEqual(await toastsShown(page, 2), [
      ['toast ok', 'done 7'],
      ['toast error', 'The backup folder cannot be written.'],
    ]);
    assert.deepEqual(problems, []);
  });
});
