// Icons: `icon(name)` is the inline SVG picture itself, ready to go into
// `html` markup. An unknown name draws nothing.
//
// Each picture only points at its shape, which the document holds once (a
// hidden set of symbols added when this module loads): a long list of cards
// then carries a few bytes per picture instead of every path again.

import { html, raw } from './html.js';
import { ICON_SHAPES } from './icon-shapes.js';

const known = (name) => Object.prototype.hasOwnProperty.call(ICON_SHAPES, name);
const symbolId = (name) => `icon-shape-${name}`;
const drawn = new Map();

function addShapes() {
  if (typeof document === 'undefined' || document.getElementById('icon-shapes')) return;
  const symbols = Object.entries(ICON_SHAPES).map(
    ([name, shape]) => html`<symbol id="${symbolId(name)}" viewBox="0 0 24 24">${raw(shape)}</symbol>`,
  );
  document.body.insertAdjacentHTML(
    'afterbegin',
    String(html`<svg id="icon-shapes" xmlns="http://www.w3.org/2000/svg" aria-hidden="true" focusable="false" style="display: none">${symbols}</svg>`),
  );
}
addShapes();

// The picture of icon `name`; `classes` such as "spin" go onto it.
export function icon(name, classes = '') {
  if (!known(name)) return raw('');
  const key = `${name} ${classes}`;
  let picture = drawn.get(key);
  if (!picture) {
    const cls = ['icon', `icon-${name}`, ...String(classes).split(/\s+/).filter(Boolean)].join(' ');
    // The stroke is the style sheet's (".icon").
    picture = html`<svg class="${cls}" width="18" height="18" viewBox="0 0 24 24" aria-hidden="true"><use href="#${symbolId(
      name,
    )}"/></svg>`;
    drawn.set(key, picture);
  }
  return picture;
}
