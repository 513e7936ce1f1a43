// The real page in headless Chromium against the real test bridge: it loads
// under the bridge's content security policy, and bridge.js reaches commands,
// events and window operations over HTTP.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { CONCURRENCY, SUPPORT_DIR, sharedBrowser, startLauncher, watchPageProblems } from './fixture.js';

const run = promisify(execFile);
const ROOT = fileURLToPath(new URL('../..', import.meta.url));

async function packageVersion() {
  const cmake = await fs.readFile(path.join(ROOT, 'CMakeLists.txt'), 'utf8');
  return /project\(\S+ VERSION (\S+)/.exec(cmake)[1];
}

const browser = sharedBrowser();

// Each test has its own bridge and browser context, so they run side by side.
describe('the page against the test bridge', { concurrency: CONCURRENCY }, () => {
  test('the page loads under the bridge policy with every module and icon', async (t) => {
    // A release package, so home shows the Build screen with its report link.
    const { page, url } = await startLauncher(t, {
      browser: browser(),
      layout: 'release',
      config: { skip_update_check: true },
    });
    const problems = watchPageProblems(page);
    const response = await page.goto(url);
    assert.equal(response.status(), 200);
    // The page folder's package.json is for Node, not part of the page.
    assert.equal((await fetch(new URL('/package.json', url))).status, 404);
    assert.match(response.headers()['content-security-policy'] ?? '', /connect-src/);
    // Icons turn into pictures once the screen has rendered.
    await page.locator('#home-report svg.icon-circle-alert').waitFor();
    assert.equal(await page.locator('#titlebar svg.icon').count(), 5);
    assert.equal(await page.locator('i[data-icon]').count(), 0);
    assert.deepEqual(problems, []);
  });

  test('invoke resolves with the JSON answer and rejects with the error text', async (t) => {
    const { page, url } = await startLauncher(t, { browser: browser(), config: { skip_update_check: true } });
    const problems = watchPageProblems(page, { refused: ['/ipc/nope', '/ipc/read_locale'] });
    await page.goto(url);
    const answers = await page.evaluate(async () => {
      const bridge = await import('/assets/bridge.js');
      const settle = (p) =>
        p.then(
          (value) => ({ value }),
          (error) => ({ error, type: typeof error }),
        );
      return {
        status: await settle(bridge.invoke('game_status')),
        unknown: await settle(bridge.invoke('nope', { x: 1 })),
        badArgs: await settle(bridge.invoke('read_locale', { code: 7 })),
        version: await settle(bridge.version()),
      };
    });
    assert.equal(answers.status.value.state, 'idle');
    assert.deepEqual(answers.unknown, { error: 'Command nope not found', type: 'string' });
    assert.equal(answers.badArgs.type, 'string');
    assert.match(answers.badArgs.error, /^invalid args `code` for command `read_locale`: /);
    assert.deepEqual(answers.version, { value: await packageVersion() });
    assert.deepEqual(problems, []);
  });

  test('an event sent by the backend reaches the listen handler', async (t) => {
    const { page, url, dir } = await startLauncher(t, { browser: browser(), config: { skip_update_check: true } });
    const problems = watchPageProblems(page);
    // A repository checkout for the settings to name, and a small package whose
    // import sends "nup-progress".
    const repo = path.join(dir, 'repo');
    for (const marker of ['qm4/recomp/qm4va2/config.py', 'third_party/jorv-recomp/runtime/CMakeLists.txt']) {
      await fs.mkdir(path.dirname(path.join(repo, marker)), { recursive: true });
      await fs.writeFile(path.join(repo, marker), '');
    }
    const nup = path.join(dir, 'sample.nup');
    await run(path.join(SUPPORT_DIR, 'nupgen'), ['sample', nup]);
    await page.goto(url);

    const answer = await page.evaluate(
      async ({ repo, unpack, nup }) => {
        const bridge = await import('/assets/bridge.js');
        window.received = [];
        window.afterUnlisten = [];
        const stop = bridge.listen('nup-progress', (e) => window.received.push(e));
        // Another handler of the same event, gone before anything is sent.
        const gone = (e) => window.afterUnlisten.push(e);
        bridge.listen('nup-progress', gone);
        bridge.unlisten('nup-progress', gone);
        window.stopListening = stop;
        await bridge.invoke('save_config', { config: { repo_dir: repo, unpack_dir: unpack } });
        return bridge.invoke('import_nup', { path: nup });
      },
      { repo, unpack: path.join(dir, 'space'), nup },
    );
    assert.equal(answer, path.join(dir, 'space', 'qm4-nup'));

    // The last progress names no file and has everything done.
    await page.waitForFunction(() => window.received.some((e) => e.payload.file === '' && e.payload.done === e.payload.total));
    const { received, afterUnlisten } = await page.evaluate(() => ({
      received: window.received,
      afterUnlisten: window.afterUnlisten,
    }));
    assert.ok(received.every((e) => e.event === 'nup-progress'));
    assert.ok(received.at(-1).payload.total > 0);
    assert.deepEqual(afterUnlisten, []);
    assert.deepEqual(problems, []);
  });

  test('window operations reach the bridge in order', async (t) => {
    const { page, url, windowOps } = await startLauncher(t, { browser: browser(), config: { skip_update_check: true } });
    const problems = watchPageProblems(page);
    await page.goto(url);
    const answers = await page.evaluate(async () => {
      const bridge = await import('/assets/bridge.js');
      return [await bridge.minimize(), await bridge.toggleMaximize(), await bridge.startDragging()];
    });
    assert.deepEqual(answers, [null, null, null]);

    assert.deepEqual(await windowOps(), ['minimize', 'toggle_maximize', 'start_dragging']);
    assert.deepEqual(problems, []);
  });

  test('pickers answer from their own queues and every request is recorded', async (t) => {
    const { page, url, dir, queuePicks, pickRequests, emit } = await startLauncher(t, {
      browser: browser(),
      config: { skip_update_check: true },
    });
    const problems = watchPageProblems(page);
    await page.goto(url);
    await queuePicks('pick_folder', [path.join(dir, 'first'), null]);
    await queuePicks('pick_nup', [path.join(dir, 'game.nup')]);
    const answers = await page.evaluate(async (start) => {
      const bridge = await import('/assets/bridge.js');
      window.seen = [];
      bridge.listen('custom-event', (e) => window.seen.push(e.payload));
      return [
        await bridge.invoke('pick_folder', { title: 'One', start }),
        await bridge.invoke('pick_nup', {}),
        await bridge.invoke('pick_folder', { title: 'Two' }),
        await bridge.invoke('pick_folder', { title: 'Three' }),
      ];
    }, dir);
    assert.deepEqual(answers, [path.join(dir, 'first'), path.join(dir, 'game.nup'), null, null]);
    const requests = await pickRequests();
    assert.deepEqual(
      requests.map((r) => [r.picker, r.title, r.start]),
      [
        ['pick_folder', 'One', dir],
        ['pick_nup', 'Choose your .nup package', null],
        ['pick_folder', 'Two', null],
        ['pick_folder', 'Three', null],
      ],
    );

    await emit('custom-event', { n: 1, text: '<b>' });
    await page.waitForFunction(() => window.seen.length === 1);
    assert.deepEqual(await page.evaluate(() => window.seen), [{ n: 1, text: '<b>' }]);
    assert.deepEqual(problems, []);
  });
});
