// The release check shared by the title bar and the about and update
// screens: one check at a time, its last result or error, and listeners
// told whenever a check starts or ends.

import { invoke } from '../bridge.js';
import { errorText } from '../ui/format.js';

export const updateCheck = {
  result: null, // the last check_update answer
  checking: false,
  error: '', // the last check's error text
  status: { state: 'idle' }, // the last update_status seen by the update screen
};

const listeners = new Set();
let inFlight = null;

// Adds a listener; returns the function that removes it.
export function onUpdateCheck(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function tell() {
  for (const fn of [...listeners]) {
    try {
      fn(updateCheck);
    } catch (e) {
      console.error('update check listener failed', e);
    }
  }
}

// An update can be installed: a release package with a newer release.
export function updateAvailable() {
  const r = updateCheck.result;
  return Boolean(r && r.package === true && r.newer === true && r.latest);
}

// The version of the available release (the check's `latest` record).
export function availableVersion() {
  const latest = updateCheck.result?.latest;
  return typeof latest === 'string' ? latest : (latest?.version ?? '');
}

// Runs the check, or answers the one already running. Never rejects: a
// failure is kept in `updateCheck.error`.
export function checkForUpdate() {
  if (inFlight) return inFlight;
  updateCheck.checking = true;
  updateCheck.error = '';
  tell();
  inFlight = (async () => {
    try {
      updateCheck.result = await invoke('check_update');
    } catch (e) {
      updateCheck.error = errorText(e) || 'The update check failed.';
    } finally {
      updateCheck.checking = false;
      inFlight = null;
      tell();
    }
    return updateCheck;
  })();
  return inFlight;
}
