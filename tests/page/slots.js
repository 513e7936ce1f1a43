// Launcher slots: a bound on how many page tests run their bridge and
// browser page at the same time, across every test file (node --test runs
// files as separate processes side by side). A slot is a symbolic link
// `slot-N` in one folder under TMPDIR whose target is the holder's process
// id; making the link is atomic, so two processes never hold the same slot.
// A slot whose holder has gone (a killed test process) is taken back. The
// folder goes with the last slot, so a run leaves nothing behind.

import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

export const SLOTS_DIR = path.join(os.tmpdir(), 'qm4-page-slots');

// How many slots there are: QM4_PAGE_JOBS when set, else the processors
// that other work leaves free (the held slots count as free: their load is
// ours), at most one per processor. However busy the machine, half of its
// processors (at least two) are used: the tests only wait for what they
// prove, so a slow run is a long one, not a failing one.
export function slotLimit(held) {
  const fixed = Number(process.env.QM4_PAGE_JOBS);
  if (Number.isInteger(fixed) && fixed > 0) return fixed;
  const cpus = os.availableParallelism();
  const free = Math.floor(cpus - os.loadavg()[0]) + held;
  return Math.max(2, Math.floor(cpus / 2), Math.min(cpus, free));
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

async function holders(dir) {
  const names = await fs.readdir(dir).catch(() => []);
  return names.filter((n) => n.startsWith('slot-'));
}

// Takes back the slots of holders that have gone.
async function reclaim(dir, names) {
  for (const name of names) {
    const pid = Number(await fs.readlink(path.join(dir, name)).catch(() => ''));
    if (pid > 0 && !alive(pid)) await fs.unlink(path.join(dir, name)).catch(() => {});
  }
}

// Waits for a free slot and answers the function that gives it back.
// `limit(held)` answers how many slots there are while `held` are taken.
export async function takeSlot({ dir = SLOTS_DIR, limit = slotLimit, pollMs = 100 } = {}) {
  for (;;) {
    await fs.mkdir(dir, { recursive: true });
    const held = await holders(dir);
    await reclaim(dir, held);
    const count = limit(held.length);
    for (let i = 0; i < count; i += 1) {
      const slot = path.join(dir, `slot-${i}`);
      try {
        await fs.symlink(String(process.pid), slot);
      } catch (e) {
        // Taken, or the folder went with another run's last slot.
        if (e.code === 'EEXIST' || e.code === 'ENOENT') continue;
        throw e;
      }
      return async () => {
        await fs.unlink(slot).catch(() => {});
        // The last one out removes the folder; a taker that finds it gone
        // makes it again.
        await fs.rmdir(dir).catch(() => {});
      };
    }
    await new Promise((r) => setTimeout(r, pollMs));
  }
}
