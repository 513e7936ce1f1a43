// The mods panel: the mod library in priority order, with what each mod
// holds, its options, cheats and conflicts. The player reorders (buttons or
// drag and drop), switches mods, options and cheats in the page; nothing is
// written until Save, which hands the whole state to the backend and shows
// the library it answers.
//
// A library can hold hundreds of mods, so a change of the working state
// touches only what it changes: a move puts one card in its new place and
// renumbers the cards it passed (those in sight at once, the others in the
// frames after), a switch or an option draws its own card
// again; the counts and the save bar follow. Only a new library view (the
// first, Save, Add mod, Refresh) and Revert draw the whole panel.

import { invoke } from '../bridge.js';
import { t } from '../i18n/i18n.js';
import { banner, button, loadingCard } from '../ui/banner.js';
import { onActions } from '../ui/delegate.js';
import { focusInSight, followFocus, keepFocus } from '../ui/focus.js';
import { errorText } from '../ui/format.js';
import { html, setHtml } from '../ui/html.js';
import { icon } from '../ui/icons.js';
import { announce } from '../ui/live.js';
import { notify } from '../ui/notify.js';
import { modCard, placeCard } from './mods/card.js';
import { dropOnto, moveBy, savePayload, unsavedCount, workFromView } from './mods/work.js';

const MARKS = ['drop-before', 'drop-after'];
// Cards drawn with the panel, and then in each frame after it.
const FIRST = 40;
const SLICE = 100;

function heading() {
  return html`<h1 class="card-title mods-title">${icon('package')}<span>${t('mods.title')}</span></h1>`;
}

function runningBanner(view) {
  return view?.game_running && banner('info', t('mods.runningBanner'));
}

function rebuildBanner(view) {
  if (!view.needs_rebuild) return null;
  const text = t('mods.rebuildBanner', { modules: (view.rebuild_modules ?? []).join(', ') });
  return html`<div class="banner banner-warn mods-rebuild" role="status">${icon('triangle-alert')}<span>${text}</span>
      ${button({ id: 'mods-rebuild', action: 'rebuild', picture: 'hammer', label: t('mods.rebuildNow') })}
    </div>`;
}

const unsavedText = (count) => (count === 1 ? t('common.unsavedOne') : t('common.unsavedMany', { count }));

function saveBar(count) {
  if (!count) return null;
  return html`<div class="mods-savebar" data-footer role="status">
      <span class="mods-unsaved num">${unsavedText(count)}</span>
      <span class="grow"></span>
      ${button({ id: 'mods-revert', action: 'revert', picture: 'undo-2', label: t('common.revert'), classes: 'btn btn-quiet' })}
      ${button({ id: 'mods-save', action: 'save', picture: 'save', label: t('common.save'), classes: 'btn btn-primary' })}
    </div>`;
}

// The summary chip's text and whether any mod is on.
function summary(shown, work) {
  const enabled = shown.filter((f) => !work.disabled.has(f)).length;
  const text = shown.length
    ? t('mods.summaryChip', { enabled, disabled: shown.length - enabled })
    : t('mods.emptyChip');
  return { text, enabled };
}

// Markup of one element, as an element.
function element(markup) {
  const template = document.createElement('template');
  setHtml(template, markup);
  return template.content.firstElementChild;
}

export async function render(container, ctx) {
  const panel = { view: null, work: null, mods: new Map(), expanded: new Set(), dragged: null, busy: false };

  setHtml(
    container,
    html`<section class="panel mods-panel" data-panel="mods">
      <section class="card mods-intro">${heading()}</section>${loadingCard(t('mods.loading'))}</section>`,
  );
  followFocus(container);

  ctx.onStatus((status) => {
    if (!panel.view) return;
    panel.view.game_running = status?.state === 'running';
    const slot = container.querySelector('#mods-running');
    if (slot) setHtml(slot, runningBanner(panel.view));
  });

  function fail(e) {
    setHtml(container, html`<section class="panel mods-panel" data-panel="mods">${banner('danger', errorText(e))}</section>`);
  }

  // A library view arrived: it replaces the working state.
  function take(view) {
    panel.view = view;
    panel.work = workFromView(view);
    panel.mods = new Map((view.mods ?? []).map((m) => [m.folder, m]));
  }

  // The folders shown, in the working order.
  const shownOrder = () => panel.work.order.filter((f) => panel.mods.has(f));
  // The list, with every card drawn (see `draw`).
  const list = () => {
    drawRest();
    return container.querySelector('.mods-list');
  };
  const cardAt = (p) => list()?.children[p] ?? null;
  const heading0 = () => container.querySelector('.mods-title');

  // Cards whose number is still the one from before a move: [from, to] of
  // the shown order, numbered a slice a frame (see `renumber`).
  let stale = null;
  let renumbering = false;

  // The cards still to be drawn after the first ones: [from, to) of the
  // shown order, with the order they belong to.
  let rest = null;

  // Adds the cards not drawn yet, all of them, or (`upTo`) that many.
  function drawRest(upTo = Infinity) {
    if (!rest) return;
    const box = container.querySelector('.mods-list');
    const { shown, from } = rest;
    const to = Math.min(shown.length, from + upTo);
    const cards = shown
      .slice(from, to)
      .map((f, i) => modCard(panel.mods.get(f), from + i, shown.length, panel.work, panel.expanded));
    box?.insertAdjacentHTML('beforeend', String(html`${cards}`));
    rest = to < shown.length && box ? { shown, from: to } : null;
  }

  // Adds the rest in slices, a slice a frame, while nothing else asks for them.
  function drawRestInSlices() {
    if (!rest) return;
    requestAnimationFrame(() => {
      if (!rest || !container.isConnected) return;
      drawRest(SLICE);
      drawRestInSlices();
    });
  }

  // The whole panel from the library view and the working state. A long
  // library shows its first cards at once and the others in the frames
  // after; anything that needs them all draws the rest first.
  function draw() {
    const { view, work, expanded } = panel;
    if (!view || !container.isConnected) return;
    const shown = shownOrder();
    const { text, enabled } = summary(shown, work);
    stale = null;
    const first = Math.min(shown.length, FIRST);
    rest = first < shown.length ? { shown, from: first } : null;
    const cards = shown.length
      ? shown.slice(0, first).map((f, p) => modCard(panel.mods.get(f), p, shown.length, work, expanded))
      : html`<section class="card mods-empty"><p>${t('mods.emptyDesc')}</p>
          <code class="path" title="${view.mods_dir}">${view.mods_dir}</code></section>`;
    const markup = html`<section class="panel mods-panel" data-panel="mods">
        <section class="card mods-intro">
          ${heading()}
          <p class="dim">${t('mods.lead')}</p>
          <p class="faint mods-note">${t('mods.priorityNote')}</p>
          <div class="mods-toolbar">
            <span class="chip${enabled ? ' chip-ok' : ''} mods-summary">${icon('package')}<span class="num">${text}</span></span>
            <span class="grow"></span>
            ${button({ id: 'mods-add', action: 'add', picture: 'plus', label: t('mods.addMod'), classes: 'btn btn-primary' })}
            ${button({ id: 'mods-refresh', action: 'refresh', picture: 'refresh-cw', label: t('mods.refresh') })}
            ${button({ id: 'mods-open-dir', action: 'open-dir', picture: 'folder-open', label: t('play.openModsFolder') })}
          </div>
        </section>
        <div id="mods-running">${runningBanner(view)}</div>
        ${rebuildBanner(view)}
        <div class="mods-list">${cards}</div>
        ${saveBar(unsavedCount(view, work))}
      </section>`;
    keepFocus(container, () => setHtml(container, markup), heading0);
    drawRestInSlices();
  }

  // The summary chip and the save bar after a change of the working state.
  function showCounts() {
    const shown = shownOrder();
    const { text, enabled } = summary(shown, panel.work);
    const chip = container.querySelector('.mods-summary');
    chip.classList.toggle('chip-ok', enabled > 0);
    chip.querySelector('.num').textContent = text;
    const count = unsavedCount(panel.view, panel.work);
    const bar = container.querySelector('.mods-savebar');
    if (!count) {
      if (bar) keepFocus(container, () => bar.remove(), heading0);
    } else if (bar) {
      bar.querySelector('.mods-unsaved').textContent = unsavedText(count);
    } else {
      list().after(element(saveBar(count)));
    }
  }

  // Draws the card of `folder` again, in its place.
  function redrawCard(folder) {
    const shown = shownOrder();
    const p = shown.indexOf(folder);
    const old = cardAt(p);
    if (!old) return;
    const fresh = element(modCard(panel.mods.get(folder), p, shown.length, panel.work, panel.expanded));
    keepFocus(list(), () => old.replaceWith(fresh));
  }

  // The first and last card in [from, to] that the view shows, found by
  // halving (the cards stand one under another); null when none is in sight.
  function inSight(cards, from, to) {
    const view = document.getElementById('view')?.getBoundingClientRect();
    if (!view) return null;
    const below = (p) => cards[p].getBoundingClientRect().bottom > view.top;
    const past = (p) => cards[p].getBoundingClientRect().top >= view.bottom;
    const search = (lo, hi, test) => {
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (test(mid)) hi = mid;
        else lo = mid + 1;
      }
      return lo;
    };
    const first = search(from, to + 1, below);
    const end = search(first, to + 1, past);
    return first < end ? [first, end - 1] : null;
  }

  // Gives cards [from, to] their numbers after a move. A move across the
  // whole library changes every number, so only the cards in sight, the
  // moved card (`moved`) and those whose buttons may change (at either end
  // of the list) are numbered at once; the others follow in the frames
  // after, a slice a frame.
  function renumber(from, to, moved) {
    const cards = list().children;
    const shown = shownOrder();
    const n = shown.length;
    const sight = inSight(cards, from, to);
    const now = (p) => p === moved || p <= 1 || p >= n - 2 || (sight && p >= sight[0] && p <= sight[1]);
    let later = null;
    for (let p = from; p <= to; p += 1) {
      if (now(p)) placeCard(cards[p], panel.mods.get(shown[p]), p, n, panel.work);
      else later = later ? [later[0], p] : [p, p];
    }
    if (!later) return;
    stale = stale ? [Math.min(stale[0], later[0]), Math.max(stale[1], later[1])] : later;
    if (!renumbering) renumberInSlices();
  }

  function renumberInSlices() {
    renumbering = true;
    requestAnimationFrame(() => {
      renumbering = false;
      if (!stale || !container.isConnected) return;
      const cards = container.querySelector('.mods-list').children;
      const shown = shownOrder();
      const [from, to] = stale;
      const end = Math.min(to, from + SLICE - 1, cards.length - 1);
      for (let p = from; p <= end; p += 1) placeCard(cards[p], panel.mods.get(shown[p]), p, shown.length, panel.work);
      stale = end < to ? [end + 1, to] : null;
      if (stale) renumberInSlices();
    });
  }

  // The working order became `order`, with `folder` moved: its card goes to
  // its new place, the cards it passed take their new numbers, and the new
  // place is read out. The pressed button keeps the focus; at either end,
  // where it can act no more, its opposite takes it.
  function move(folder, order) {
    const before = shownOrder();
    panel.work.order = order;
    const shown = shownOrder();
    const from = before.indexOf(folder);
    const to = shown.indexOf(folder);
    if (from < 0 || from === to) return;
    const box = list();
    const cards = box.children;
    const card = cards[from];
    const pressed = card.contains(document.activeElement) ? document.activeElement.dataset.action : null;
    box.insertBefore(card, cards[to < from ? to : to + 1] ?? null);
    renumber(Math.min(from, to), Math.max(from, to), to);
    showCounts();
    if (pressed === 'up' || pressed === 'down') {
      const same = card.querySelector(`[data-action="${pressed}"]`);
      focusInSight(same.disabled ? card.querySelector(`[data-action="${pressed === 'up' ? 'down' : 'up'}"]`) : same);
    }
    const mod = panel.mods.get(folder);
    announce(t('mods.movedTo', { name: mod.meta?.name || folder, place: to + 1, count: shown.length }));
  }

  async function load() {
    let view;
    try {
      view = await invoke('list_mods');
    } catch (e) {
      if (ctx.current) fail(e);
      return;
    }
    if (!ctx.current) return;
    take(view);
    draw();
  }

  // One backend action at a time: the panel's buttons wait, the pressed one
  // turns; failures are noticed, and the panel is drawn again.
  async function run(button, action) {
    if (panel.busy) return;
    panel.busy = true;
    for (const b of container.querySelectorAll('button')) b.disabled = true;
    button?.insertAdjacentElement('afterbegin', element(html`<span class="btn-loader">${icon('loader-circle', 'spin')}</span>`));
    try {
      await action();
    } catch (e) {
      notify(errorText(e), 'error');
    } finally {
      panel.busy = false;
      if (ctx.current) draw();
    }
  }

  async function addMod(button) {
    await run(button, async () => {
      let chosen = null;
      try {
        chosen = await invoke('pick_folder', { title: t('mods.pickModTitle'), start: null });
      } catch {
        chosen = null;
      }
      if (!chosen) return;
      const view = await invoke('install_mod_folder', { sourcePath: chosen });
      if (!ctx.current) return;
      take(view);
      notify(t('mods.added'), 'ok');
    });
  }

  async function save(button) {
    await run(button, async () => {
      const view = await invoke('save_mods_state', { input: savePayload(panel.work) });
      if (!ctx.current) return;
      take(view);
      notify(t('mods.saved'), 'ok');
    });
  }

  // As on opening: a failure makes the whole panel a danger banner.
  async function refresh(button) {
    let failed = null;
    await run(button, async () => {
      try {
        const view = await invoke('list_mods');
        if (ctx.current) take(view);
      } catch (e) {
        failed = e;
      }
    });
    if (failed && ctx.current) {
      panel.view = null;
      fail(failed);
    }
  }

  // A change of the card of `folder` in the working state.
  const changeCard = (el, fn) => {
    if (!panel.work || panel.busy) return;
    const folder = el.closest('.mod-card').dataset.folder;
    fn(panel.work, folder);
    redrawCard(folder);
    showCounts();
  };
  const idle = (fn) => (el, arg) => (panel.busy ? undefined : fn(el, arg));
  const folderOf = (el) => el.closest('.mod-card').dataset.folder;

  onActions(container, {
    up: idle((el) => move(folderOf(el), moveBy(panel.work.order, folderOf(el), -1))),
    down: idle((el) => move(folderOf(el), moveBy(panel.work.order, folderOf(el), 1))),
    details: idle((el) => {
      const folder = folderOf(el);
      if (!panel.expanded.delete(folder)) panel.expanded.add(folder);
      redrawCard(folder);
    }),
    open: idle((el) => invoke('open_mod_folder', { name: folderOf(el) }).catch((e) => notify(errorText(e), 'error'))),
    enable: (el) => changeCard(el, (w, f) => (el.checked ? w.disabled.delete(f) : w.disabled.add(f))),
    option: (el, key) =>
      changeCard(el, (w, f) => {
        w.choices[f] ??= {};
        w.choices[f][key] = el.type === 'checkbox' ? el.checked : el.value;
      }),
    cheat: (el, title) =>
      changeCard(el, (w, f) => {
        w.cheats[f] ??= new Set();
        if (el.checked) w.cheats[f].add(title);
        else w.cheats[f].delete(title);
      }),
    add: idle((b) => addMod(b)),
    refresh: idle((b) => refresh(b)),
    'open-dir': idle(() => invoke('open_mods_dir').catch((err) => notify(errorText(err), 'error'))),
    rebuild: idle(() => ctx.go('setup')),
    revert: idle(() => {
      panel.work = workFromView(panel.view);
      draw();
    }),
    save: idle((b) => save(b)),
  });

  // Drag and drop: the dragged card's folder is remembered; the card under
  // the pointer is marked drop-before or drop-after by the pointer's half.
  const clearMarks = () => {
    for (const el of container.querySelectorAll('.drop-before, .drop-after, .dragging'))
      el.classList.remove(...MARKS, 'dragging');
  };
  container.addEventListener('dragstart', (e) => {
    const card = e.target.closest?.('.mod-card');
    if (!card || panel.busy) return;
    panel.dragged = card.dataset.folder;
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', card.dataset.folder);
    card.classList.add('dragging');
  });
  container.addEventListener('dragover', (e) => {
    const card = e.target.closest?.('.mod-card');
    if (!card || !panel.dragged) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    if (card.dataset.folder === panel.dragged) return;
    const box = card.getBoundingClientRect();
    const after = e.clientY > box.top + box.height / 2;
    card.classList.toggle('drop-before', !after);
    card.classList.toggle('drop-after', after);
  });
  container.addEventListener('dragleave', (e) => {
    const card = e.target.closest?.('.mod-card');
    if (card && !card.contains(e.relatedTarget)) card.classList.remove(...MARKS);
  });
  container.addEventListener('drop', (e) => {
    const card = e.target.closest?.('.mod-card');
    if (!card) return;
    e.preventDefault();
    const after = card.classList.contains('drop-after');
    const marked = after || card.classList.contains('drop-before');
    const dragged = panel.dragged;
    panel.dragged = null;
    clearMarks();
    if (!marked || !dragged) return;
    move(dragged, dropOnto(panel.work.order, dragged, card.dataset.folder, after));
  });
  container.addEventListener('dragend', () => {
    panel.dragged = null;
    clearMarks();
  });

  await load();
}
