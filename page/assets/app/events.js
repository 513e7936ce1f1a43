// The page's three lasting event subscriptions. Each payload goes to the
// receiver of the view shown when it arrives, or is dropped.

import { listen } from '../bridge.js';
import { state } from './state.js';

const ROUTES = [
  ['game-status', 'onStatus'],
  ['setup-status', 'onSetup'],
  ['setup-log', 'onLog'],
];

export async function subscribeEvents() {
  for (const [event, receiver] of ROUTES) {
    await listen(event, ({ payload }) => {
      const fn = state[receiver];
      if (!fn) return;
      try {
        fn(payload);
      } catch (e) {
        console.error(`${event} receiver failed`, e);
      }
    });
  }
}
