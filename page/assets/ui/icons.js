// Icons: screens write `icon(name)` placeholders into their markup; after
// each render `materializeIcons` swaps them for inline SVG. An unknown name
// renders nothing.

import { esc } from './escape.js';
import { ICON_SHAPES } from './icon-shapes.js';

// A placeholder for icon `name`; `classes` such as "spin" go onto the picture.
export function icon(name, classes = '') {
  return `<i class="icon-slot" data-icon="${esc(name)}" data-icon-class="${esc(classes)}" aria-hidden="true"></i>`;
}

// The inline SVG of icon `name`, or the empty text for an unknown name.
export function iconSvg(name, classes = '') {
  const shape = Object.prototype.hasOwnProperty.call(ICON_SHAPES, name) ? ICON_SHAPES[name] : null;
  if (shape === null) return '';
  const cls = ['icon', `icon-${name}`, ...String(classes).split(/\s+/).filter(Boolean)].map(esc).join(' ');
  return (
    `<svg class="${cls}" xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 24 24" fill="none" ` +
    `stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" ` +
    `focusable="false">${shape}</svg>`
  );
}

export function materializeIcons(root = document) {
  for (const slot of root.querySelectorAll('i[data-icon]')) {
    slot.outerHTML = iconSvg(slot.dataset.icon, slot.dataset.iconClass ?? '');
  }
}
