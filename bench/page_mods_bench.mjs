// How quickly the mods panel draws and acts with a large library: 500 mods
// in a release package, the real test bridge, the page in headless
// Chromium. It prints the page's own time (from the moment the library's
// answer has arrived to the drawn and laid-out panel: its first cards, and
// then all of them) for the first draw, and for each action (from the press
// to the laid-out change), as the median and the slowest of several runs. A benchmark, not a test: it
// fails on nothing.
//
//   cd tests/page && npm ci
//   QM4_BRIDGE=$PWD/../../build/qm4-launcher-bridge node ../../bench/page_mods_bench.mjs [mods]

import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from '../tests/page/node_modules/playwright-core/index.mjs';
import { CHROMIUM, homeEnv, startLauncher } from '../tests/page/fixture.js';

const MODS = Number(process.argv[2]) || 500;
const DRAWS = 5;
const ACTIONS = 15;
const GOALS = { draw: 100, action: 16 };

async function write(file, content) {
  await fs.mkdir(path.dirname(file), { recursive: true });
  await fs.writeFile(file, content);
}

// Mods with a name, a version and an author; every tenth has an option and
// a description, so its card has details to open.
async function writeLibrary(game) {
  for (let i = 1; i <= MODS; i += 1) {
    const folder = path.join(game, 'mods', `mod-${String(i).padStart(3, '0')}`);
    const meta = { name: `Mod ${i}`, version: '1.0', author: 'Bench' };
    if (i % 10 === 0) {
      meta.description = 'A mod with a choice.';
      meta.options = { bloom: { type: 'toggle', label: 'Bloom', path: 'opt/bloom' } };
    }
    await write(path.join(folder, 'mod.json'), JSON.stringify(meta));
    await write(path.join(folder, 'romfs', 'data', `file-${i}.bin`), 'x');
  }
}

const summary = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], slowest: sorted[sorted.length - 1] };
};

function report(name, times, goal) {
  const { median, slowest } = summary(times);
  const mark = median <= goal ? 'within' : 'OVER';
  console.log(`${name.padEnd(34)} median ${median.toFixed(1).padStart(6)} ms   slowest ${slowest.toFixed(1).padStart(6)} ms   (${mark} ${goal} ms)`);
}

// The page's time for one draw of the panel, from the end of the library's
// answer: to the laid-out panel with its first cards, and to the frame in
// which its last card is laid out.
const firstDraw = (page, mods) =>
  page.evaluate(async (mods) => {
    const { go } = await import('/assets/app/router.js');
    await go('home');
    performance.clearResourceTimings();
    await go('mods');
    void document.body.offsetHeight;
    const shown = performance.now();
    while (document.querySelectorAll('.mod-card').length < mods) await new Promise((r) => requestAnimationFrame(r));
    void document.body.offsetHeight;
    const all = performance.now();
    const answer = performance.getEntriesByType('resource').filter((e) => e.name.includes('/ipc/list_mods')).pop();
    return [shown - answer.responseEnd, all - answer.responseEnd];
  }, mods);

// The time of one action: `act` in the page, then the layout it causes.
const timed = (page, act, arg) =>
  page.evaluate(
    ([source, value]) => {
      // eslint-disable-next-line no-new-func
      const fn = new Function('value', source);
      const start = performance.now();
      fn(value);
      void document.body.offsetHeight;
      return performance.now() - start;
    },
    [act, arg],
  );

const ACTS = {
  'move a mod one place down': `document.querySelector('.mod-card:nth-child(' + value + ') [data-action="down"]').click();`,
  'move the last mod to the top': `
    const cards = document.querySelectorAll('.mod-card');
    const from = cards[cards.length - 1];
    const to = cards[0];
    const box = to.getBoundingClientRect();
    const at = { clientX: box.left + 10, clientY: box.top + 2 };
    const dataTransfer = new DataTransfer();
    const send = (el, type, where = {}) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer, ...where }));
    send(from, 'dragstart');
    send(to, 'dragover', at);
    send(to, 'drop', at);
    send(from, 'dragend');`,
  'switch a mod off and on': `document.querySelector('.mod-card:nth-child(' + value + ') .mod-enable').click();`,
  'open and close a mod\'s details': `document.querySelector('.mod-card[data-folder="mod-' + String(value * 10).padStart(3, '0') + '"] [data-action="details"]').click();`,
};

async function main() {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-bench-chromium-'));
  const cleanups = [];
  const t = { after: (fn) => cleanups.unshift(fn), diagnostic: () => {} };
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    env: { ...process.env, ...homeEnv(home) },
  });
  try {
    const l = await startLauncher(t, {
      browser,
      layout: 'release',
      config: { skip_update_check: true },
      env: { QM4_LAUNCHER_PAGE: 'mods' },
    });
    await writeLibrary(l.launcherDir);
    const { page } = l;
    await page.goto(l.url);
    await page.locator('.mod-card').nth(MODS - 1).waitFor();
    console.log(`${MODS} mods, Chromium headless, the page's own time`);

    const draws = [];
    for (let i = 0; i < DRAWS; i += 1) draws.push(await firstDraw(page, MODS));
    report('first draw of the panel', draws.map(([shown]) => shown), GOALS.draw);
    console.log(`${'  (every card drawn, frames later)'.padEnd(34)} median ${summary(draws.map(([, all]) => all)).median.toFixed(1).padStart(6)} ms`);

    for (const [name, act] of Object.entries(ACTS)) {
      const times = [];
      for (let i = 1; i <= ACTIONS; i += 1) times.push(await timed(page, act, 1 + ((i * 7) % (MODS / 10 - 1))));
      report(name, times, GOALS.action);
    }
  } finally {
    for (const fn of cleanups) await fn();
    await browser.close();
    await fs.rm(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
