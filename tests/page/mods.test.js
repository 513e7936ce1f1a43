// The mods panel in headless Chromium against the real test bridge, over a
// generated mod library in a release package (whose folder is the game
// folder): reordering by buttons and by drag and drop, switches, options
// and cheats, Save reaching the state files, Revert, Add mod through the
// folder picker and the running banner driven by "game-status" events.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  CONCURRENCY,
  clipped,
  keepShot,
  sharedBrowser,
  startLauncher,
  steady,
  until,
  watchPageProblems,
} from './fixture.js';

const browser = sharedBrowser();
const MAIN_ID = 'a'.repeat(40) + '0'.repeat(24);

async function write(file, content = 'x') {
  await fs.mkdir(path.dirname(file), { recursive: true });
  await fs.writeFile(file, content);
}

// The game's main module: its header with the build id, text ending at 0x5000.
function mainHeader() {
  const bytes = Buffer.alloc(96);
  bytes.write('NSO0', 0, 'latin1');
  bytes.writeUInt32LE(0x100, 0x14);
  bytes.writeUInt32LE(0x4f00, 0x18);
  Buffer.from(MAIN_ID, 'hex').copy(bytes, 0x40);
  return bytes;
}

// A cheat line: words as 8 hexadecimal digits.
const words = (...w) => `${w.map((x) => x.toString(16).toUpperCase().padStart(8, '0')).join(' ')}\n`;

// Four mods in listing order: Broken Meta (a faulty mod.json), HD Textures
// (options of both kinds, a file Speed Tweaks also has), Retro Sound (made
// for another game version), Speed Tweaks (a code patch, two cheats).
async function writeLibrary(game) {
  await write(path.join(game, 'exefs', 'main'), mainHeader());
  const mods = path.join(game, 'mods');
  await write(path.join(mods, 'Broken Meta', 'mod.json'), '{"name": ');
  await write(path.join(mods, 'Broken Meta', 'romfs', 'ui', 'menu.bin'));
  await write(
    path.join(mods, 'HD Textures', 'mod.json'),
    JSON.stringify({
      name: 'HD Textures',
      version: '1.2',
      author: 'Mira',
      description: 'Sharper textures for the whole world.',
      options: {
        quality: {
          label: 'Quality',
          hint: 'Higher needs more video memory',
          values: { high: { label: 'High', path: 'opt/high' }, low: { label: 'Low', path: 'opt/low' } },
        },
        bloom: { type: 'toggle', label: 'Bloom', path: 'opt/bloom' },
        danger: { type: 'toggle', label: 'Escape hatch', default: true, path: '../outside' },
      },
    }),
  );
  await write(path.join(mods, 'HD Textures', 'romfs', 'data', 'tex.bin'));
  await write(path.join(mods, 'HD Textures', 'opt', 'high', 'data', 'hi.bin'));
  await write(path.join(mods, 'Retro Sound', 'mod.json'), JSON.stringify({ name: 'Retro Sound', game: '0.9' }));
  await write(path.join(mods, 'Retro Sound', 'romfs', 'sound', 'a.bin'));
  const ips = Buffer.concat([Buffer.from('PATCH'), Buffer.from([0, 0, 0x10, 0, 2, 1, 2]), Buffer.from('EOF')]);
  await write(path.join(mods, 'Speed Tweaks', 'exefs', `${'a'.repeat(40)}.ips`), ips);
  await write(path.join(mods, 'Speed Tweaks', 'romfs', 'data', 'TEX.bin'));
  await write(
    path.join(mods, 'Speed Tweaks', 'cheats', 'AAAAAAAAAAAAAAAA.txt'),
    `[Infinite HP]\n${words(0x04100000, 0x1234, 99)}[Fast Run]\n${words(0x04000000, 0x1134, 0xd503201f)}`,
  );
}

// A long library: more cards than the panel draws at once (124).
async function longLibrary(game) {
  await writeLibrary(game);
  for (let i = 1; i <= 120; i += 1) await write(path.join(game, 'mods', `Zz ${String(i).padStart(3, '0')}`, 'romfs', 'z.bin'));
}

async function openMods(t, { lang = 'en', refused, library = writeLibrary } = {}) {
  const launcher = await startLauncher(t, {
    browser: browser(),
    layout: 'release',
    config: { skip_update_check: true, lang },
    env: { QM4_LAUNCHER_PAGE: 'mods' },
  });
  const game = launcher.launcherDir;
  await library(game);
  const problems = watchPageProblems(launcher.page, { refused });
  await launcher.page.goto(launcher.url);
  await launcher.page.locator('.mod-card').first().waitFor();
  return { ...launcher, game, mods: path.join(game, 'mods'), problems };
}

const order = (page) => page.$$eval('.mod-card', (cards) => cards.map((c) => c.dataset.folder));
const unsaved = (page) => page.$$eval('.mods-unsaved', (els) => els.map((e) => e.textContent).join(''));
const card = (page, folder) => page.locator(`.mod-card[data-folder="${folder}"]`);
const toastLog = (page) => page.evaluate(() => window.__toasts);

// Drags card `from` onto the upper or lower half of card `to`, with the
// events a browser sends for it at the pointer's place. (The test tool's own
// drag decides whether a drag began one timer tick after the press's move,
// and on a busy machine it can decide too early and drop nowhere.)
async function dragOnto(page, from, to, half) {
  await page.evaluate(
    ({ from, to, half }) => {
      const card = (folder) => document.querySelector(`.mod-card[data-folder="${folder}"]`);
      const box = card(to).getBoundingClientRect();
      const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height * (half === 'upper' ? 0.25 : 0.75) };
      const dataTransfer = new DataTransfer();
      const send = (el, type, where = {}) =>
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer, ...where }));
      const grip = card(from).querySelector('.mod-grip');
      send(grip, 'dragstart');
      send(card(to), 'dragenter', at);
      // A browser drops only where the page took the dragover.
      const taken = !send(card(to), 'dragover', at);
      send(card(to), taken ? 'drop' : 'dragleave', at);
      send(grip, 'dragend');
    },
    { from, to, half },
  );
}

async function shot(t, page, name, lang) {
  await steady(page);
  assert.deepEqual(await clipped(page), [], `${name} in ${lang}`);
  await keepShot(t, page, `mods-${name}-${lang}`);
}

describe('mods panel', { concurrency: CONCURRENCY }, () => {
  test('reorders by buttons and by dragging onto either half of a card', async (t) => {
    const { page, problems } = await openMods(t);
    const start = ['Broken Meta', 'HD Textures', 'Retro Sound', 'Speed Tweaks'];
    assert.deepEqual(await order(page), start);
    assert.deepEqual(await page.locator('.mod-card').evaluateAll((els) => els.map((e) => e.draggable)), [true, true, true, true]);
    assert.equal(await card(page, 'Broken Meta').locator('[data-action="up"]').isDisabled(), true);
    assert.equal(await card(page, 'Speed Tweaks').locator('[data-action="down"]').isDisabled(), true);

    await card(page, 'Broken Meta').locator('[data-action="down"]').click();
    assert.deepEqual(await order(page), ['HD Textures', 'Broken Meta', 'Retro Sound', 'Speed Tweaks']);
    assert.equal(await unsaved(page), '1 unsaved change');
    assert.equal(await card(page, 'HD Textures').locator('.mod-rank').textContent(), '#1');
    await card(page, 'Broken Meta').locator('[data-action="up"]').click();
    assert.deepEqual(await order(page), start);
    assert.equal(await page.locator('.mods-savebar').count(), 0);

    await dragOnto(page, 'Broken Meta', 'Speed Tweaks', 'lower');
    assert.deepEqual(await order(page), ['HD Textures', 'Retro Sound', 'Speed Tweaks', 'Broken Meta']);
    await dragOnto(page, 'Broken Meta', 'HD Textures', 'upper');
    assert.deepEqual(await order(page), start);
    await dragOnto(page, 'Broken Meta', 'Speed Tweaks', 'upper');
    assert.deepEqual(await order(page), ['HD Textures', 'Retro Sound', 'Broken Meta', 'Speed Tweaks']);
    // Dropping a card on itself changes nothing; every mark is gone after a drag.
    await dragOnto(page, 'Retro Sound', 'Retro Sound', 'lower');
    assert.deepEqual(await order(page), ['HD Textures', 'Retro Sound', 'Broken Meta', 'Speed Tweaks']);
    assert.equal(await page.locator('.drop-before, .drop-after, .dragging').count(), 0);
    assert.deepEqual(problems, []);
  });

  test('switches, options and cheats count as changes until undone; Save writes them; Revert drops them', async (t) => {
    const { page, game, mods, problems } = await openMods(t);
    // The library's own state: the code patch waits for a rebuild.
    await page.locator('.mods-rebuild').waitFor();
    assert.match(await page.locator('.mods-rebuild').textContent(), /Code patches changed \(main\)/);
    const speed = card(page, 'Speed Tweaks');
    assert.deepEqual(await speed.locator('.chip').allTextContents(), [
      'Game files',
      'Code patches: 1',
      'Cheats: 0/2',
      'Rebuild needed',
      '1 conflict(s)',
    ]);
    assert.deepEqual(await card(page, 'Retro Sound').locator('.chip').allTextContents(), [
      'Game files',
      'Game mismatch: 0.9',
    ]);

    // A cheat switched on and off again leaves nothing to save.
    await speed.locator('[data-action="details"]').click();
    const fast = speed.locator('[data-cheat="Fast Run"]');
    await fast.check();
    assert.equal(await unsaved(page), '1 unsaved change');
    assert.match(await speed.locator('.mod-chips').textContent(), /Cheats: 1\/2/);
    await fast.uncheck();
    assert.equal(await page.locator('.mods-savebar').count(), 0);
    assert.deepEqual(await speed.locator('.mod-section-title').allTextContents(), [
      'Cheats (AAAAAAAAAAAAAAAA.txt)',
      'Conflicts (1)',
    ]);
    assert.match(await speed.locator('.mod-cheat').nth(1).textContent(), /Fast Run\s*Code · Rebuild/);
    assert.match(await speed.locator('.mod-conflicts').textContent(), /data\/tex\.bin\s*—\s*Overridden by HD Textures/);

    const hd = card(page, 'HD Textures');
    await hd.locator('[data-action="details"]').click();
    assert.deepEqual(await hd.locator('.mod-option-hint').allTextContents(), [
      '→ ../outside',
      'Higher needs more video memory · → opt/high',
    ]);
    assert.deepEqual(await hd.locator('.mod-option .chip-danger').allTextContents(), ['Unsafe layer path']);
    assert.match(await hd.locator('.mod-option', { has: page.locator('.chip-danger') }).textContent(), /Escape hatch/);
    await hd.locator('select[data-option="quality"]').selectOption('low');
    assert.match(await hd.locator('.mod-options').textContent(), /→ opt\/low/);
    await hd.locator('[data-option="bloom"]').check();
    await card(page, 'Retro Sound').locator('.mod-enable').uncheck();
    await fast.check();
    await card(page, 'Retro Sound').locator('[data-action="up"]').click();
    assert.equal(await unsaved(page), '5 unsaved changes');
    assert.equal(await card(page, 'Retro Sound').getAttribute('class'), 'card mod-card is-disabled');

    await page.click('#mods-save');
    await page.locator('.mods-savebar').waitFor({ state: 'detached' });
    assert.deepEqual(await toastLog(page), [['toast ok', 'Mod settings saved.']]);
    assert.equal(
      await fs.readFile(path.join(game, 'vemo.ini'), 'utf8'),
      '[mods]\r\norder = Broken Meta,Retro Sound,HD Textures,Speed Tweaks\r\ndisabled = Retro Sound\r\n' +
        'pending_rebuild = Speed Tweaks\r\n',
    );
    assert.deepEqual(JSON.parse(await fs.readFile(path.join(mods, '.mod_choices.json'), 'utf8')), {
      'HD Textures': { bloom: true, danger: true, quality: 'low' },
    });
    assert.equal(
      await fs.readFile(path.join(mods, '.cheats_enabled.tsv'), 'utf8'),
      '# Auto-generated by QM4 VA2 Launcher. Format: <mod_folder>\\t<cheat_title>\nSpeed Tweaks\tFast Run\n',
    );
    assert.equal(
      await fs.readFile(path.join(mods, '.mod_layers.tsv'), 'utf8'),
      '# Auto-generated by QM4 VA2 Launcher. Format: <mod_folder>\\t<relative_subdir>\n' +
        'HD Textures\topt/bloom\nHD Textures\topt/low\n',
    );
    // The answer is the new library; the open details stay open.
    assert.equal(await card(page, 'Retro Sound').locator('.mod-enable').isChecked(), false);
    assert.equal(await hd.locator('.mod-details').count(), 1);
    assert.equal(await speed.locator('.mod-details').count(), 1);

    await card(page, 'Broken Meta').locator('.mod-enable').uncheck();
    await card(page, 'Speed Tweaks').locator('[data-action="up"]').click();
    assert.equal(await unsaved(page), '2 unsaved changes');
    await page.click('#mods-revert');
    assert.equal(await page.locator('.mods-savebar').count(), 0);
    assert.equal(await card(page, 'Broken Meta').locator('.mod-enable').isChecked(), true);
    assert.deepEqual(await order(page), ['Broken Meta', 'Retro Sound', 'HD Textures', 'Speed Tweaks']);
    assert.deepEqual(problems, []);
  });

  test('Add mod installs the picked folder; the running banner follows game-status events; Run Setup now', async (t) => {
    const { page, queuePicks, pickRequests, emit, problems } = await openMods(t, {
      refused: ['/ipc/install_mod_folder'],
    });
    const source = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-mod-src-'));
    t.after(() => fs.rm(source, { recursive: true, force: true }));
    await write(path.join(source, 'Night Sky', 'romfs', 'sky.bin'));
    await write(path.join(source, 'Night Sky', 'mod.json'), JSON.stringify({ description: 'Stars.' }));

    await card(page, 'HD Textures').locator('[data-action="details"]').click();
    await queuePicks('pick_folder', [path.join(source, 'Night Sky'), null, path.join(source, 'Night Sky')]);
    await page.click('#mods-add');
    await card(page, 'Night Sky').waitFor();
    assert.deepEqual((await pickRequests()).at(-1), { picker: 'pick_folder', title: 'Choose a mod folder', start: null });
    assert.equal(await card(page, 'HD Textures').locator('.mod-details').count(), 1);
    assert.match(await page.locator('.mods-summary').textContent(), /5 enabled · 0 disabled/);

    // Cancelled, then a folder whose name is taken: nothing changes but a notice.
    await page.click('#mods-add');
    await page.click('#mods-add');
    await page.waitForFunction(() => window.__toasts.length === 2);
    assert.equal((await toastLog(page))[1][0], 'toast error');
    assert.match((await toastLog(page))[1][1], /^A mod named 'Night Sky' already exists in .*mods\.$/);
    assert.equal((await order(page)).length, 5);

    assert.equal(await page.locator('#mods-running .banner').count(), 0);
    await emit('game-status', { state: 'running', pid: 1 });
    await page.locator('#mods-running .banner').waitFor();
    assert.match(await page.locator('#mods-running').textContent(), /The game is running/);
    await emit('game-status', { state: 'idle' });
    await page.locator('#mods-running .banner').waitFor({ state: 'detached' });

    // "Run Setup now" opens the setup wizard at its files step.
    await page.click('#mods-rebuild');
    await page.locator('#home-card[data-screen="files"]').waitFor();
    assert.deepEqual(problems, []);
  });

  test('markup and quotes in every field of mod.json and in a cheat title show as text', async (t) => {
    // Each field tries to open an element or to leave the attribute it is put in.
    const evil = (field) => `<img src=x onerror="window.__markup='${field}'"> "${field}" & 'q'`;
    const fields = {
      name: evil('name'),
      version: evil('version'),
      author: evil('author'),
      description: evil('description'),
      option: evil('option'),
      hint: evil('hint'),
      choice: evil('choice'),
      toggle: evil('toggle'),
      cheat: evil('cheat'),
    };
    const { page, problems } = await openMods(t, {
      library: async (game) => {
        await write(path.join(game, 'exefs', 'main'), mainHeader());
        const mod = path.join(game, 'mods', 'Markup');
        await write(
          path.join(mod, 'mod.json'),
          JSON.stringify({
            name: fields.name,
            version: fields.version,
            author: fields.author,
            description: fields.description,
            options: {
              look: { label: fields.option, hint: fields.hint, values: { a: { label: fields.choice, path: 'opt/a' } } },
              more: { type: 'toggle', label: fields.toggle, path: 'opt/more' },
            },
          }),
        );
        await write(path.join(mod, 'cheats', 'AAAAAAAAAAAAAAAA.txt'), `[${fields.cheat}]\n${words(0x04100000, 0x1234, 99)}`);
      },
    });
    const markup = card(page, 'Markup');
    await markup.locator('[data-action="details"]').click();
    await markup.locator('.mod-description').waitFor();

    assert.equal(await page.locator('.mods-panel img, .mods-panel [onerror]').count(), 0);
    assert.equal(await markup.locator('.mod-name').textContent(), fields.name);
    assert.equal(await markup.locator('.mod-name').getAttribute('title'), fields.name);
    assert.equal(await markup.locator('.mod-enable').getAttribute('aria-label'), fields.name);
    const meta = ['Markup', `v${fields.version}`, fields.author].join(' · ');
    assert.equal(await markup.locator('.mod-meta').textContent(), meta);
    assert.equal(await markup.locator('.mod-meta').getAttribute('title'), meta);
    assert.equal(await markup.locator('.mod-description').textContent(), fields.description);
    assert.deepEqual(await markup.locator('.mod-option-label').allTextContents(), [fields.option, fields.toggle]);
    assert.equal(await markup.locator('.mod-option-hint').first().textContent(), `${fields.hint} · → opt/a`);
    assert.equal(await markup.locator('select[data-option="look"]').getAttribute('aria-label'), fields.option);
    assert.equal(await markup.locator('select[data-option="look"] option').textContent(), fields.choice);
    assert.equal(await markup.locator('[data-option="more"]').getAttribute('aria-label'), fields.toggle);
    assert.equal(await markup.locator('.mod-cheat-title').textContent(), fields.cheat);
    assert.equal(await markup.locator('.mod-cheat input').getAttribute('data-cheat'), fields.cheat);
    assert.equal(await page.evaluate(() => window.__markup), undefined);
    assert.deepEqual(problems, []);
  });

  test('an action changes only the cards it touches, and a move says the new place', async (t) => {
    const { page, problems } = await openMods(t, { library: longLibrary });
    await page.locator('.mod-card').nth(123).waitFor();
    assert.deepEqual(
      await page.$$eval('.mod-rank', (ranks) => ranks.every((r, i) => r.textContent === `#${i + 1}`)),
      true,
      'the cards drawn after the first ones are numbered in order',
    );
    // Every card is marked; an action that draws a card anew loses its mark.
    const redrawn = () =>
      page.evaluate(() => {
        const cards = [...document.querySelectorAll('.mod-card')];
        const lost = cards.filter((c) => !c.__seen).map((c) => c.dataset.folder);
        for (const c of cards) c.__seen = true;
        return lost;
      });
    await redrawn();
    const said = () => page.evaluate(() => document.getElementById('live-polite').textContent);
    const cases = [
      ['a move down', () => card(page, 'HD Textures').locator('[data-action="down"]').click(), [], 'HD Textures, 3 of 124'],
      ['a move up', () => card(page, 'HD Textures').locator('[data-action="up"]').click(), [], 'HD Textures, 2 of 124'],
      ['a drop from the end to the top', () => dragOnto(page, 'Zz 120', 'Broken Meta', 'upper'), [], 'Zz 120, 1 of 124'],
      ['a switch', () => card(page, 'Retro Sound').locator('.mod-enable').uncheck(), ['Retro Sound'], null],
      ['opened details', () => card(page, 'Speed Tweaks').locator('[data-action="details"]').click(), ['Speed Tweaks'], null],
      ['a cheat', () => card(page, 'Speed Tweaks').locator('[data-cheat="Fast Run"]').check(), ['Speed Tweaks'], null],
    ];
    for (const [name, act, changed, place] of cases) {
      await act();
      assert.deepEqual(await redrawn(), changed, `${name}: the cards drawn anew`);
      if (place) assert.equal(await said(), place, `${name}: what is read out`);
    }
    assert.deepEqual((await order(page)).slice(0, 4), ['Zz 120', 'Broken Meta', 'HD Textures', 'Retro Sound']);
    // The cards out of sight take their new numbers in the frames after.
    await until(() => page.$$eval('.mod-rank', (ranks) => ranks.every((r, i) => r.textContent === `#${i + 1}`)));
    assert.equal(await unsaved(page), '3 unsaved changes');
    assert.deepEqual(problems, []);
  });

  test('a move across the whole library numbers the cards in sight at once and the others in the frames after', async (t) => {
    const { page, problems } = await openMods(t, { library: longLibrary });
    await page.locator('.mod-card').nth(123).waitFor();
    // The view in the middle of the list; the last card dropped on the top
    // half of the first, with the page's frames held until the numbers in
    // sight are read.
    const seen = await page.evaluate(() => {
      const held = [];
      const frame = window.requestAnimationFrame;
      window.requestAnimationFrame = (fn) => held.push(fn);
      try {
        const cards = [...document.querySelectorAll('.mod-card')];
        cards[60].scrollIntoView({ block: 'center' });
        const [from, to] = [cards.at(-1), cards[0]];
        const box = to.getBoundingClientRect();
        const dataTransfer = new DataTransfer();
        const send = (el, type, where = {}) =>
          el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer, ...where }));
        send(from, 'dragstart');
        send(to, 'dragover', { clientX: box.left + 10, clientY: box.top + 2 });
        send(to, 'drop', { clientX: box.left + 10, clientY: box.top + 2 });
        send(from, 'dragend');
        const view = document.getElementById('view').getBoundingClientRect();
        const ranks = [...document.querySelectorAll('.mod-card')].map((c) => {
          const b = c.getBoundingClientRect();
          return { rank: c.querySelector('.mod-rank').textContent, inSight: b.bottom > view.top && b.top < view.bottom };
        });
        return {
          first: document.querySelector('.mod-card').dataset.folder,
          wrongInSight: ranks.flatMap((r, i) => (r.inSight && r.rank !== `#${i + 1}` ? [i + 1] : [])),
          inSight: ranks.flatMap((r, i) => (r.inSight ? [i + 1] : [])),
          ends: [ranks[0].rank, ranks[1].rank, ranks.at(-2).rank, ranks.at(-1).rank],
        };
      } finally {
        window.requestAnimationFrame = frame;
        for (const fn of held) frame(fn);
      }
    });
    assert.equal(seen.first, 'Zz 120');
    assert.ok(seen.inSight.includes(61), `cards in sight: ${seen.inSight}`);
    assert.deepEqual(seen.wrongInSight, [], 'the cards in sight have their new numbers at once');
    assert.deepEqual(seen.ends, ['#1', '#2', '#123', '#124'], 'and so do both ends of the list');
    await until(() => page.$$eval('.mod-rank', (ranks) => ranks.every((r, i) => r.textContent === `#${i + 1}`)));
    assert.equal(await page.evaluate(() => document.getElementById('live-polite').textContent), 'Zz 120, 1 of 124');
    assert.deepEqual(problems, []);
  });

  test('a library that cannot be read makes the panel a danger banner', async (t) => {
    const launcher = await startLauncher(t, {
      browser: browser(),
      config: { skip_update_check: true },
      env: { QM4_LAUNCHER_PAGE: 'mods' },
    });
    const problems = watchPageProblems(launcher.page, { refused: ['/ipc/list_mods'] });
    await launcher.page.goto(launcher.url);
    await launcher.page.locator('.mods-panel .banner-danger').waitFor();
    assert.equal(await launcher.page.locator('.mod-card').count(), 0);
    assert.deepEqual(problems, []);
  });

  for (const lang of ['en', 'zh']) {
    test(`screenshots (${lang})`, async (t) => {
      const { page, problems } = await openMods(t, { lang });
      await page.locator('.mods-rebuild').waitFor();
      await shot(t, page, 'library', lang);
      await card(page, 'HD Textures').locator('[data-action="details"]').click();
      await card(page, 'Speed Tweaks').locator('[data-action="details"]').click();
      await card(page, 'Broken Meta').locator('[data-action="details"]').click();
      await card(page, 'Broken Meta').locator('.mod-enable').uncheck();
      await card(page, 'HD Textures').scrollIntoViewIfNeeded();
      await shot(t, page, 'details', lang);
      await page.click('#mods-revert');
      await card(page, 'Speed Tweaks').evaluate((el) => el.scrollIntoView({ block: 'end' }));
      await shot(t, page, 'cheats', lang);
      await card(page, 'Broken Meta').locator('[data-action="details"]').click();
      await card(page, 'HD Textures').locator('[data-action="details"]').click();
      await card(page, 'Speed Tweaks').locator('[data-action="details"]').click();
      await page.evaluate(() => document.querySelector('.mods-list').scrollIntoView({ block: 'start' }));
      // Mid-drag: Speed Tweaks held over the lower half of HD Textures. The
      // events are sent as the browser sends them, so the drag stays open
      // for the picture.
      await page.evaluate(() => {
        const from = document.querySelector('.mod-card[data-folder="Speed Tweaks"] .mod-grip');
        const to = document.querySelector('.mod-card[data-folder="HD Textures"]');
        const dataTransfer = new DataTransfer();
        from.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer }));
        const box = to.getBoundingClientRect();
        const at = { clientX: box.x + box.width / 2, clientY: box.y + box.height * 0.75 };
        to.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer, ...at }));
      });
      await page.locator('.mod-card.drop-after[data-folder="HD Textures"]').waitFor();
      await shot(t, page, 'dragging', lang);
      await page.evaluate(() => document.querySelector('.mod-card.dragging').dispatchEvent(new DragEvent('dragend', { bubbles: true })));
      assert.equal(await page.locator('.drop-before, .drop-after, .dragging').count(), 0);
      assert.deepEqual(problems, []);
    });
  }
});
