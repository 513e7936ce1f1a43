// Markup that is safe by construction. `html` is a tagged template: every
// value put into it is escaped, once, unless it is itself markup made by
// `html`, `raw` or `icon` (those go in as they are), so a screen never
// escapes by hand and never escapes twice. An array puts in each of its
// items in turn; null, undefined and false put in nothing, so
// `${cond && html`...`}` reads as "only when" (an attribute that must read
// "false" is given `String(value)`).

import { esc } from './escape.js';

// A piece of markup. Only this module makes one from a text.
class Markup {
  constructor(text) {
    this.text = text;
  }

  toString() {
    return this.text;
  }
}

function part(value) {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(part).join('');
  if (value === null || value === undefined || value === false) return '';
  return esc(value);
}

export function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i += 1) out += part(values[i]) + strings[i + 1];
  return new Markup(out);
}

// Markup the page trusts as it stands: its own constant markup, or markup
// made from escaped text (the release notes). Never a value from outside.
export function raw(text) {
  return new Markup(String(text ?? ''));
}

// Puts `markup` into `el` in place of what it held.
export function setHtml(el, markup) {
  el.innerHTML = part(markup);
}
