// What every page test stands on: one headless Chromium per test file, and
// per test a fresh browser context with its own copy of the test bridge in
// a temp folder (it takes its layout from where its executable sits), its
// own settings folder, and optionally a loopback HTTP server for the
// release service and the vendors' downloads.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import fs from 'node:fs/promises';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { takeSlot } from './slots.js';

const BRIDGE = process.env.QM4_BRIDGE;
if (!BRIDGE) throw new Error('QM4_BRIDGE must name the built qm4-launcher-bridge');

export const CHROMIUM = process.env.QM4_CHROMIUM ?? '/usr/bin/chromium';

// The built helper programs sit next to the bridge.
export const SUPPORT_DIR = path.join(path.dirname(BRIDGE), 'support');

// Whether the bridge is the Windows one, run under wine
// (scripts/test-page-windows.sh): it sees this machine's folders as drive Z:.
export const UNDER_WINE = Boolean(process.env.QM4_WINE_BRIDGE_EXE);

// What a test may need that the Windows bridge under wine cannot have. Wine
// ships no curl.exe nor tar.exe, which Windows has in System32: the run puts
// stand-ins there when they are built (the update check and every download
// need them).
const WINE_GAPS = {
  engine: 'the fake engine and the fake game are not built as Windows programs (build-windows/support)',
  scripts: 'a shell script stands in for the desktop opener, which is explorer.exe for the Windows bridge',
  curl: 'no curl.exe and tar.exe in the wine prefix',
  mounts: "wine's server opens the files, outside the mount namespace the test gives the bridge",
};
const system32 = path.join(process.env.QM4_WINE_PREFIX ?? '', 'drive_c', 'windows', 'system32');
// The Windows builds of the programs the bridge starts in the tests' place
// (the fake engine and game), from scripts/test-page-windows.sh.
const WINE_SUPPORT_DIR = process.env.QM4_WINE_SUPPORT_DIR ?? '';
const wineLacks = {
  curl: UNDER_WINE && !['curl.exe', 'tar.exe'].every((tool) => existsSync(path.join(system32, tool))),
  engine:
    UNDER_WINE && !['fake_engine.exe', 'fake_game.exe'].every((p) => existsSync(path.join(WINE_SUPPORT_DIR, p))),
};

// A test option that skips the test against the Windows bridge, saying why.
export function notUnderWine(gap) {
  assert.ok(WINE_GAPS[gap], `unknown gap ${gap}`);
  return { skip: UNDER_WINE && (wineLacks[gap] ?? true) ? `not under wine: ${WINE_GAPS[gap]}` : false };
}

// How the bridge shows a path it found itself (its own folder and what lies
// under it): under wine the drive comes first, and a Windows path is shown
// with slashes. A path the page gave it is shown as given.
export function shownPath(p) {
  return UNDER_WINE ? `Z:${p}` : p;
}

// How a test names a folder of this machine to the bridge, as a picker's
// answer: a full path to the bridge's system, in the form the bridge shows
// (Windows takes slashes as well as backslashes).
export function bridgePath(p) {
  return shownPath(p);
}

// How many tests of one group may be under way at once. What runs at the
// same time is bounded across every test file by the launcher slots (see
// takeSlot), so a test past this number only waits there for a slot.
export const CONCURRENCY = 2 * os.availableParallelism();

// How long the browser's own waits (a click, a load, a locator) may take
// before the test fails: a net against a page that never gets there, far
// above what any step needs on a busy machine. No test measures time with it.
export const SAFETY_MS = 120_000;

// Where screenshots go: QM4_PAGE_SHOTS, else nowhere.
export const SHOTS_DIR = process.env.QM4_PAGE_SHOTS ?? '';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const REPO_MARKERS = ['qm4/recomp/qm4va2/config.py', 'third_party/jorv-recomp/runtime/CMakeLists.txt'];

// A home of its own for a program a test starts: HOME and the XDG folders
// under `dir`, so nothing it writes (Chromium's crash reports, dconf's
// cache) lands in the user's home.
export function homeEnv(dir) {
  return {
    HOME: dir,
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_STATE_HOME: path.join(dir, 'state'),
  };
}

// Starts one browser for the calling test file and closes it after the
// file's last test. Returns a function answering that browser.
export function sharedBrowser() {
  let browser = null;
  let home = null;
  before(async () => {
    home = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-chromium-'));
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      env: { ...process.env, ...homeEnv(home) },
      timeout: SAFETY_MS,
    });
  });
  after(async () => {
    await browser?.close();
    if (home) await fs.rm(home, { recursive: true, force: true });
  });
  return () => {
    assert.ok(browser, 'sharedBrowser() must be called at the top of the test file');
    return browser;
  };
}

// The build id of the generated dump; a test lists it in
// supported_builds.txt to make the dump a supported one.
export const BUILD_ID = 'AB'.repeat(20);
const MODULES = ['main', 'sdk', 'subsdk0', 'subsdk1', 'subsdk2', 'subsdk3', 'rtld'];

// A decrypted dump the launcher supports: every exefs module (main with its
// header and build id), and romfs.
export async function writeDump(dir) {
  const header = Buffer.alloc(0x100);
  header.write('NSO0', 0, 'latin1');
  Buffer.from(BUILD_ID, 'hex').copy(header, 0x40);
  await fs.mkdir(path.join(dir, 'exefs'), { recursive: true });
  await fs.mkdir(path.join(dir, 'romfs'), { recursive: true });
  for (const m of MODULES) await fs.writeFile(path.join(dir, 'exefs', m), m === 'main' ? header : 'module');
}

// A shell script at `file` with `body`, ready to run.
export async function writeScript(file, body) {
  await fs.mkdir(path.dirname(file), { recursive: true });
  await fs.writeFile(file, `#!/bin/sh\n${body}`);
  await fs.chmod(file, 0o755);
}

// The stand-in build engine (tests/support/fake_engine.cpp) and game, built
// for the bridge's system.
const FAKE_ENGINE = UNDER_WINE ? path.join(WINE_SUPPORT_DIR, 'fake_engine.exe') : path.join(SUPPORT_DIR, 'fake_engine');
export const FAKE_GAME = UNDER_WINE ? path.join(WINE_SUPPORT_DIR, 'fake_game.exe') : path.join(SUPPORT_DIR, 'fake_game');

// Makes the release package in `app` build with the fake engine: it is the
// package's interpreter (and ignores the engine script it is handed), and the
// generated dump's build is supported.
export async function installFakeEngine(app) {
  await fs.mkdir(path.join(app, 'tools', 'python'), { recursive: true });
  await fs.copyFile(FAKE_ENGINE, path.join(app, 'tools', 'python', 'python.exe'));
  await fs.mkdir(path.join(app, 'engine'), { recursive: true });
  await fs.writeFile(path.join(app, 'engine', 'qm4_quorle_setup.py'), "# run by the fake engine's rules\n");
  await fs.mkdir(path.join(app, 'qm4'), { recursive: true });
  await fs.writeFile(path.join(app, 'qm4', 'supported_builds.txt'), `${BUILD_ID} 1.0.0\n`);
}

// What a road from a dump to a running game needs, in folder `dir`: the
// generated dump, the engine's control record (`scenario`), its gate, the
// fake game's plan (empty) and the game folder's path. `env` points the
// engine and the game at them.
export async function writeRoadFiles(dir, scenario) {
  const files = {
    dump: path.join(dir, 'dump'),
    control: path.join(dir, 'control.json'),
    gate: path.join(dir, 'gate'),
    plan: path.join(dir, 'plan.json'),
    game: path.join(dir, 'game'),
  };
  await writeDump(files.dump);
  await fs.writeFile(files.control, JSON.stringify(scenario));
  await fs.writeFile(files.plan, JSON.stringify({}));
  return { files, env: { FAKE_CONTROL: files.control, FAKE_GATE: files.gate, FAKE_GAME_PLAN: files.plan } };
}

// A release package with the fake engine installed, building `scenario`
// (which waits at its gate) from the generated dump, with room to spare on
// the disk. The road's folder goes when test `t` ends, its gate opened first
// so the engine does not wait on. `config` (or a function of the road's
// files that gives it) and `env` add to the launcher.json record and the
// environment. Answers startLauncher's answer and the road's files.
export async function startEngineRoad(t, { browser, name, scenario, config = {}, env = {} }) {
  const work = await fs.mkdtemp(path.join(os.tmpdir(), `qm4-${name}-`));
  const { files, env: roadEnv } = await writeRoadFiles(work, scenario);
  t.after(async () => {
    await fs.writeFile(files.gate, '').catch(() => {});
    await fs.rm(work, { recursive: true, force: true });
  });
  const more = typeof config === 'function' ? config(files) : config;
  const launcher = await startLauncher(t, {
    browser,
    layout: 'release',
    config: { skip_update_check: true, game_dir: files.game, ...more },
    env: { ...roadEnv, QM4_BRIDGE_FREE_SPACE: String(100 * 2 ** 30), ...env },
  });
  await installFakeEngine(launcher.launcherDir);
  return { launcher, files };
}

async function writeFile(file, content) {
  await fs.mkdir(path.dirname(file), { recursive: true });
  await fs.writeFile(file, typeof content === 'string' ? content : JSON.stringify(content, null, 2));
}

// Spawns a program that was copied a moment ago. While another test of this
// process forks, the child briefly holds the copy's write handle, and exec
// answers ETXTBSY: try again shortly.
async function spawnCopied(command, args, options) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return spawn(command, args, options);
    } catch (e) {
      if (e.code !== 'ETXTBSY' || attempt === 20) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

// Starts a bridge and a fresh browser context for test `t`; both end (and
// the folder goes) when the test does. The bridge must then leave with 0.
// Options:
//   layout: "plain" (default: no repository, no release tools), "checkout"
//           (the bridge in build/ of a folder holding the repository
//           markers) or "release" (tools/python/python.exe beside it);
//   config: the launcher.json record written before the start;
//   locales: {file name: content} written to the locales folder;
//   files: {path relative to the launcher folder: content} written there;
//   env: extra environment (QM4_LAUNCHER_PAGE, QM4_PYTHON, the service
//        bases QM4_BRIDGE_RELEASE_BASE and the others);
//   viewport: the page size (the window's 980 x 660 by default);
//   wrap: a command and its arguments that start the bridge, given its
//         path as the last argument (for example a new mount namespace).
export async function startLauncher(
  t,
  { browser, layout = 'plain', config, locales, files, env = {}, viewport, wrap } = {},
) {
  assert.ok(browser, 'startLauncher needs the file\'s browser');
  const giveBack = await slotFor(t);
  try {
    return await launch(t, { browser, layout, config, locales, files, env, viewport, wrap }, giveBack);
  } catch (e) {
    await giveBack();
    throw e;
  }
}

// One launcher slot per test, however many launchers it starts (a test
// holding a slot never waits for a second one); it is given back when the
// test's last launcher has ended.
const testSlots = new WeakMap();
async function slotFor(t) {
  let entry = testSlots.get(t);
  if (!entry) {
    entry = { users: 0, slot: takeSlot() };
    testSlots.set(t, entry);
  }
  entry.users += 1;
  const release = await entry.slot;
  let given = false;
  return async () => {
    if (given) return;
    given = true;
    entry.users -= 1;
    if (entry.users === 0) {
      testSlots.delete(t);
      await release();
    }
  };
}

async function launch(t, { browser, layout, config, locales, files, env, viewport, wrap }, giveBack) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-page-'));
  let launcherDir = path.join(dir, 'bin');
  let repo = null;
  if (layout === 'checkout') {
    repo = path.join(dir, 'repo');
    for (const marker of REPO_MARKERS) await writeFile(path.join(repo, marker), '');
    launcherDir = path.join(repo, 'build');
  } else if (layout === 'release') {
    launcherDir = path.join(dir, 'app');
    // An interpreter that does nothing: the fake game without a plan, where
    // the bridge is a Windows program.
    const python = path.join(launcherDir, 'tools', 'python', 'python.exe');
    if (UNDER_WINE && existsSync(FAKE_GAME)) {
      await fs.mkdir(path.dirname(python), { recursive: true });
      await fs.copyFile(FAKE_GAME, python);
    } else {
      await writeFile(python, '#!/bin/sh\nexit 0\n');
      await fs.chmod(python, 0o755);
    }
  } else {
    assert.equal(layout, 'plain', `unknown layout ${layout}`);
  }
  await fs.mkdir(launcherDir, { recursive: true });
  const exe = path.join(launcherDir, 'qm4-launcher-bridge');
  await fs.copyFile(BRIDGE, exe);
  await fs.chmod(exe, 0o755);
  const configHome = path.join(dir, 'config');
  if (config) await writeFile(path.join(configHome, 'org.qm4va2.launcher', 'launcher.json'), config);
  for (const [name, content] of Object.entries(locales ?? {})) {
    await writeFile(path.join(launcherDir, 'locales', name), content);
  }
  for (const [name, content] of Object.entries(files ?? {})) await writeFile(path.join(launcherDir, name), content);

  // Nothing leaves this machine: a service a test does not provide is a
  // closed port on loopback.
  const closed = 'http://127.0.0.1:9';
  const [command, ...args] = wrap ? [...wrap, exe] : [exe];
  const child = await spawnCopied(command, args, {
    env: {
      ...process.env,
      ...homeEnv(dir),
      QM4_BRIDGE_RELEASE_BASE: closed,
      QM4_BRIDGE_VENDOR_BASE: closed,
      QM4_BRIDGE_FSR_BASE: closed,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = once(child, 'exit');
  const lines = createInterface({ input: child.stdout });
  const first = await Promise.race([
    once(lines, 'line').then(([line]) => line),
    exited.then(([code, signal]) => {
      throw new Error(`the bridge ended before its address (code ${code}, signal ${signal})`);
    }),
  ]);
  // Later output is not ours to judge, but the pipe must not fill up.
  lines.on('line', () => {});
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=(.+)$/.exec(first);
  assert.ok(match, `unexpected first line: ${first}`);
  const url = new URL(first);
  const token = match[2];

  const context = await browser.newContext({ viewport: viewport ?? { width: 980, height: 660 } });
  context.setDefaultTimeout(SAFETY_MS);
  context.setDefaultNavigationTimeout(SAFETY_MS);
  t.after(async () => {
    await context.close();
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const [code, signal] = await exited;
    await giveBack();
    if (process.env.QM4_PAGE_KEEP) t.diagnostic(`fixture kept in ${dir}`);
    else await fs.rm(dir, { recursive: true, force: true });
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, 'the bridge ends cleanly on SIGTERM');
  });
  const page = await context.newPage();
  // Every notice shown, kept after it has gone (see toastLog).
  await page.addInitScript(() => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n instanceof Element && n.classList.contains('toast')) window.__toasts.push([n.className, n.textContent]);
    }).observe(document, { childList: true, subtree: true });
  });

  const testRoute = async (route, { method = 'GET', body } = {}) => {
    const response = await fetch(`${url.origin}${route}?token=${encodeURIComponent(token)}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    assert.equal(response.status, 200, `${method} ${route}: ${text}`);
    return JSON.parse(text);
  };

  return {
    dir,
    launcherDir,
    repo,
    configHome,
    url: url.href,
    origin: url.origin,
    token,
    context,
    page,
    // The window operations the page asked for, in order.
    windowOps: () => testRoute('/test/window-ops'),
    // Every picker request so far: {picker, title, start}.
    pickRequests: () => testRoute('/test/picks'),
    // Queues answers (paths, or null for a cancelled dialog) for a picker.
    queuePicks: (picker, answers) => testRoute(`/test/picks/${picker}`, { method: 'POST', body: answers }),
    // Sends an event as the backend would.
    emit: (event, payload) => testRoute('/test/emit', { method: 'POST', body: { event, payload } }),
    // A barrier for events: one more event, sent and seen by the page. The
    // events reach the page in the order they were sent, so every event
    // sent before has then been handled.
    eventBarrier: async () => {
      await page.evaluate(async () => {
        const bridge = await import('/assets/bridge.js');
        window.__eventBarrier = new Promise((resolve) => {
          const stop = bridge.listen('test-barrier', () => {
            stop();
            resolve();
          });
        });
      });
      await testRoute('/test/emit', { method: 'POST', body: { event: 'test-barrier', payload: null } });
      await page.evaluate(() => window.__eventBarrier);
    },
  };
}

// A loopback HTTP server for test `t`, closed when the test ends. Each
// request is logged as {method, path, query}. `route(path, answer)` sets
// the answer for a path: {status, body, type, hold, trickle}, or a function
// of the request answering one. `hold` is a promise the answer waits for;
// `trickle` {chunk, ms} sends the body in pieces of `chunk` bytes every `ms`.
export async function startServer(t) {
  const routes = new Map();
  const log = [];
  const sockets = new Set();
  const server = http.createServer(async (req, res) => {
    const where = new URL(req.url, 'http://127.0.0.1');
    log.push({ method: req.method, path: where.pathname, query: where.search });
    let answer = routes.get(where.pathname);
    if (typeof answer === 'function') answer = await answer(req);
    if (!answer) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      return res.end('not found');
    }
    if (answer.hold) await answer.hold;
    const body = Buffer.from(
      typeof answer.body === 'string' || Buffer.isBuffer(answer.body) ? answer.body : JSON.stringify(answer.body ?? null),
    );
    res.writeHead(answer.status ?? 200, {
      'Content-Type': answer.type ?? 'application/json',
      'Content-Length': body.length,
    });
    if (!answer.trickle) return res.end(body);
    for (let at = 0; at < body.length && !res.destroyed; at += answer.trickle.chunk) {
      res.write(body.subarray(at, at + answer.trickle.chunk));
      await new Promise((r) => setTimeout(r, answer.trickle.ms));
    }
    res.end();
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  t.after(async () => {
    for (const s of sockets) s.destroy();
    await new Promise((resolve) => server.close(resolve));
  });
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    log,
    route: (p, answer) => routes.set(p, answer),
  };
}

// Collects anything the page reports as going wrong: console errors and
// warnings (content security policy refusals among them), uncaught errors,
// failed loads. Chromium logs every answer of 400 and above; `refused` names
// the paths whose refusal the test itself asks for. The browser's own
// /favicon.ico request is no page fault (the launcher window makes none).
// A refused call's own answer (the backend's error text) is added to its
// entry, so that a failure says why the call was refused.
export function watchPageProblems(page, { refused = [] } = {}) {
  const expected = new Set(['/favicon.ico', ...refused]);
  const problems = [];
  const answers = new Map();
  const withAnswer = (entry, where) => (answers.has(where) ? `${entry}: ${answers.get(where)}` : entry);
  page.on('console', (m) => {
    if (m.type() !== 'error' && m.type() !== 'warning') return;
    const where = m.location().url;
    if (m.text().startsWith('Failed to load resource') && where && expected.has(new URL(where).pathname)) return;
    problems.push(withAnswer(`console ${m.type()}: ${m.text()} (${where})`, where));
  });
  page.on('response', async (r) => {
    if (r.status() < 400 || !new URL(r.url()).pathname.startsWith('/ipc/')) return;
    const text = await r.text().catch(() => null);
    if (text === null) return;
    answers.set(r.url(), text);
    const at = problems.findIndex((p) => p.endsWith(`(${r.url()})`));
    if (at >= 0) problems[at] = withAnswer(problems[at], r.url());
  });
  page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
  page.on('requestfailed', (r) => {
    // The event stream is cut when the page goes away; that is no fault.
    if (!r.url().includes('/events?')) problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
  });
  return problems;
}

// What the settings panel asks for and the backend refuses in a checkout
// without a repository (the panel then shows an empty form).
export const SETTINGS_PANEL_REFUSALS = ['/ipc/read_settings', '/ipc/upscaler_files'];

// Holds the answers of `command` until the returned function is called.
export async function hold(page, command) {
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route(`**/ipc/${command}`, async (route) => {
    await held;
    await route.continue();
  });
  return release;
}

// Makes the page's shared state readable as window.__state, for predicates
// that must look at it synchronously.
export async function exposeState(page) {
  await page.evaluate(async () => {
    window.__state = (await import('/assets/app/state.js')).state;
  });
}

// Runs `act` and answers whether the element with id `id` flashed meanwhile.
// A flash lasts 1.6 s, so it is watched from before the act: a slow machine
// cannot miss it between two looks.
export async function flashed(page, id, act) {
  await page.evaluate((id) => {
    window.__flashed = new Promise((resolve) => {
      new MutationObserver((_, observer) => {
        if (document.getElementById(id)?.classList.contains('focus-flash')) {
          observer.disconnect();
          resolve(true);
        }
      }).observe(document.getElementById('view'), { subtree: true, childList: true, attributeFilter: ['class'] });
    });
  }, id);
  await act();
  return page.evaluate(() => window.__flashed);
}

// Waits until `check` (which may be async) holds: a route handler, a
// server or the test bridge has seen a request. SAFETY_MS is only a net.
export async function until(check) {
  const end = Date.now() + SAFETY_MS;
  while (!(await check()) && Date.now() < end) await new Promise((r) => setTimeout(r, 25));
  assert.ok(await check());
}

// A barrier: one harmless command through the page's own bridge, answered.
// Whatever the page had sent before it has then reached the log of
// ipcCalls (the browser reports requests in the order they are sent), so
// a test can assert that a call was not made.
// `calls` (from ipcCalls), when given, must show the barrier itself.
export async function barrier(page, calls) {
  const before = calls?.filter((c) => c === BARRIER_COMMAND).length;
  await page.evaluate(async (cmd) => (await import('/assets/bridge.js')).invoke(cmd), BARRIER_COMMAND);
  if (calls) await until(() => calls.filter((c) => c === BARRIER_COMMAND).length > before);
}
const BARRIER_COMMAND = 'game_status';

// Waits until the page has settled for a look: its fonts loaded, every
// animation or transition of a known length finished, and two frames drawn.
export async function steady(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

// Every notice the page has shown so far, as [classes, text], in order.
export function toastLog(page) {
  return page.evaluate(() => window.__toasts);
}

// Waits until the page has shown `count` notices and answers them.
export async function toastsShown(page, count) {
  await page.waitForFunction((n) => window.__toasts.length >= n, count);
  return toastLog(page);
}

// The automated WCAG 2.1 A and AA audit (axe-core, pinned in this folder's
// package): read once per test process, put into a page only when it has
// none yet (once per loaded document).
const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
let axeSource = null;

// An element that fails a rule, and why (a contrast names its colours).
const where = (node) => {
  const [why] = [...node.any, ...node.all, ...node.none].map((check) => check.message);
  return why ? `${node.target.join(' ')} [${why}]` : node.target.join(' ');
};

// The violations of impact critical or serious on the page as it is, as
// "rule: target [why], target [why] (impact)" lines.
export async function axeViolations(page) {
  axeSource ??= fs.readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  // The harness speaks to the page outside its content security policy.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(await axeSource);
  // A notice or a bar that is still fading in would be measured half drawn.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
  const found = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }),
    AXE_TAGS,
  );
  return found.violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id}: ${v.nodes.map(where).join(', ')} (${v.impact})`);
}

// Audits the page (every state worth a screenshot is worth an audit, kept
// or not), then keeps a screenshot of it as NAME.png under SHOTS_DIR (when
// set).
export async function keepShot(t, page, name) {
  assert.deepEqual(await axeViolations(page), [], `accessibility of ${name}`);
  if (!SHOTS_DIR) return;
  const shot = path.join(SHOTS_DIR, `${name}.png`);
  await fs.mkdir(SHOTS_DIR, { recursive: true });
  await page.screenshot({ path: shot });
  t.diagnostic(`screenshot: ${shot}`);
}

// Elements whose text is cut off sideways (a panel never scrolls sideways).
// A text field is not: a value longer than the field scrolls inside it, as
// a long folder path does; nor is text kept for screen readers only.
export function clipped(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#app *, #toast *, .dialog-backdrop *')]
      .filter((el) => el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible')
      .filter((el) => !el.classList.contains('path') && el.tagName !== 'INPUT' && !el.closest('.sr-only'))
      .map((el) => el.id || el.className || el.tagName),
  );
}

// The page's own text for table key `key` in its current language.
export function pageText(page, key, params) {
  return page.evaluate(async ([k, p]) => (await import('/assets/i18n/i18n.js')).t(k, p), [key, params]);
}

// The page's own `formatSize` and `formatTime` of a value.
export function pageFormat(page, kind, value) {
  return page.evaluate(
    async ([k, v]) => (await import('/assets/ui/format.js'))[k === 'size' ? 'formatSize' : 'formatTime'](v),
    [kind, value],
  );
}

// The commands the page calls, in order, as the list fills.
export function ipcCalls(page) {
  const calls = [];
  page.on('request', (r) => {
    const m = /\/ipc\/(\w+)$/.exec(new URL(r.url()).pathname);
    if (m) calls.push(m[1]);
  });
  return calls;
}

// Checks that no text is cut off, then keeps a screenshot as NAME-LANG.png.
export async function checkedShot(t, page, name, lang) {
  await steady(page);
  assert.deepEqual(await clipped(page), [], `${name} in ${lang}`);
  await keepShot(t, page, `${name}-${lang}`);
}
