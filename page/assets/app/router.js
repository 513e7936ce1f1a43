// The router: the one list of the page's screens, and `go`, which writes the
// chosen screen into `view` with the tab row of its kind and clears the
// event receivers so each event belongs to the view shown when it arrives.
//
// A screen is added here and nowhere else: its module, its kind (the home
// view, a view with only a Back button above it, or a panel with a tab),
// its tab's text key, its style sheets, and whether the backend may name it
// as the start page. Its texts live in the language tables.

import { t } from '../i18n/i18n.js';
import { banner } from '../ui/banner.js';
import { onActions } from '../ui/delegate.js';
import { focusHeading } from '../ui/focus.js';
import { errorText } from '../ui/format.js';
import { html, setHtml } from '../ui/html.js';
import { icon } from '../ui/icons.js';
import { notify } from '../ui/notify.js';
import { state } from './state.js';
import * as home from '../screens/home.js';
import * as saves from '../screens/saves.js';
import * as update from '../screens/update.js';
import * as settings from '../screens/settings.js';
import * as mods from '../screens/mods.js';
import * as clean from '../screens/clean.js';
import * as about from '../screens/about.js';

const SCREENS = [
  {
    id: 'home',
    kind: 'home',
    module: home,
    styles: ['screens/home/home.css'],
    // The setup wizard's steps, which the backend may name as the start page.
    steps: ['files', 'options', 'build'],
  },
  { id: 'saves', kind: 'single', module: saves, styles: ['screens/files.css'] },
  { id: 'update', kind: 'single', module: update, styles: ['screens/about/about.css'] },
  // The panels, in the order of their tabs.
  { id: 'settings', kind: 'panel', tab: 'nav.settings', module: settings, styles: ['screens/settings/settings.css'] },
  { id: 'mods', kind: 'panel', tab: 'nav.mods', module: mods, styles: ['screens/mods/mods.css'] },
  { id: 'clean', kind: 'panel', tab: 'nav.clean', module: clean, styles: ['screens/files.css'] },
  { id: 'about', kind: 'panel', tab: 'nav.about', module: about, styles: ['screens/about/about.css'] },
];

const PANELS = SCREENS.filter((s) => s.kind === 'panel');
export const PANEL_IDS = PANELS.map((s) => s.id);
const screenOf = (id) => SCREENS.find((s) => s.id === id) ?? SCREENS[0];

const ALIASES = { play: 'home' };
const FLASH_MS = 1600;

let shellTexts = () => {};
let navigation = 0;

// The title bar gives the router its text refresher (the context's `shell`).
export function setShellTexts(fn) {
  shellTexts = fn;
}

// Adds every screen's style sheets to the document; resolves once they
// have loaded (or failed), so the first view is drawn styled. The built page
// has them all joined into its one style sheet, marked `data-joined`.
export function loadScreenStyles() {
  if (document.querySelector('link[rel="stylesheet"][data-joined]')) return Promise.resolve([]);
  const files = [...new Set(SCREENS.flatMap((s) => s.styles ?? []))];
  return Promise.all(
    files.map((file) => {
      const href = `/assets/${file}`;
      if (document.querySelector(`link[href="${href}"]`)) return null;
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = href;
      const loaded = new Promise((resolve) => {
        link.addEventListener('load', resolve, { once: true });
        link.addEventListener('error', resolve, { once: true });
      });
      document.head.append(link);
      return loaded;
    }),
  );
}

// What a start page the backend names opens: {view} or {wizardStep}, or
// null for an answer the page does not know.
export function startTarget(answer) {
  if (SCREENS[0].steps.includes(answer)) return { wizardStep: answer };
  if (SCREENS.some((s) => s.id === answer && s.kind !== 'home')) return { view: answer };
  return null;
}

function tabRow(active) {
  const back = html`<button type="button" class="btn btn-quiet tab-back" data-go="home">${icon('arrow-left')}<span>${t(
    'shell.back',
  )}</span></button>`;
  if (!active) return html`<nav class="tabs">${back}</nav>`;
  // Tabs in the keyboard's way: one stop in the Tab order (the shown one);
  // the arrow keys, Home and End move between them, Enter or Space opens one.
  const tabs = PANELS.map(
    ({ id, tab }) =>
      html`<button type="button" class="tab${id === active ? ' active' : ''}" data-go="${id}" role="tab" id="tab-${id}" aria-selected="${String(
        id === active,
      )}" aria-controls="tab-panel" tabindex="${id === active ? 0 : -1}">${t(tab)}</button>`,
  );
  return html`<nav class="tabs">${back}<div class="tab-list" role="tablist" aria-label="${t('nav.panels')}">${tabs}</div></nav>`;
}

const TAB_KEYS = {
  ArrowRight: (i, n) => (i + 1) % n,
  ArrowDown: (i, n) => (i + 1) % n,
  ArrowLeft: (i, n) => (i + n - 1) % n,
  ArrowUp: (i, n) => (i + n - 1) % n,
  Home: () => 0,
  End: (_, n) => n - 1,
};

// The tab row's keys and buttons: one set of listeners on the view, for
// every tab row the router draws.
function wireTabRow(view) {
  onActions(view, { go: (_, target) => go(target) });
  view.addEventListener('keydown', (e) => {
    const list = e.target.closest?.('#view > .tabs [role="tablist"]');
    const move = TAB_KEYS[e.key];
    if (!list || !move || e.altKey || e.ctrlKey || e.metaKey) return;
    const tabs = [...list.querySelectorAll('[role="tab"]')];
    const at = tabs.indexOf(document.activeElement);
    if (at < 0) return;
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
  for (const { id, tab } of PANELS) {
    const button = document.querySelector(`#view > .tabs .tab[data-go="${id}"]`);
    if (button) button.textContent = t(tab);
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
  // An id the page does not know shows home, but stays the current view.
  const screen = screenOf(target);
  const ticket = ++navigation;
  // The first view of the page leaves the focus where the document has it;
  // every later one gives it to its heading, or keeps it on the tab row.
  const first = ticket === 1;
  state.view = target;
  state.onStatus = null;
  state.onSetup = null;
  state.onLog = null;
  state.heldLog = [];
  const view = document.getElementById('view');
  if (first) wireTabRow(view);
  view.scrollTop = 0;
  const ctx = context(ticket);
  const before = document.activeElement;
  const onTab = Boolean(before?.closest?.('#view > .tabs [role="tab"]'));
  try {
    if (screen.kind === 'home') {
      setHtml(view, html`<div class="screen" data-view="home"></div>`);
    } else {
      document.getElementById('tb-center').replaceChildren();
      const panel = screen.kind === 'panel';
      const body = panel
        ? html`<div class="screen" data-view="${screen.id}" id="tab-panel" role="tabpanel" aria-labelledby="tab-${screen.id}"></div>`
        : html`<div class="screen" data-view="${screen.id}"></div>`;
      setHtml(view, html`${tabRow(panel ? screen.id : null)}${body}`);
      // A tab opened from the keyboard keeps the keyboard on the tab row.
      if (onTab && panel) view.querySelector(`#tab-${screen.id}`)?.focus();
    }
    await screen.module.render(view.querySelector('.screen'), ctx);
    if (ticket === navigation && options.focus) flash(options.focus);
  } catch (e) {
    if (ticket === navigation) {
      // The tab row stays, so the player can still move on.
      const shown = view.querySelector(':scope > .screen');
      if (shown) setHtml(shown, banner('danger', errorText(e)));
      else setHtml(view, html`<div class="screen">${banner('danger', errorText(e))}</div>`);
      notify(errorText(e), 'error');
    }
  } finally {
    // Drawn: a view without a log receiver takes no lines.
    if (ticket === navigation) state.heldLog = null;
  }
  if (ticket !== navigation || first || options.focus) return;
  const kept = document.activeElement;
  if (onTab && kept?.closest?.('#view > .tabs')) return;
  // The focus stays where the screen or the player put it while the view
  // was drawn.
  const moved = kept && kept !== document.body && kept !== before;
  if (moved || (kept && view.contains(kept) && !kept.closest('.tabs'))) return;
  focusHeading(view.querySelector(':scope > .screen') ?? view);
}
