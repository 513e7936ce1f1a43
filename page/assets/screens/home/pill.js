// The setup wizard's step pill in the middle of the title bar: earlier
// steps done (a check mark in place of their number), the current one
// active, later ones numbered.

import { t } from '../../i18n/i18n.js';
import { html, setHtml } from '../../ui/html.js';
import { icon } from '../../ui/icons.js';

export const STEPS = [
  ['files', 'wiz.step.files'],
  ['options', 'wiz.step.options'],
  ['build', 'wiz.step.build'],
];

// Shows the pill for `step`, or empties the middle when no step is set.
export function showStepPill(step) {
  const center = document.getElementById('tb-center');
  if (!center) return;
  if (!step) {
    center.replaceChildren();
    return;
  }
  // Any value but the first two is the build step, as the view shows it.
  let current = STEPS.findIndex(([id]) => id === step);
  if (current < 0) current = STEPS.length - 1;
  const items = STEPS.map(([id, key], i) => {
    const kind = i < current ? 'done' : i === current ? 'active' : 'todo';
    const mark = kind === 'done' ? icon('check') : html`<span class="num">${i + 1}</span>`;
    return html`${i > 0 && html`<li class="step-sep" aria-hidden="true"></li>`}<li class="step ${kind}" data-step="${id}"${
      kind === 'active' && html` aria-current="step"`
    }>
      <span class="step-mark">${mark}</span><span class="step-label">${t(key)}</span></li>`;
  });
  setHtml(center, html`<ol class="step-pill" data-drag-region>${items}</ol>`);
}
