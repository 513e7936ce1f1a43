// The saves view (opened from the title bar): the save files in the save
// folder, the backups beside the game, Back up now, restore and delete a
// backup, and import loose save files from a folder. One action at a time;
// the view loads again after each.

import { invoke } from '../bridge.js';
import { t } from '../i18n/i18n.js';
import { actionPanel } from '../ui/actions.js';
import { banner, panelHead } from '../ui/banner.js';
import { confirmDialog } from '../ui/dialog.js';
import { esc } from '../ui/escape.js';
import { errorText, formatSize, formatTime } from '../ui/format.js';
import { icon } from '../ui/icons.js';
import { notify } from '../ui/notify.js';

// The game's own save names, told apart without case.
export function saveLabel(name) {
  const lower = String(name).toLowerCase();
  if (lower.startsWith('kd7savefile')) return t('files.save.main', { name });
  if (lower.startsWith('olusavefile')) return t('files.save.ebbmoor', { name });
  if (lower.includes('option')) return t('files.save.options', { name });
  return String(name);
}

function button(id, iconName, label, { kind = '', disabled = false, data = '' } = {}) {
  return `<button type="button" class="btn${kind ? ` btn-${kind}` : ''}" data-action="${id}"${data}${
    disabled ? ' disabled' : ''
  }>${icon(iconName)}<span>${esc(label)}</span></button>`;
}

function savesCard(overview, busy) {
  const files = overview.files ?? [];
  const rows = files.length
    ? `<ul class="file-list" id="save-files">${files
        .map(
          (f) => `<li class="file-row">
            <span class="file-name" title="${esc(f.rel ?? f.name)}">${esc(saveLabel(f.name))}</span>
            <span class="file-meta dim num">${esc(formatSize(f.size))} · ${esc(
              t('files.changed', { time: formatTime(f.modified) }),
            )}</span></li>`,
        )
        .join('')}</ul>`
    : `<p class="empty dim" id="save-files-empty">${esc(t('files.noSaves'))}</p>`;
  const dir = overview.save_dir ?? '';
  return `<section class="card" id="saves-card">
      <h2 class="card-title">${icon('save')}<span>${esc(t('files.yourSaves'))}</span></h2>
      <code class="path" id="save-dir" title="${esc(dir)}">${esc(dir)}</code>
      ${rows}
      <div class="card-actions">
        ${button('backup', 'archive', t('files.backupNow'), { kind: 'primary', disabled: busy || !files.length })}
        ${button('open-saves', 'folder-open', t('files.openSaves'))}
        ${button('import', 'folder-input', t('files.import'), { disabled: busy })}
      </div>
    </section>`;
}

function backupsCard(overview, busy) {
  const backups = overview.backups ?? [];
  const rows = backups.length
    ? `<ul class="file-list" id="backup-list">${backups
        .map((b) => {
          const note = String(b.id).includes('before-restore') ? ` ${t('files.beforeRestore')}` : '';
          const data = ` data-id="${esc(b.id)}"`;
          return `<li class="file-row backup-row"${data}>
            <span class="file-name num" title="${esc(b.id)}">${esc(formatTime(b.created))}</span>
            <span class="file-meta dim num">${esc(
              t('files.backupMeta', { count: b.files, size: formatSize(b.size) }) + note,
            )}</span>
            <span class="row-actions">
              ${button('restore', 'rotate-ccw', t('files.restore'), { disabled: busy, data })}
              ${button('delete', 'trash', t('files.delete'), { kind: 'quiet', disabled: busy, data })}
            </span></li>`;
        })
        .join('')}</ul>`
    : `<p class="empty dim" id="backup-list-empty">${esc(t('files.noBackups'))}</p>`;
  return `<section class="card" id="backups-card">
      <div class="card-head">
        <h2 class="card-title">${icon('archive')}<span>${esc(t('files.backupsTitle'))}</span></h2>
        ${button('open-backups', 'folder-open', t('files.openBackups'), { kind: 'quiet' })}
      </div>
      ${rows}
    </section>`;
}

// Opens a folder in the file manager; a failure is only noticed.
async function open(command) {
  try {
    await invoke(command);
  } catch (e) {
    notify(errorText(e), 'error');
  }
}

export async function render(container) {
  container.innerHTML = `<section class="panel" data-panel="saves">
      ${panelHead(t('files.savesTitle'), t('files.savesHint'))}
      <div class="panel-body"></div>
    </section>`;
  const body = container.querySelector('.panel-body');

  const panel = actionPanel(body, {
    loadingText: t('files.loading'),
    load: () => invoke('saves_overview'),
    render(overview, failure) {
      if (!overview) {
        body.innerHTML = banner('danger', failure ?? '');
        return;
      }
      body.innerHTML = savesCard(overview, panel.busy) + backupsCard(overview, panel.busy);
      const backupTime = (id) => formatTime((overview.backups ?? []).find((b) => b.id === id)?.created);
      for (const b of body.querySelectorAll('[data-action]')) b.addEventListener('click', () => act(b, backupTime));
    },
  });

  async function act(b, backupTime) {
    const id = b.dataset.id;
    switch (b.dataset.action) {
      case 'backup':
        return panel.run(b, () => invoke('backup_saves'), t('files.backedUp'));
      case 'open-saves':
        return open('open_saves_dir');
      case 'open-backups':
        return open('open_backups_dir');
      case 'import':
        // The picker is part of the action, so nothing else starts while
        // it is open; a failed picker counts as no choice.
        return panel.run(
          b,
          async () => {
            let path = null;
            try {
              path = await invoke('pick_folder', { title: t('files.import'), start: null });
            } catch {
              path = null;
            }
            return path ? invoke('import_saves', { path }) : null;
          },
          (answer) => answer,
          '',
        );
      case 'restore': {
        const time = backupTime(id);
        const ok = await confirmDialog(t('files.restoreTitle'), t('files.restoreText', { time }), t('files.restore'));
        if (ok) await panel.run(b, () => invoke('restore_saves', { id }), t('files.restored'));
        return undefined;
      }
      case 'delete': {
        const time = backupTime(id);
        const ok = await confirmDialog(t('files.deleteTitle'), t('files.deleteText', { time }), t('files.delete'), true);
        if (ok) await panel.run(b, () => invoke('delete_save_backup', { id }));
        return undefined;
      }
      default:
        return undefined;
    }
  }

  await panel.reload();
}
