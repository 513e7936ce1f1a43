// The launcher slots that bound how many page tests run at once across the
// test files: a slot is held by one taker at a time, a taker waits while
// all are held, a dead holder's slot is taken back, and the folder goes
// with the last slot.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { takeSlot } from '../slots.js';

async function slotsDir(t) {
  const parent = await fs.mkdtemp(path.join(os.tmpdir(), 'qm4-slots-test-'));
  t.after(() => fs.rm(parent, { recursive: true, force: true }));
  return path.join(parent, 'slots');
}

test('a taker waits while every slot is held and gets the one given back; the folder goes last', async (t) => {
  const dir = await slotsDir(t);
  let looks = 0;
  const options = {
    dir,
    limit: () => {
      looks += 1;
      return 2;
    },
    pollMs: 5,
  };
  const first = await takeSlot(options);
  const second = await takeSlot(options);
  let third = null;
  const waiting = takeSlot(options).then((release) => (third = release));
  // The waiter has looked at the folder several times and found no room.
  while (looks < 10) await new Promise((r) => setTimeout(r, 5));
  assert.equal(third, null);
  assert.deepEqual((await fs.readdir(dir)).sort(), ['slot-0', 'slot-1']);
  await first();
  await waiting;
  assert.deepEqual((await fs.readdir(dir)).sort(), ['slot-0', 'slot-1']);
  assert.equal(await fs.readlink(path.join(dir, 'slot-0')), String(process.pid));
  await second();
  await third();
  await assert.rejects(fs.access(dir), { code: 'ENOENT' });
});

test('the slot of a holder that has gone is taken back', async (t) => {
  const dir = await slotsDir(t);
  const gone = spawnSync('true').pid;
  await fs.mkdir(dir);
  await fs.symlink(String(gone), path.join(dir, 'slot-0'));
  const release = await takeSlot({ dir, limit: () => 1, pollMs: 5 });
  assert.equal(await fs.readlink(path.join(dir, 'slot-0')), String(process.pid));
  await release();
});
