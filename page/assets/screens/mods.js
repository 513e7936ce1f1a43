// The mods panel: the mod library in priority order, with what each mod
// holds, its options, cheats and conflicts. The player reorders (buttons or
// drag and drop), switches mods, options and cheats in the page; nothing is
// written until Save, which hands the whole state to the backend and shows
// the library it answers.

import { invoke } from '../bridge.js';
import { t } from '../i18n/i18n.js';
import { banner, loadingCard } from '../ui/banner.js';
import { esc } from '../ui/escape.js';
import { errorText } from '../ui/format.js';
import { icon, iconSvg, materializeIcons } from '../ui/icons.js';
import { notify } from '../ui/notify.js';
import { modCard } from './mods/card.js';
import { dropOnto, moveBy, savePayload, unsavedCount, workFromView } from './mods/work.js';

const MARKS = ['drop-before', 'drop-after'];

function heading() {
  return `<h1 class="card-title mods-title">${icon('package')}<span>${esc(t('mods.title'))}</span></h1>`;
}

function runningBanner(view) {
  return view?.game_running ? banner('info', t('mods.runningBanner')) : '';
}

function rebuildBanner(view) {
  if (!view.needs_rebuild) return '';
  const text = t('mods.rebuildBanner', { modules: (view.rebuild_modules ?? []).join(', ') });
  return `<div class="banner banner-warn mods-rebuild" role="status">${icon('triangle-alert')}<span>${esc(text)}</span>
      <button type="button" class="btn" id="mods-rebuild">${icon('hammer')}<span>${esc(t('mods.rebuildNow'))}</span></button>
    </div>`;
}

function saveBar(count) {
  if (!count) return '';
  const text = count === 1 ? t('common.unsavedOne') : t('common.unsavedMany', { count });
  return `<div class="mods-savebar" data-footer role="status">
      <span class="mods-unsaved num">${esc(text)}</span>
      <span class="grow"></span>
      <button type="button" class="btn btn-quiet" id="mods-revert">${icon('undo-2')}<span>${esc(t('common.revert'))}</span></button>
      <button type="button" class="btn btn-primary" id="mods-save">${icon('save')}<span>${esc(t('common.save'))}</span></button>
    </div>`;
}

// Where the keyboard focus was, so a render can put it back.
function focusSelector(el, root) {
  if (!el || !root.contains(el) || el === document.body) return null;
  if (el.id) return `#${CSS.escape(el.id)}`;
  const card = el.closest('.mod-card');
  const attr = ['data-action', 'data-option', 'data-cheat'].find((a) => el.hasAttribute(a));
  if (!card || !attr) return null;
  return `.mod-card[data-folder="${CSS.escape(card.dataset.folder)}"] [${attr}="${CSS.escape(el.getAttribute(attr))}"]`;
}

export async function render(container, ctx) {
  const panel = { view: null, work: null, expanded: new Set(), dragged: null, busy: false };

  container.innerHTML = `<section class="panel mods-panel" data-panel="mods">
      <section class="card mods-intro">${heading()}</section>${loadingCard(t('mods.loading'))}</section>`;
  materializeIcons(container);

  ctx.onStatus((status) => {
    if (!panel.view) return;
    panel.view.game_running = status?.state === 'running';
    const slot = container.querySelector('#mods-running');
    if (slot) {
      slot.innerHTML = runningBanner(panel.view);
      materializeIcons(slot);
    }
  });

  function fail(e) {
    container.innerHTML = `<section class="panel mods-panel" data-panel="mods">${banner('danger', errorText(e))}</section>`;
    materializeIcons(container);
  }

  // A library view arrived: it replaces the working state.
  function take(view) {
    panel.view = view;
    panel.work = workFromView(view);
  }

  function draw() {
    const { view, work, expanded } = panel;
    if (!view || !container.isConnected) return;
    const again = focusSelector(document.activeElement, container);
    const byFolder = new Map((view.mods ?? []).map((m) => [m.folder, m]));
    const shown = work.order.filter((f) => byFolder.has(f));
    const enabledCount = shown.filter((f) => !work.disabled.has(f)).length;
    const summary = shown.length
      ? t('mods.summaryChip', { enabled: enabledCount, disabled: shown.length - enabledCount })
      : t('mods.emptyChip');
    const cards = shown.length
      ? shown.map((f, p) => modCard(byFolder.get(f), p, shown.length, work, expanded)).join('')
      : `<section class="card mods-empty"><p>${esc(t('mods.emptyDesc'))}</p>
          <code class="path" title="${esc(view.mods_dir)}">${esc(view.mods_dir)}</code></section>`;
    container.innerHTML = `<section class="panel mods-panel" data-panel="mods">
        <section class="card mods-intro">
          ${heading()}
          <p class="dim">${esc(t('mods.lead'))}</p>
          <p class="faint mods-note">${esc(t('mods.priorityNote'))}</p>
          <div class="mods-toolbar">
            <span class="chip${enabledCount ? ' chip-ok' : ''} mods-summary">${icon('package')}<span class="num">${esc(summary)}</span></span>
            <span class="grow"></span>
            <button type="button" class="btn btn-primary" id="mods-add">${icon('plus')}<span>${esc(t('mods.addMod'))}</span></button>
            <button type="button" class="btn" id="mods-refresh">${icon('refresh-cw')}<span>${esc(t('mods.refresh'))}</span></button>
            <button type="button" class="btn" id="mods-open-dir">${icon('folder-open')}<span>${esc(t('play.openModsFolder'))}</span></button>
          </div>
        </section>
        <div id="mods-running">${runningBanner(view)}</div>
        ${rebuildBanner(view)}
        <div class="mods-list">${cards}</div>
        ${saveBar(unsavedCount(view, work))}
      </section>`;
    materializeIcons(container);
    if (again) container.querySelector(again)?.focus();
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
    button?.insertAdjacentHTML('afterbegin', `<span class="btn-loader">${iconSvg('loader-circle', 'spin')}</span>`);
    try {
      await action();
    } catch (e) {
      notify(errorText(e), 'error');
    } finally {
      panel.busy = false;
      if (ctx.current) draw();
    }
  }

  const changeWork = (fn) => {
    fn(panel.work);
    draw();
  };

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

  function onCardAction(action, folder) {
    if (action === 'up' || action === 'down') {
      changeWork((w) => (w.order = moveBy(w.order, folder, action === 'up' ? -1 : 1)));
    } else if (action === 'details') {
      if (!panel.expanded.delete(folder)) panel.expanded.add(folder);
      draw();
    } else if (action === 'open') {
      invoke('open_mod_folder', { name: folder }).catch((e) => notify(errorText(e), 'error'));
    }
  }

  container.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button || button.disabled || panel.busy) return;
    const card = button.closest('.mod-card');
    if (card && button.dataset.action) return onCardAction(button.dataset.action, card.dataset.folder);
    switch (button.id) {
      case 'mods-add':
        return addMod(button);
      case 'mods-refresh':
        return refresh(button);
      case 'mods-open-dir':
        return invoke('open_mods_dir').catch((err) => notify(errorText(err), 'error'));
      case 'mods-rebuild':
        return ctx.go('setup');
      case 'mods-revert':
        return changeWork(() => (panel.work = workFromView(panel.view)));
      case 'mods-save':
        return save(button);
      default:
        return undefined;
    }
  });

  container.addEventListener('change', (e) => {
    const el = e.target;
    const card = el.closest('.mod-card');
    if (!card || !panel.work) return;
    const folder = card.dataset.folder;
    if (el.dataset.action === 'enable')
      return changeWork((w) => (el.checked ? w.disabled.delete(folder) : w.disabled.add(folder)));
    if (el.dataset.option !== undefined)
      return changeWork((w) => {
        w.choices[folder] ??= {};
        w.choices[folder][el.dataset.option] = el.type === 'checkbox' ? el.checked : el.value;
      });
    if (el.dataset.cheat !== undefined)
      return changeWork((w) => {
        w.cheats[folder] ??= new Set();
        if (el.checked) w.cheats[folder].add(el.dataset.cheat);
        else w.cheats[folder].delete(el.dataset.cheat);
      });
    return undefined;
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
    changeWork((w) => (w.order = dropOnto(w.order, dragged, card.dataset.folder, after)));
  });
  container.addEventListener('dragend', () => {
    panel.dragged = null;
    clearMarks();
  });

  await load();
}
