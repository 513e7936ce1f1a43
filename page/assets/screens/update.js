// The update view: only the update card, below the Back row.

import { t } from '../i18n/i18n.js';
import { html, setHtml } from '../ui/html.js';
import { openUpdates } from './about/updates.js';

export async function render(container) {
  await openUpdates(container, () => {
    // The card says what the view is about; the heading is for the outline.
    setHtml(
      container,
      html`<section class="panel" data-panel="update"><h1 class="sr-only">${t(
        'about.updates',
      )}</h1><section class="card" id="updatecard"></section></section>`,
    );
  });
}
