// A new player's road in the real launcher window, from nothing to a running
// (fake) game: the start screen, the game files chosen through the GTK
// folder chooser, the options, the build with the fake engine, Play, the
// running game and its end. It runs on the X server named by DISPLAY
// (scripts/window-road.sh starts a virtual one) and drives the window with
// xdotool, as a player would: the mouse, the keyboard, the wheel.
//
// Where to click comes from the page itself: the same road is walked first
// in headless Chromium against the test bridge at the window's size, keeping
// a picture of each station's button and whether the view shows it scrolled
// to its top or its bottom. In the window a station counts as reached once
// that button is drawn near the same place looking the same (the two
// engines lay text out a few pixels apart), and the click goes where it was
// found; the files the launcher, the engine and the game write prove the
// rest. A station not reached in time fails the run with a picture of the
// screen and of the button looked for.
//
// In Chinese the window must draw the glyphs, not the boxes an engine draws
// for characters no installed font has: the start screen's heading is
// compared with the same heading in a second window that is denied every
// font covering Chinese (see boxesOnly).
//
// Environment: QM4_BRIDGE (for the Chromium walk), QM4_LAUNCHER (the built
// qm4-launcher), QM4_WINDOW_SHOTS (where the pictures go, else nowhere).

import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import {
  FAKE_GAME,
  installFakeEngine,
  pageText,
  sharedBrowser,
  startLauncher,
  steady,
  watchPageProblems,
  writeRoadFiles,
} from './fixture.js';

const LAUNCHER = process.env.QM4_LAUNCHER;
if (!LAUNCHER) throw new Error('QM4_LAUNCHER must name the built qm4-launcher');
if (!process.env.DISPLAY) throw new Error('DISPLAY must name an X server (see scripts/window-road.sh)');
const SHOTS = process.env.QM4_WINDOW_SHOTS ?? '';

const run = promisify(execFile);
const browser = sharedBrowser();

// The window's title and size (the shell's window settings).
const TITLE = 'QM4 VA2 recomp launcher';
const SIZE = { width: 980, height: 660 };
// An empty part of the title bar: the mouse rests there, so no button is
// drawn hovered when its colour is read.
const REST = { x: 250, y: 12 };
// How long a station may take to appear (a cold WebKit start on a small
// machine takes a few seconds).
const WAIT_MS = 30_000;
// The engine stops after this many steps until its gate opens (a build in
// progress to look at).
const SCENARIO = { FAKE_SCENARIO: 'steps', FAKE_STOP_AFTER: 6, FAKE_GAME };
const GIB = 2 ** 30;
// The most two pictures of one element may differ (mean per colour channel)
// between Chromium and the window: text is drawn a little apart.
const ALIKE = 10;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- pictures --------------------------------------------------------------

// A binary PPM (P6, as netpbm writes it) as {width, height, data} in 8-bit
// RGB; a 16-bit one (xwdtopnm's answer for some visuals) keeps its high bytes.
function readPpm(buffer) {
  const head = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(buffer.subarray(0, 64).toString('latin1'));
  assert.ok(head && ['255', '65535'].includes(head[3]), 'a binary PPM');
  const [width, height] = [Number(head[1]), Number(head[2])];
  let data = buffer.subarray(head[0].length);
  if (head[3] === '65535') {
    const high = Buffer.alloc(data.length / 2);
    for (let i = 0; i < high.length; i += 1) high[i] = data[2 * i];
    data = high;
  }
  return { width, height, data };
}

// The part `box` of `img` (whole pixels).
function crop(img, box) {
  const [x0, y0] = [Math.round(box.x), Math.round(box.y)];
  const [width, height] = [Math.round(box.width), Math.round(box.height)];
  const data = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y += 1) {
    const from = ((y0 + y) * img.width + x0) * 3;
    img.data.copy(data, y * width * 3, from, from + width * 3);
  }
  return { x: x0, y: y0, width, height, data };
}

// Where `part` (a crop) looks most alike in `img`, searched within `reach`
// pixels of `origin` (where `part` lies in `img`'s frame when nothing
// moved): {x, y, diff}, diff being the mean difference of a colour channel
// (0 to 255) over every `step`-th pixel each way. The two browsers lay text
// out a few pixels apart, so an element is looked for near its measured
// place rather than at it.
function locate(img, part, origin, reach = { x: 30, y: 60 }) {
  const step = Math.max(1, Math.round(Math.sqrt((part.width * part.height) / 2500)));
  const score = (ox, oy, limit) => {
    let sum = 0;
    let count = 0;
    for (let y = 0; y < part.height; y += step) {
      const iy = oy + y;
      if (iy < 0 || iy >= img.height) return Infinity;
      for (let x = 0; x < part.width; x += step) {
        const ix = ox + x;
        if (ix < 0 || ix >= img.width) return Infinity;
        const a = (iy * img.width + ix) * 3;
        const b = (y * part.width + x) * 3;
        sum +=
          Math.abs(img.data[a] - part.data[b]) +
          Math.abs(img.data[a + 1] - part.data[b + 1]) +
          Math.abs(img.data[a + 2] - part.data[b + 2]);
        count += 3;
      }
      if (sum > limit * count && count > 300) return Infinity; // already worse than the best
    }
    return sum / count;
  };
  let best = { x: origin.x, y: origin.y, diff: Infinity };
  const search = (x0, x1, y0, y1, by) => {
    for (let oy = y0; oy <= y1; oy += by)
      for (let ox = x0; ox <= x1; ox += by) {
        const diff = score(ox, oy, best.diff);
        if (diff < best.diff) best = { x: ox, y: oy, diff };
      }
  };
  search(origin.x - reach.x, origin.x + reach.x, origin.y - reach.y, origin.y + reach.y, 2);
  const coarse = best;
  search(coarse.x - 1, coarse.x + 1, coarse.y - 1, coarse.y + 1, 1);
  return { ...best, diff: looseDiff(img, part, best.x, best.y, step) };
}

// The mean difference of a colour channel between `part` and `img` at
// (ox, oy), each pixel of `part` against the most alike of the 3 x 3 around
// its place: text drawn a pixel apart, or smoothed otherwise, still counts
// as alike.
function looseDiff(img, part, ox, oy, step) {
  let sum = 0;
  let count = 0;
  for (let y = 0; y < part.height; y += step) {
    for (let x = 0; x < part.width; x += step) {
      const b = (y * part.width + x) * 3;
      let least = Infinity;
      for (let dy = -1; dy <= 1; dy += 1) {
        for (let dx = -1; dx <= 1; dx += 1) {
          const [ix, iy] = [ox + x + dx, oy + y + dy];
          if (ix < 0 || iy < 0 || ix >= img.width || iy >= img.height) continue;
          const a = (iy * img.width + ix) * 3;
          const d =
            Math.abs(img.data[a] - part.data[b]) +
            Math.abs(img.data[a + 1] - part.data[b + 1]) +
            Math.abs(img.data[a + 2] - part.data[b + 2]);
          least = Math.min(least, d);
        }
      }
      sum += least;
      count += 3;
    }
  }
  return sum / count;
}

// ---- the road in Chromium: where each station's button is -----------------

// Notes how `selector` is drawn (a picture, `looks`, in page coordinates)
// with the view scrolled to its top, or to its bottom when it is not wholly
// shown there, and where the view's middle is (for the wheel).
async function note(page, selector) {
  await page.mouse.move(REST.x, REST.y);
  await page.locator(selector).waitFor();
  const found = await page.evaluate((sel) => {
    const view = document.getElementById('view');
    // Inside the view and not under anything drawn over it (the step's
    // sticky footer).
    const shown = () => {
      const el = document.querySelector(sel);
      const r = el.getBoundingClientRect();
      const v = view.getBoundingClientRect();
      if (r.top < v.top || r.bottom > v.bottom) return false;
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return hit !== null && (hit === el || el.contains(hit));
    };
    view.scrollTop = 0;
    let scroll = 'top';
    if (!shown()) {
      view.scrollTop = view.scrollHeight;
      scroll = 'bottom';
    }
    const v = view.getBoundingClientRect();
    return { scroll, view: { x: v.x + v.width / 2, y: v.y + v.height / 2 } };
  }, selector);
  // Hover and focus fade out before the picture.
  await steady(page);
  const box = await page.locator(selector).boundingBox();
  const img = readPpm(execFileSync('pngtopnm', { input: await page.screenshot(), maxBuffer: 64 << 20 }));
  return { selector, ...found, looks: crop(img, box) };
}

// Walks the road against the test bridge at the window's size in `lang`
// and answers each station's note, and the folder chooser's title.
async function measureRoad(t, lang) {
  const work = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-road-'));
  const { files, env } = await writeRoadFiles(work, SCENARIO);
  const gameGate = path.join(work, 'game-gate');
  await fs.writeFile(files.plan, JSON.stringify({ 'qm4.exe': { wait_for: gameGate } }));
  const l = await startLauncher(t, {
    browser: browser(),
    layout: 'release',
    config: { skip_update_check: true, lang, game_dir: files.game },
    env: { ...env, QM4_BRIDGE_FREE_SPACE: String(100 * GIB) },
    viewport: SIZE,
  });
  t.after(async () => {
    for (const gate of [files.gate, gameGate]) await fs.writeFile(gate, '').catch(() => {});
    await fs.rm(work, { recursive: true, force: true });
  });
  await installFakeEngine(l.launcherDir);
  const problems = watchPageProblems(l.page);
  const { page } = l;
  const marks = {};
  await page.goto(l.url);
  await page.locator('#home-card[data-screen="build"]').waitFor();
  marks.start = await note(page, '#home-build-button');
  marks.close = await note(page, '#tb-close');
  // The start screen's heading (text in the player's language) and the
  // picture beside it (no text: drawn alike whatever the fonts).
  marks.heading = await note(page, '.hero-title');
  marks.picture = await note(page, '.hero-picture');
  await page.click('#home-build-button');
  marks.files = await note(page, '#files-pick-folder');
  marks.chooserTitle = await pageText(page, 'wiz.files.pickFolder');
  await l.queuePicks('pick_folder', [files.dump]);
  await page.click('#files-pick-folder');
  await page.locator('#files-dump[data-kind="ready"]').waitFor();
  marks.chosen = await note(page, '#wizard-next');
  await page.click('#wizard-next');
  marks.options = await note(page, '#wizard-build');
  // The select looks apart in the window (drawn by the toolkit), so it is
  // found by the text beside it.
  marks.streamline = await note(page, 'label[for="opt-streamline"] .tile-body');
  marks.vsyncText = await note(page, 'label[for="opt-vsync"] .tile-body');
  marks.vsync = await note(page, '#opt-vsync');
  await page.locator('#opt-streamline').uncheck();
  await page.selectOption('#opt-vsync', 'fifo');
  await page.click('#wizard-build');
  await page.locator('#home-card[data-state="running"]').waitFor();
  marks.building = await note(page, '#build-cancel');
  await fs.writeFile(files.gate, '');
  marks.built = await note(page, '#build-play');
  await page.click('#build-play');
  await page.locator('#home-card[data-screen="ready"]').waitFor();
  marks.ready = await note(page, '#home-play');
  await page.click('#home-play');
  await page.locator('#home-play[data-state="running"]').waitFor();
  marks.running = await note(page, '#home-play');
  await fs.writeFile(gameGate, '');
  await page.locator('#home-play[data-state="idle"]').waitFor();
  assert.deepEqual(problems, []);
  return marks;
}

// ---- the road in the window ------------------------------------------------

async function xdo(...args) {
  return (await run('xdotool', args)).stdout.trim();
}

// The ids of the visible windows whose name matches `pattern`.
async function windows(pattern) {
  try {
    return (await xdo('search', '--onlyvisible', '--name', pattern)).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when none matches
  }
}

async function geometry(id) {
  const text = await xdo('getwindowgeometry', '--shell', id);
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(text)[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

async function grabScreen() {
  const { stdout } = await run('sh', ['-c', 'xwd -root -silent | xwdtopnm 2>/dev/null'], {
    encoding: 'buffer',
    maxBuffer: 64 << 20,
  });
  return readPpm(stdout);
}

// Keeps the part `area` of the screen as NAME.png in SHOTS.
async function keepShot(name, area) {
  if (!SHOTS) return;
  await fs.mkdir(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  const screen = await grabScreen();
  const x = Math.max(0, area.x);
  const y = Math.max(0, area.y);
  const width = Math.min(screen.width, area.x + area.width) - x;
  const height = Math.min(screen.height, area.y + area.height) - y;
  const script = 'xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut "$1" "$2" "$3" "$4" | pnmtopng >"$5"';
  await run('sh', ['-c', script, 'sh', x, y, width, height, file].map(String));
  return file;
}

// Keeps picture `img` ({width, height, data}) as NAME.png in SHOTS.
async function keepPicture(name, img) {
  if (!SHOTS) return;
  await fs.mkdir(SHOTS, { recursive: true });
  const ppm = Buffer.concat([Buffer.from(`P6\n${img.width} ${img.height}\n255\n`), img.data]);
  execFileSync('sh', ['-c', 'pnmtopng >"$1"', 'sh', path.join(SHOTS, `${name}.png`)], { input: ppm });
}

// Starts the built launcher in `lang` as a player unpacks it (a release
// package in `dir`), its home in `dir` too, with `env` added and `settings`
// in its launcher.json. Answers the process, the settings file, the
// launcher's last words and `stop`, which ends it and waits.
async function startWindow(dir, lang, { env = {}, settings: extra = {} } = {}) {
  const app = path.join(dir, 'app');
  await fs.mkdir(app);
  await fs.copyFile(LAUNCHER, path.join(app, 'qm4-launcher'));
  await fs.chmod(path.join(app, 'qm4-launcher'), 0o755);
  await installFakeEngine(app);
  const home = path.join(dir, 'home');
  const settings = path.join(home, 'config', 'org.qm4va2.launcher', 'launcher.json');
  await fs.mkdir(path.dirname(settings), { recursive: true });
  await fs.writeFile(settings, JSON.stringify({ skip_update_check: true, lang, ...extra }));

  const window = { settings, stderr: '' };
  window.process = spawn(path.join(app, 'qm4-launcher'), [], {
    cwd: dir,
    env: {
      ...process.env,
      ...env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      // A bare X server: no compositor, no session bus, no desktop settings
      // service (nothing is started on their behalf and left running).
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(dir, 'no-bus')}`,
      GSETTINGS_BACKEND: 'memory',
      GIO_USE_VFS: 'local',
      NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  window.process.stderr.on('data', (chunk) => (window.stderr = (window.stderr + chunk).slice(-4000)));
  window.exited = once(window.process, 'exit');
  window.stop = async () => {
    const { exitCode, signalCode } = window.process;
    if (exitCode === null && signalCode === null) window.process.kill('SIGTERM');
    await window.exited;
  };
  return window;
}

// A waiting function for `window`: it polls `reached` until it answers
// true; after WAIT_MS the screen is kept and the run fails, naming the
// station (`what`, or what it answers). `lang` names the run.
function waiter(window, lang) {
  return async (what, reached) => {
    const told = () => (typeof what === 'function' ? what() : what);
    const deadline = Date.now() + WAIT_MS;
    while (!(await reached())) {
      if (window.process.exitCode !== null || window.process.signalCode !== null) {
        assert.fail(`window road (${lang}): the launcher ended before ${told()}\n${window.stderr}`);
      }
      if (Date.now() > deadline) {
        const shot = await keepShot(`road-failed-${lang}`, { x: 0, y: 0, width: 9999, height: 9999 });
        const where = shot ? `screen kept in ${shot}` : 'set QM4_WINDOW_SHOTS to keep the screen';
        assert.fail(`window road (${lang}): ${told()} not reached in ${WAIT_MS / 1000} s (${where})`);
      }
      await sleep(150);
    }
  };
}

// The one launcher window on the screen, once it is shown at its size.
async function shownWindow(until) {
  let ids = [];
  await until('the window shown', async () => (ids = await windows(`^${escapeRe(TITLE)}$`)).length === 1);
  const win = await geometry(ids[0]);
  assert.deepEqual({ width: win.width, height: win.height }, SIZE, 'the window opens at its size');
  return win;
}

// The screen where `mark` was measured in window `win`, a few pixels wider
// each way (the two engines lay text out a little apart).
async function grabMark(win, mark, pad = 4) {
  const { x, y, width, height } = mark.looks;
  const box = { x: win.x + x - pad, y: win.y + y - pad, width: width + 2 * pad, height: height + 2 * pad };
  return crop(await grabScreen(), box);
}

// Whether pixel `i` of `img` is light: the page's text on its dark ground.
const lit = (img, i) => img.data[3 * i] + img.data[3 * i + 1] + img.data[3 * i + 2] > 3 * 128;

// Of the pixels light in either of two pictures of one size, the share light
// in only one: 0 for the same text drawn alike, near 1 for other shapes.
// The dark ground around the text does not count, so a short text in a wide
// box weighs as much as a long one.
function litApart(a, b) {
  let either = 0;
  let one = 0;
  for (let i = 0; i < a.width * a.height; i += 1) {
    if (lit(a, i) || lit(b, i)) either += 1;
    if (lit(a, i) !== lit(b, i)) one += 1;
  }
  return one / either;
}

// How many pixels of `img` are light.
function litCount(img) {
  let count = 0;
  for (let i = 0; i < img.width * img.height; i += 1) if (lit(img, i)) count += 1;
  return count;
}

// One language's road in the window, with `marks` from the Chromium walk.
// Answers the start screen's heading as the window drew it.
async function walkWindow(t, lang, marks) {
  const began = Date.now();
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-window-'));
  const { files, env } = await writeRoadFiles(dir, SCENARIO);
  const records = path.join(dir, 'records');
  const gameGate = path.join(dir, 'game-gate');
  await fs.mkdir(records);
  await fs.writeFile(files.plan, JSON.stringify({ 'qm4.exe': { record_dir: records, wait_for: gameGate } }));
  const window = await startWindow(dir, lang, { env, settings: { game_dir: files.game } });
  const { settings } = window;
  t.after(async () => {
    // Whatever happened, the engine and the game may end now.
    for (const gate of [files.gate, gameGate]) await fs.writeFile(gate, '').catch(() => {});
    await window.stop();
    await fs.rm(dir, { recursive: true, force: true });
  });
  const until = waiter(window, lang);

  // The window, at the size the positions were measured at.
  const win = await shownWindow(until);
  const at = (p) => [String(Math.round(win.x + p.x)), String(Math.round(win.y + p.y))];
  const rest = () => xdo('mousemove', '--sync', ...at(REST));
  // Where each mark was last found in the window (page coordinates).
  const found = new Map();
  const centre = (mark) => {
    const where = found.get(mark) ?? mark.looks;
    return { x: where.x + mark.looks.width / 2, y: where.y + mark.looks.height / 2 };
  };
  const click = async (mark) => {
    await xdo('mousemove', '--sync', ...at(centre(mark)), 'click', '1');
    await rest();
  };
  // How alike `mark` looks near its measured place on the screen now.
  const look = async (mark) => {
    const screen = await grabScreen();
    const best = locate(screen, mark.looks, { x: win.x + mark.looks.x, y: win.y + mark.looks.y });
    return { x: best.x - win.x, y: best.y - win.y, diff: best.diff };
  };
  let seen = null;
  // Whether `mark` is shown as measured; if not, the view is scrolled with
  // the wheel towards where it was measured, for the next look.
  const shows = async (mark) => {
    seen = await look(mark);
    if (seen.diff <= ALIKE) {
      found.set(mark, seen);
      return true;
    }
    const wheel = mark.scroll === 'top' ? '4' : '5';
    await xdo('mousemove', '--sync', ...at(mark.view), 'click', '--repeat', '8', '--delay', '15', wheel);
    await rest();
    return false;
  };
  const find = async (mark, name = mark.selector) => {
    const told = () =>
      `${name} (${mark.selector}; the nearest look differs by ${seen?.diff?.toFixed(1)} at ${seen?.x},${seen?.y})`;
    try {
      await until(told, () => shows(mark));
    } catch (e) {
      // What was looked for, beside the screen kept.
      await keepPicture(`road-failed-${lang}-sought`, mark.looks);
      throw e;
    }
    const [dx, dy, after] = [seen.x - mark.looks.x, seen.y - mark.looks.y, (Date.now() - began) / 1000];
    t.diagnostic(`${lang} ${name} after ${after.toFixed(1)} s: ${dx},${dy} off, differing by ${seen.diff.toFixed(1)}`);
  };
  const station = async (name, mark) => {
    await find(mark, name);
    await keepShot(`road-${name}-${lang}`, win);
  };
  // A record written by someone else, or null while there is none yet.
  const readJson = async (file) => {
    try {
      return JSON.parse(await fs.readFile(file, 'utf8'));
    } catch {
      return null;
    }
  };

  await station('start', marks.start);
  const heading = await grabMark(win, marks.heading);
  await click(marks.start);
  await station('files', marks.files);

  // The GTK folder chooser: the home folder, then the location typed.
  await click(marks.files);
  let dialog = [];
  const chooser = () => windows(`^${escapeRe(marks.chooserTitle)}$`);
  await until('the folder chooser', async () => (dialog = await chooser()).length === 1);
  await xdo('windowfocus', '--sync', dialog[0]);
  const chooserOpen = async () => (await chooser()).length > 0;
  await xdo('key', '--clearmodifiers', 'alt+Home');
  await xdo('key', '--clearmodifiers', 'ctrl+l', 'ctrl+a');
  await xdo('type', '--delay', '5', files.dump);
  await keepShot(`road-chooser-${lang}`, await geometry(dialog[0]));
  // Its Select button (a Return may only close the location's completions).
  await xdo('key', '--clearmodifiers', 'alt+s');
  await until('the folder chooser closed', async () => !(await chooserOpen()));
  // Next is drawn enabled only for supported game files.
  await station('files-chosen', marks.chosen);
  await click(marks.chosen);
  const saved = async () => (await readJson(settings))?.dump_dir === files.dump;
  await until('the chosen dump saved in the settings', saved);

  // Options: the DLSS download off, vertical sync on "fifo" (the next
  // entry of its list, chosen in the list the select opens).
  await station('options', marks.options);
  await find(marks.streamline);
  await find(marks.vsyncText);
  await click(marks.streamline);
  const before = new Set(await windows(''));
  const text = found.get(marks.vsyncText);
  const select = {
    x: marks.vsync.looks.x + marks.vsync.looks.width / 2,
    y: text.y + marks.vsync.looks.y - marks.vsyncText.looks.y + marks.vsync.looks.height / 2,
  };
  await xdo('mousemove', '--sync', ...at(select), 'click', '1');
  let menu = [];
  const opened = async () => (menu = (await windows('')).filter((w) => !before.has(w))).length > 0;
  await until('the vertical sync list open', opened);
  await xdo('key', 'Down', 'Return');
  await until('the vertical sync list closed', async () => !(await windows('')).some((w) => menu.includes(w)));
  await rest();
  await sleep(300);
  await keepShot(`road-options-${lang}`, win);

  // Build: the engine runs its first six steps and waits.
  await click(marks.options);
  const status = path.join(files.game, 'setup', 'status.json');
  await until('the engine waiting after six steps', async () => (await readJson(status))?.steps?.length === 6);
  await station('build-running', marks.building);
  assert.match(await fs.readFile(path.join(files.game, 'vemo.ini'), 'utf8'), /^vsync = fifo$/m);
  assert.equal((await readJson(settings)).no_streamline, true);
  await fs.writeFile(files.gate, '');
  await until('the build done', async () => (await readJson(status))?.state === 'done');
  await station('build-done', marks.built);

  // Play: the ready screen, then the game runs until its gate opens.
  await click(marks.built);
  await station('ready', marks.ready);
  await click(marks.ready);
  const record = path.join(records, 'qm4.exe.json');
  await until('the game started', async () => (await readJson(record)) !== null);
  const started = await readJson(record);
  assert.equal(started.argv[0], path.join(files.game, 'qm4.exe'));
  assert.equal(started.cwd, files.game);
  await station('running', marks.running);
  const play = await look(marks.ready);
  t.diagnostic(`${lang} Play differs from Running by ${play.diff.toFixed(1)}`);
  assert.ok(play.diff > ALIKE, 'Running is drawn apart from Play');
  await fs.writeFile(gameGate, '');
  await station('ended', marks.ready);

  // The page's own close button ends the launcher.
  await click(marks.close);
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(['still running', null]), WAIT_MS)));
  const [code, signal] = await Promise.race([window.exited, late]);
  clearTimeout(timer);
  assert.deepEqual(
    { code, signal },
    { code: 0, signal: null },
    `the launcher ends when its window closes\n${window.stderr}`,
  );
  return heading;
}

// The system's font configuration less every font that covers Chinese:
// what a machine without a CJK font draws with.
const NO_CJK_FONTS = `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <selectfont>
    <rejectfont><pattern><patelt name="lang"><string>zh-cn</string></patelt></pattern></rejectfont>
  </selectfont>
</fontconfig>
`;

// The start screen's heading in `lang` as the window draws it when no font
// covers Chinese: the boxes an engine draws for a character it has no glyph
// for. The picture beside the heading has no text, so it is found however
// the text is drawn; once it is shown, the heading (drawn in the same pass,
// a picture waits for its decoding) is too.
async function boxesOnly(t, lang, marks) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-window-'));
  const fonts = path.join(dir, 'fonts.conf');
  await fs.writeFile(fonts, NO_CJK_FONTS);
  const window = await startWindow(dir, lang, {
    env: { FONTCONFIG_FILE: fonts },
    settings: { game_dir: path.join(dir, 'game') },
  });
  t.after(async () => {
    await window.stop();
    await fs.rm(dir, { recursive: true, force: true });
  });
  const until = waiter(window, `${lang}-no-cjk-font`);
  const win = await shownWindow(until);
  const { looks } = marks.picture;
  await until('the start screen', async () => {
    const found = locate(await grabScreen(), looks, { x: win.x + looks.x, y: win.y + looks.y });
    return found.diff <= ALIKE;
  });
  const heading = await grabMark(win, marks.heading);
  await window.stop();
  return heading;
}

for (const lang of ['en', 'zh']) {
  test(`a new player's road in the window (${lang})`, { timeout: 210_000 }, async (t) => {
    const began = Date.now();
    const marks = await measureRoad(t, lang);
    t.diagnostic(`${lang}: the road measured in Chromium in ${((Date.now() - began) / 1000).toFixed(1)} s`);
    const heading = await walkWindow(t, lang, marks);
    if (lang !== 'zh') return;
    // Without a font for it, the heading is a row of boxes, and the
    // window's own heading must not look like that. Both are pictures of
    // one engine at one place: were both boxes, they would be light at the
    // same pixels (a share of 0 apart); glyphs against boxes are about 0.9.
    const boxes = await boxesOnly(t, lang, marks);
    await keepPicture(`heading-${lang}`, heading);
    await keepPicture(`heading-boxes-${lang}`, boxes);
    assert.ok(litCount(heading) > 0, 'the heading is drawn');
    assert.ok(litCount(boxes) > 0, 'the heading is drawn without a Chinese font');
    const apart = litApart(heading, boxes);
    t.diagnostic(`${lang}: the heading and its boxes are ${apart.toFixed(2)} apart`);
    assert.ok(apart > 0.3, `the window draws Chinese as boxes (${apart.toFixed(2)} apart from them)`);
  });
}
