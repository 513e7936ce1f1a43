// The about panel. For now: the issue report card, which the home screen's
// "Report an issue" opens and flashes.

import { t } from '../i18n/i18n.js';
import { esc } from '../ui/escape.js';
import { icon } from '../ui/icons.js';

export function render(container) {
  container.innerHTML = `
    <section class="panel" data-panel="about">
      <section class="card" id="reportcard">
        <h2 class="card-title">${icon('scroll-text')}<span>${esc(t('about.reportTitle'))}</span></h2>
        <p class="dim">${esc(t('about.reportHint'))}</p>
      </section>
    </section>`;
}
