// The markup of one mod card: head (grip, check box, name, meta line, rank,
// buttons), chips and, when open, the details. Every value from the
// backend passes through `esc` once.

import { t } from '../../i18n/i18n.js';
import { banner } from '../../ui/banner.js';
import { esc } from '../../ui/escape.js';
import { icon } from '../../ui/icons.js';
import { switchHtml } from '../../ui/switch.js';
import { cheatsByFile, hasDetails, layerPath } from './work.js';

const chip = (text, kind = '', picture = '') =>
  `<span class="chip${kind ? ` chip-${kind}` : ''}">${picture ? icon(picture) : ''}${esc(text)}</span>`;

function iconButton(action, picture, label, disabled = false, extra = '') {
  return `<button type="button" class="btn btn-quiet btn-icon" data-action="${action}" title="${esc(label)}" aria-label="${esc(
    label,
  )}"${disabled ? ' disabled' : ''}${extra}>${icon(picture)}</button>`;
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
  return out.length ? `<div class="mod-chips">${out.join('')}</div>` : '';
}

function optionField(mod, option, value) {
  const path = layerPath(option, value);
  const hint = [option.hint, path ? `→ ${path}` : ''].filter(Boolean).join(' · ');
  const control =
    option.kind === 'toggle'
      ? switchHtml({ checked: value === true, label: option.label, data: { option: option.key } })
      : `<select data-option="${esc(option.key)}" aria-label="${esc(option.label)}">${(option.choices ?? [])
          .map((c) => `<option value="${esc(c.id)}"${c.id === value ? ' selected' : ''}>${esc(c.label)}</option>`)
          .join('')}</select>`;
  return `<div class="mod-option">
      <div class="mod-option-text">
        <div class="mod-option-label">${esc(option.label)}${option.unsafe_path ? chip(t('mods.unsafePath'), 'danger') : ''}</div>
        ${hint ? `<div class="mod-option-hint dim">${esc(hint)}</div>` : ''}
      </div>
      ${control}
    </div>`;
}

function cheatList(mod, work) {
  const enabled = work.cheats[mod.folder] ?? new Set();
  return cheatsByFile(mod.cheats)
    .map(
      ([file, cheats]) => `<div class="mod-section">
        <h2 class="mod-section-title">${esc(t('mods.cheatsHeader', { file }))}</h2>
        ${cheats
          .map(
            (c) => `<div class="mod-cheat">
              ${switchHtml({ checked: enabled.has(c.title), label: c.title, data: { cheat: c.title } })}
              <span class="mod-cheat-title">${esc(c.title)}</span>
              ${c.kind === 'code' ? chip(t('mods.cheatKindCode'), 'warn') : chip(t('mods.cheatKindMem'))}
            </div>`,
          )
          .join('')}
      </div>`,
    )
    .join('');
}

function conflictList(mod) {
  if (!mod.conflicts?.length) return '';
  const rows = mod.conflicts
    .map(
      (c) => `<li><code class="wrap-any">${esc(c.path)}</code><span class="faint"> — </span><span class="dim">${esc(
        c.role === 'wins' ? t('mods.conflictWins', { peer: c.peer }) : t('mods.conflictLoses', { peer: c.peer }),
      )}</span></li>`,
    )
    .join('');
  return `<div class="mod-section">
      <h2 class="mod-section-title">${esc(t('mods.conflictsHeader', { count: mod.conflict_count }))}</h2>
      <ul class="mod-conflicts">${rows}</ul>
    </div>`;
}

function details(mod, work) {
  const choices = work.choices[mod.folder] ?? {};
  const options = (mod.options ?? []).map((o) => optionField(mod, o, choices[o.key])).join('');
  return `<div class="mod-details">
      ${mod.meta_error ? banner('warn', mod.meta_error) : ''}
      ${mod.meta?.description ? `<p class="mod-description dim">${esc(mod.meta.description)}</p>` : ''}
      ${options ? `<div class="mod-options">${options}</div>` : ''}
      ${cheatList(mod, work)}
      ${conflictList(mod)}
    </div>`;
}

// Card `p` of `n` for `mod`.
export function modCard(mod, p, n, work, expanded) {
  const enabled = !work.disabled.has(mod.folder);
  const style = !enabled ? ' is-disabled' : mod.pending_rebuild ? ' is-pending' : p === 0 ? ' is-top' : '';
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
    ? iconButton('details', open ? 'chevron-down' : 'chevron-right', t('mods.toggleDetails'), false, ` aria-expanded="${open}"`)
    : '<span class="btn-icon-spacer" aria-hidden="true"></span>';
  return `<article class="card mod-card${style}" draggable="true" data-folder="${esc(mod.folder)}">
      <div class="mod-head">
        <span class="mod-grip" title="${esc(t('mods.dragHint'))}">${icon('grip-vertical')}</span>
        <input type="checkbox" class="mod-enable" data-action="enable"${enabled ? ' checked' : ''} aria-label="${esc(name)}">
        <div class="mod-name-block">
          <div class="mod-name" title="${esc(name)}">${esc(name)}</div>
          ${metaLine ? `<div class="mod-meta dim" title="${esc(metaLine)}">${esc(metaLine)}</div>` : ''}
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
      ${open && hasDetails(mod) ? details(mod, work) : ''}
    </article>`;
}
