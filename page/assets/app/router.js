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
  // Tabs in the keyboard's way: one stop in the Tab order (the shown one);
  // the arrow keys, Home and End move between them, Enter or Space opens one.
  const tabs = PANELS.map(
    ([id, key]) =>
      `<button type="button" class="tab${id === active ? ' active' : ''}" data-go="${id}" role="tab" id="tab-${id}"` +
      ` aria-selected="${id === active}" aria-controls="tab-panel" tabindex="${id === active ? 0 : -1}">${esc(
        t(key),
      )}</button>`,
  ).join('');
  return `<nav class="tabs">${back}<div class="tab-list" role="tablist" aria-label="${esc(
    t('nav.panels'),
  )}">${tabs}</div></nav>`;
}

const TAB_KEYS = {
  ArrowRight: (i, n) => (i + 1) % n,
  ArrowDown: (i, n) => (i + 1) % n,
  ArrowLeft: (i, n) => (i + n - 1) % n,
  ArrowUp: (i, n) => (i + n - 1) % n,
  Home: () => 0,
  End: (_, n) => n - 1,
};

function wireTabKeys(view) {
  const list = view.querySelector('.tabs [role="tablist"]');
  list?.addEventListener('keydown', (e) => {
    const move = TAB_KEYS[e.key];
    const tabs = [...list.querySelectorAll('[role="tab"]')];
    const at = tabs.indexOf(document.activeElement);
    if (!move || at < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    const next = tabs[move(at, tabs.length)];
    for (const tab of tabs) tab.tabIndex = tab === next ? 0 : -1;
    next.focus();
  });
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
      // A tab opened from the keyboard keeps the keyboard on the tab row.
      const onTab = document.activeElement?.closest?.('#view > .tabs [role="tab"]');
      const screen = panel
        ? `<div class="screen" data-view="${esc(target)}" id="tab-panel" role="tabpanel" aria-labelledby="tab-${esc(target)}"></div>`
        : `<div class="screen" data-view="${esc(target)}"></div>`;
      view.innerHTML = `${tabRow(panel ? target : null)}${screen}`;
      for (const b of view.querySelectorAll('.tabs [data-go]')) b.addEventListener('click', () => go(b.dataset.go));
      wireTabKeys(view);
      if (onTab && panel) view.querySelector(`#tab-${target}`)?.focus();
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
