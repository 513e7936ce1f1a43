// Icons: `icon(name)` is the inline SVG picture itself, ready to go into
// `html` markup. An unknown name draws nothing.

import { html, raw } from './html.js';
import { ICON_SHAPES } from './icon-shapes.js';

// The picture of icon `name`; `classes` such as "spin" go onto it.
export function icon(name, classes = '') {
  const shape = Object.prototype.hasOwnProperty.call(ICON_SHAPES, name) ? ICON_SHAPES[name] : null;
  if (shape === null) return raw('');
  const cls = ['icon', `icon-${name}`, ...String(classes).split(/\s+/).filter(Boolean)].join(' ');
  return html`<svg class="${cls}" xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${raw(shape)}</svg>`;
}
