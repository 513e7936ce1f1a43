// A copy of the test bridge in a temp folder of its own (it takes its layout
// from where its executable sits) with its settings there too, and a fresh
// headless Chromium pointed at it.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const BRIDGE = process.env.QM4_BRIDGE;
if (!BRIDGE) throw new Error('QM4_BRIDGE must name the built qm4-launcher-bridge');

export const CHROMIUM = process.env.QM4_CHROMIUM ?? '/usr/bin/chromium';

// The built helper programs sit next to the bridge.
export const SUPPORT_DIR = path.join(path.dirname(BRIDGE), 'support');

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Starts the bridge and a browser for test `t`; both end (and the folder
// goes) when the test does. The bridge must then leave with code 0.
export async function startLauncher(t) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-page-'));
  const bin = path.join(dir, 'bin');
  await fs.mkdir(bin);
  const exe = path.join(bin, 'qm4-launcher-bridge');
  await fs.copyFile(BRIDGE, exe);
  await fs.chmod(exe, 0o755);

  const child = spawn(exe, [], {
    env: { ...process.env, XDG_CONFIG_HOME: path.join(dir, 'config') },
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

  const context = await chromium.launchPersistentContext(path.join(dir, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });

  t.after(async () => {
    await context.close();
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const [code, signal] = await exited;
    if (process.env.QM4_PAGE_KEEP) t.diagnostic(`fixture kept in ${dir}`);
    else await fs.rm(dir, { recursive: true, force: true });
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, 'the bridge ends cleanly on SIGTERM');
  });

  const page = context.pages()[0] ?? (await context.newPage());
  return { dir, url: url.href, origin: url.origin, token, page };
}

// Collects anything the page reports as going wrong: console errors and
// warnings (content security policy refusals among them), uncaught errors,
// failed loads. Chromium logs every answer of 400 and above; `refused` names
// the paths whose refusal the test itself asks for. The browser's own
// /favicon.ico request is no page fault (the launcher window makes none).
export function watchPageProblems(page, { refused = [] } = {}) {
  const expected = new Set(['/favicon.ico', ...refused]);
  const problems = [];
  page.on('console', (m) => {
    if (m.type() !== 'error' && m.type() !== 'warning') return;
    const where = m.location().url;
    if (m.text().startsWith('Failed to load resource') && where && expected.has(new URL(where).pathname)) return;
    problems.push(`console ${m.type()}: ${m.text()} (${where})`);
  });
  page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
  page.on('requestfailed', (r) => {
    // The event stream is cut when the page goes away; that is no fault.
    if (!r.url().includes('/events?')) problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
  });
  return problems;
}
