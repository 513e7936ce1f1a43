// The markup of one mod card: head (grip, check box, name, meta line, rank,
// buttons), chips and, when open, the details; and what of a card depends
// on its place, for a move to change in place.

import { t } from '../../i18n/i18n.js';
import { banner } from '../../ui/banner.js';
import { html } from '../../ui/html.js';
import { icon } from '../../ui/icons.js';
import { switchHtml } from '../../ui/switch.js';
import { cheatsByFile, hasDetails, layerPath } from './work.js';

const chip = (text, kind = '') => html`<span class="chip${kind ? ` chip-${kind}` : ''}">${text}</span>`;

function iconButton(action, picture, label, disabled = false, extra = '') {
  return html`<button type="button" class="btn btn-quiet btn-icon" data-action="${action}" title="${label}" aria-label="${label}"${
    disabled && html` disabled`
  }${extra}>${icon(picture)}</button>`;
}

function chips(mod, work) {
  const enabled = !work.disabled.has(mod.folder);
  const caps = mod.caps ?? {};
  const out = [];
  if (caps.romfs) out.push(chip(t('mods.capRomfs'), 'ok'));
  if (caps.archive) out.push(chip(t('mods.capArchive')));
  if (caps.code_patches > 0) out.push(chip(t('mods.capCodePatches', { count: caps.code_patches })));
  if (caps.unmatched_patches > 0) out.push(chip(t('mods.capUnmatched', { count: caps.unmatched_patches }), 'danger'));
  if (mod.cheats?.length)
    out.push(chip(t('mods.capCheats', { active: work.cheats[mod.folder]?.size ?? 0, total: mod.cheats.length })));
  if (mod.pending_rebuild && enabled) out.push(chip(t('mods.capPendingRebuild'), 'warn'));
  if (mod.version_mismatch && mod.meta?.game) out.push(chip(t('mods.capWrongGame', { game: mod.meta.game }), 'danger'));
  if (mod.conflict_count > 0 && enabled) out.push(chip(t('mods.capConflicts', { count: mod.conflict_count }), 'warn'));
  return out.length > 0 && html`<div class="mod-chips">${out}</div>`;
}

function optionField(mod, option, value) {
  const path = layerPath(option, value);
  const hint = [option.hint, path ? `→ ${path}` : ''].filter(Boolean).join(' · ');
  const control =
    option.kind === 'toggle'
      ? switchHtml({ checked: value === true, label: option.label, data: { option: option.key } })
      : html`<select data-option="${option.key}" aria-label="${option.label}">${(option.choices ?? []).map(
          (c) => html`<option value="${c.id}"${c.id === value && html` selected`}>${c.label}</option>`,
        )}</select>`;
  return html`<div class="mod-option">
      <div class="mod-option-text">
        <div class="mod-option-label">${option.label}${option.unsafe_path && chip(t('mods.unsafePath'), 'danger')}</div>
        ${hint && html`<div class="mod-option-hint dim">${hint}</div>`}
      </div>
      ${control}
    </div>`;
}

function cheatList(mod, work) {
  const enabled = work.cheats[mod.folder] ?? new Set();
  return cheatsByFile(mod.cheats).map(
    ([file, cheats]) => html`<div class="mod-section">
        <h2 class="mod-section-title">${t('mods.cheatsHeader', { file })}</h2>
        ${cheats.map(
          (c) => html`<div class="mod-cheat">
              ${switchHtml({ checked: enabled.has(c.title), label: c.title, data: { cheat: c.title } })}
              <span class="mod-cheat-title">${c.title}</span>
              ${c.kind === 'code' ? chip(t('mods.cheatKindCode'), 'warn') : chip(t('mods.cheatKindMem'))}
            </div>`,
        )}
      </div>`,
  );
}

function conflictList(mod) {
  if (!mod.conflicts?.length) return null;
  const rows = mod.conflicts.map(
    (c) => html`<li><code class="wrap-any">${c.path}</code><span class="faint"> — </span><span class="dim">${
      c.role === 'wins' ? t('mods.conflictWins', { peer: c.peer }) : t('mods.conflictLoses', { peer: c.peer })
    }</span></li>`,
  );
  return html`<div class="mod-section">
      <h2 class="mod-section-title">${t('mods.conflictsHeader', { count: mod.conflict_count })}</h2>
      <ul class="mod-conflicts">${rows}</ul>
    </div>`;
}

function details(mod, work) {
  const choices = work.choices[mod.folder] ?? {};
  const options = (mod.options ?? []).map((o) => optionField(mod, o, choices[o.key]));
  return html`<div class="mod-details">
      ${mod.meta_error && banner('warn', mod.meta_error)}
      ${mod.meta?.description && html`<p class="mod-description dim">${mod.meta.description}</p>`}
      ${options.length > 0 && html`<div class="mod-options">${options}</div>`}
      ${cheatList(mod, work)}
      ${conflictList(mod)}
    </div>`;
}

// The card's look: switched off, waiting for a rebuild, or first in line.
function cardStyle(mod, p, work) {
  if (work.disabled.has(mod.folder)) return 'is-disabled';
  return mod.pending_rebuild ? 'is-pending' : p === 0 ? 'is-top' : '';
}

// Changes what depends on the place of `card` (showing `mod`) to place `p`
// of `n`: its rank, its look, and which of its move buttons can act.
export function placeCard(card, mod, p, n, work) {
  const rank = card.querySelector('.mod-rank');
  const text = `#${p + 1}`;
  if (rank.textContent === text) return;
  rank.textContent = text;
  // Only the cards at either end change more than their number; the others
  // are left alone, so a move across hundreds of cards stays cheap.
  const style = cardStyle(mod, p, work);
  for (const look of ['is-disabled', 'is-pending', 'is-top']) {
    if (card.classList.contains(look) !== (look === style)) card.classList.toggle(look);
  }
  const [up, down] = card.querySelectorAll('[data-action="up"], [data-action="down"]');
  if (up.disabled !== (p === 0)) up.disabled = p === 0;
  if (down.disabled !== (p === n - 1)) down.disabled = p === n - 1;
}

// Card `p` of `n` for `mod`.
export function modCard(mod, p, n, work, expanded) {
  const enabled = !work.disabled.has(mod.folder);
  const style = cardStyle(mod, p, work);
  const name = mod.meta?.name || mod.folder;
  const metaLine = [
    mod.meta?.name && mod.meta.name !== mod.folder ? mod.folder : '',
    mod.meta?.version ? `v${mod.meta.version}` : '',
    mod.meta?.author ?? '',
  ]
    .filter(Boolean)
    .join(' · ');
  const open = expanded.has(mod.folder);
  const toggle = hasDetails(mod)
    ? iconButton('details', open ? 'chevron-down' : 'chevron-right', t('mods.toggleDetails'), false, html` aria-expanded="${String(open)}"`)
    : html`<span class="btn-icon-spacer" aria-hidden="true"></span>`;
  return html`<article class="card mod-card${style && ` ${style}`}" draggable="true" data-folder="${mod.folder}" data-focus-key="mod:${
    mod.folder
  }" data-focus-item>
      <div class="mod-head">
        <span class="mod-grip" title="${t('mods.dragHint')}">${icon('grip-vertical')}</span>
        <input type="checkbox" class="mod-enable" data-action="enable"${enabled && html` checked`} aria-label="${name}">
        <div class="mod-name-block">
          <div class="mod-name" title="${name}">${name}</div>
          ${metaLine && html`<div class="mod-meta dim" title="${metaLine}">${metaLine}</div>`}
        </div>
        <span class="mod-rank num">#${p + 1}</span>
        <div class="mod-actions">
          ${iconButton('up', 'chevron-up', t('mods.moveUp'), p === 0)}
          ${iconButton('down', 'chevron-down', t('mods.moveDown'), p === n - 1)}
          ${iconButton('open', 'folder-open', t('mods.openOneFolder'))}
          ${toggle}
        </div>
      </div>
      ${chips(mod, work)}
      ${open && hasDetails(mod) && details(mod, work)}
    </article>`;
}
