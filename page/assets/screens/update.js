// The update view: only the update card, below the Back row.

import { openUpdates } from './about/updates.js';

export async function render(container) {
  await openUpdates(container, () => {
    container.innerHTML = '<section class="panel" data-panel="update"><section class="card" id="updatecard"></section></section>';
  });
}
