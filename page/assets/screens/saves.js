// The saves view (opened from the title bar): the save files in the save
// folder, the backups beside the game, Back up now, restore and delete a
// backup, and import loose save files from a folder. One action at a time;
// the view loads again after each.

import { invoke } from '../bridge.js';
import { t } from '../i18n/i18n.js';
import { actionPanel } from '../ui/actions.js';
import { banner, button, panelHead } from '../ui/banner.js';
import { onActions } from '../ui/delegate.js';
import { confirmDialog } from '../ui/dialog.js';
import { errorText, formatSize, formatTime } from '../ui/format.js';
import { html, setHtml } from '../ui/html.js';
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

function actionButton(action, picture, label, { kind = '', disabled = false, id } = {}) {
  const attrs = id === undefined ? '' : html` data-id="${id}"`;
  return button({ action, picture, label, disabled, attrs, classes: kind ? `btn btn-${kind}` : 'btn' });
}

function savesCard(overview, busy) {
  const files = overview.files ?? [];
  const rows = files.length
    ? html`<ul class="file-list" id="save-files">${files.map(
        (f) => html`<li class="file-row">
            <span class="file-name" title="${f.rel ?? f.name}">${saveLabel(f.name)}</span>
            <span class="file-meta dim num">${formatSize(f.size)} · ${t('files.changed', {
              time: formatTime(f.modified),
            })}</span></li>`,
      )}</ul>`
    : html`<p class="empty dim" id="save-files-empty">${t('files.noSaves')}</p>`;
  const dir = overview.save_dir ?? '';
  return html`<section class="card" id="saves-card">
      <h2 class="card-title">${icon('save')}<span>${t('files.yourSaves')}</span></h2>
      <code class="path" id="save-dir" title="${dir}">${dir}</code>
      ${rows}
      <div class="card-actions">
        ${actionButton('backup', 'archive', t('files.backupNow'), { kind: 'primary', disabled: busy || !files.length })}
        ${actionButton('open-saves', 'folder-open', t('files.openSaves'))}
        ${actionButton('import', 'folder-input', t('files.import'), { disabled: busy })}
      </div>
    </section>`;
}

function backupsCard(overview, busy) {
  const backups = overview.backups ?? [];
  const rows = backups.length
    ? html`<ul class="file-list" id="backup-list">${backups.map((b) => {
        const note = String(b.id).includes('before-restore') ? ` ${t('files.beforeRestore')}` : '';
        return html`<li class="file-row backup-row" data-id="${b.id}" data-focus-key="backup:${b.id}" data-focus-item>
            <span class="file-name num" title="${b.id}">${formatTime(b.created)}</span>
            <span class="file-meta dim num">${t('files.backupMeta', { count: b.files, size: formatSize(b.size) }) + note}</span>
            <span class="row-actions">
              ${actionButton('restore', 'rotate-ccw', t('files.restore'), { disabled: busy, id: b.id })}
              ${actionButton('delete', 'trash', t('files.delete'), { kind: 'quiet', disabled: busy, id: b.id })}
            </span></li>`;
      })}</ul>`
    : html`<p class="empty dim" id="backup-list-empty">${t('files.noBackups')}</p>`;
  return html`<section class="card" id="backups-card">
      <div class="card-head">
        <h2 class="card-title">${icon('archive')}<span>${t('files.backupsTitle')}</span></h2>
        ${actionButton('open-backups', 'folder-open', t('files.openBackups'), { kind: 'quiet' })}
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
  setHtml(
    container,
    html`<section class="panel" data-panel="saves">
      ${panelHead(t('files.savesTitle'), t('files.savesHint'))}
      <div class="panel-body"></div>
    </section>`,
  );
  const body = container.querySelector('.panel-body');
  let shown = null;

  const panel = actionPanel(body, {
    loadingText: t('files.loading'),
    load: () => invoke('saves_overview'),
    render(overview, failure) {
      shown = overview;
      if (!overview) return banner('danger', failure ?? '');
      return html`${savesCard(overview, panel.busy)}${backupsCard(overview, panel.busy)}`;
    },
  });
  const backupTime = (id) => formatTime((shown?.backups ?? []).find((b) => b.id === id)?.created);

  onActions(body, {
    backup: (b) => panel.run(b, () => invoke('backup_saves'), t('files.backedUp')),
    'open-saves': () => open('open_saves_dir'),
    'open-backups': () => open('open_backups_dir'),
    // The picker is part of the action, so nothing else starts while it is
    // open; a failed picker counts as no choice.
    import: (b) =>
      panel.run(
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
      ),
    async restore(b) {
      const { id } = b.dataset;
      const time = backupTime(id);
      const ok = await confirmDialog(t('files.restoreTitle'), t('files.restoreText', { time }), t('files.restore'));
      if (ok) await panel.run(b, () => invoke('restore_saves', { id }), t('files.restored'));
    },
    async delete(b) {
      const { id } = b.dataset;
      const time = backupTime(id);
      const ok = await confirmDialog(t('files.deleteTitle'), t('files.deleteText', { time }), t('files.delete'), true);
      if (ok) await panel.run(b, () => invoke('delete_save_backup', { id }));
    },
  });

  await panel.reload();
}
