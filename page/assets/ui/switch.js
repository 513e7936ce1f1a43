// The on/off switch every screen uses: a real check box with the switch
// role, drawn as a track and thumb (index.css, "switch"). Being a check box,
// it turns with Space, fires `change`, reads `checked` and follows
// `disabled` like any other; `wireSwitchKeys` adds Enter.

import { t } from '../i18n/i18n.js';
import { html } from './html.js';

// The markup of one switch. `text` is shown beside it and names it; without
// `text` it shows "On" or "Off", which screen readers skip (they announce
// the state themselves), and it is named by `label` or by a `<label for>`
// pointing at `id`. `data` becomes data- attributes, for example
// `{ cheat: title }` gives `data-cheat="title"`.
export function switchHtml({ checked, id = '', label = '', text = '', disabled = false, data = {} }) {
  const attrs = [
    id && html` id="${id}"`,
    Object.entries(data).map(([key, value]) => html` data-${key}="${value}"`),
    label && html` aria-label="${label}"`,
    checked && html` checked`,
    disabled && html` disabled`,
  ];
  const shown = text
    ? html`<span class="switch-text">${text}</span>`
    : html`<span class="switch-text switch-state" aria-hidden="true">${t(checked ? 'common.on' : 'common.off')}</span>`;
  return html`<label class="switch"><input type="checkbox" role="switch" class="switch-box"${attrs}>${shown}</label>`;
}

// Enter turns a focused switch as Space does, as it did when the settings
// form drew its switch as a button. Called once at start-up.
export function wireSwitchKeys(root = document) {
  root.addEventListener('keydown', (e) => {
    const box = e.target;
    if (e.key !== 'Enter' || e.repeat || !box.matches?.('input.switch-box') || box.disabled) return;
    e.preventDefault();
    box.click();
  });
}
