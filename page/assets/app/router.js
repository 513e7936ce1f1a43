// The router: writes the chosen screen into `view`, with the tab row of its
// kind, and clears the event receivers so each event belongs to the view
// shown when it arrives.

import { t } from '../i18n/i18n.js';
import { banner } from '../ui/banner.js';
import { esc } from '../ui/escape.js';
import { errorText } from '../ui/format.js';
import { icon, materializeIcons } from '../ui/icons.js';
import { notify } from '../ui/notify.js';
import { state } from './state.js';
import * as home from '../screens/home.js';
import * as saves from '../screens/saves.js';
import * as update from '../screens/update.js';
import * as settings from '../screens/settings.js';
import * as mods from '../screens/mods.js';
import * as clean from '../screens/clean.js';
import * as about from '../screens/about.js';

// Views with only a Back button above them.
const SINGLE = { saves, update };
// The panel views, in the order of their tabs.
export const PANELS = [
  ['settings', 'nav.settings', settings],
  ['mods', 'nav.mods', mods],
  ['clean', 'nav.clean', clean],
  ['about', 'nav.about', about],
];
export const PANEL_IDS = PANELS.map(([id]) => id);

const ALIASES = { play: 'home' };
const FLASH_MS = 1600;

let shellTexts = () => {};
let navigation = 0;

// The title bar gives the router its text refresher (the context's `shell`).
export function setShellTexts(fn) {
  shellTexts = fn;
}

function tabRow(active) {
  const back = `<button type="button" class="btn btn-quiet tab-back" data-go="home">${icon('arrow-left')}<span>${esc(
    t('shell.back'),
  )}</span></button>`;
  if (!active) return `<nav class="tabs">${back}</nav>`;
  const tabs = PANELS.map(
    ([id, key]) =>
      `<button type="button" class="tab${id === active ? ' active' : ''}" data-go="${id}"${
        id === active ? ' aria-current="page"' : ''
      }>${esc(t(key))}</button>`,
  ).join('');
  return `<nav class="tabs">${back}<div class="tab-list" role="tablist">${tabs}</div></nav>`;
}

// Re-applies the tab row's texts (after a language change).
function applyTabTexts() {
  const back = document.querySelector('#view > .tabs .tab-back span');
  if (back) back.textContent = t('shell.back');
  for (const [id, key] of PANELS) {
    const tab = document.querySelector(`#view > .tabs .tab[data-go="${id}"]`);
    if (tab) tab.textContent = t(key);
  }
}

// The context each screen gets. Its receivers only take effect while the
// navigation that made it is still the current one, so a slow render cannot
// claim events for a view that has already gone.
function context(ticket) {
  const own = () => ticket === navigation;
  return {
    go,
    onStatus: (fn) => own() && (state.onStatus = fn),
    onSetup: (fn) => own() && (state.onSetup = fn),
    onLog: (fn) => {
      if (!own()) return;
      state.onLog = fn;
      const held = state.heldLog;
      state.heldLog = null;
      if (held?.length) fn(held);
    },
    shell: () => {
      shellTexts();
      applyTabTexts();
    },
    get current() {
      return own();
    },
  };
}

function flash(id) {
  const el = document.getElementById(id);
  if (!el) return;
  el.scrollIntoView({ behavior: 'smooth', block: 'start' });
  el.classList.add('focus-flash');
  setTimeout(() => el.classList.remove('focus-flash'), FLASH_MS);
}

// Shows view `id`; `options.focus` names an element to scroll to and flash.
export async function go(id, options = {}) {
  let target = ALIASES[id] ?? id;
  if (id === 'setup') {
    target = 'home';
    state.wizardStep = 'files';
  }
  const ticket = ++navigation;
  state.view = target;
  state.onStatus = null;
  state.onSetup = null;
  state.onLog = null;
  state.heldLog = [];
  const view = document.getElementById('view');
  view.scrollTop = 0;
  const center = document.getElementById('tb-center');
  const ctx = context(ticket);
  try {
    const panel = PANELS.find(([pid]) => pid === target);
    if (SINGLE[target] || panel) {
      center.replaceChildren();
      view.innerHTML = `${tabRow(panel ? target : null)}<div class="screen" data-view="${esc(target)}"></div>`;
      for (const b of view.querySelectorAll('.tabs [data-go]')) b.addEventListener('click', () => go(b.dataset.go));
      materializeIcons(view);
      await (SINGLE[target] ?? panel[2]).render(view.querySelector('.screen'), ctx);
    } else {
      view.innerHTML = '<div class="screen" data-view="home"></div>';
      await home.render(view.querySelector('.screen'), ctx);
    }
    if (ticket === navigation && options.focus) flash(options.focus);
  } catch (e) {
    if (ticket === navigation) {
      // The tab row stays, so the player can still move on.
      const screen = view.querySelector(':scope > .screen');
      if (screen) screen.innerHTML = banner('danger', errorText(e));
      else view.innerHTML = `<div class="screen">${banner('danger', errorText(e))}</div>`;
      notify(errorText(e), 'error');
    }
  } finally {
    // Drawn: a view without a log receiver takes no lines.
    if (ticket === navigation) state.heldLog = null;
  }
  materializeIcons();
}
