// The page's three lasting event subscriptions. Each payload goes to the
// receiver of the view shown when it arrives, or is dropped. Log lines that
// arrive while that view is still being drawn are held for it (a build's
// first lines come while the build step asks for its status).

import { listen } from '../bridge.js';
import { state } from './state.js';

const ROUTES = [
  ['game-status', 'onStatus'],
  ['setup-status', 'onSetup'],
  ['setup-log', 'onLog'],
];

// As many lines as the build log keeps.
const HELD_LIMIT = 2000;

function holdLog(lines) {
  if (!Array.isArray(lines)) return;
  state.heldLog.push(...lines);
  if (state.heldLog.length > HELD_LIMIT) state.heldLog = state.heldLog.slice(-HELD_LIMIT);
}

export function subscribeEvents() {
  for (const [event, receiver] of ROUTES) {
    listen(event, ({ payload }) => {
      const fn = state[receiver];
      if (!fn) {
        if (receiver === 'onLog' && state.heldLog) holdLog(payload);
        return;
      }
      try {
        fn(payload);
      } catch (e) {
        console.error(`${event} receiver failed`, e);
      }
    });
  }
}
