// The clean-up panel: what the build and the game leave behind, by group
// and size, with the chosen groups removed after a confirmation. One action
// at a time; the panel scans again after each.

import { invoke } from '../bridge.js';
import { t } from '../i18n/i18n.js';
import { cleanBlockedHint } from '../i18n/messages.js';
import { actionPanel } from '../ui/actions.js';
import { banner, panelHead } from '../ui/banner.js';
import { onActions } from '../ui/delegate.js';
import { confirmDialog } from '../ui/dialog.js';
import { formatSize } from '../ui/format.js';
import { html, setHtml } from '../ui/html.js';
import { icon } from '../ui/icons.js';

// The groups the panel knows, in the order it shows them.
export const CLEAN_ORDER = ['build', 'nup', 'logs', 'downloads', 'leftovers', 'shaders'];

// The scan's known items in the panel's order.
export function shownItems(scan) {
  const items = Array.isArray(scan) ? scan : [];
  return CLEAN_ORDER.map((id) => items.find((item) => item?.id === id)).filter(Boolean);
}

function itemRow(item, chosen, busy) {
  const { id } = item;
  const hint = item.blocked
    ? cleanBlockedHint(item.blocked, t(`files.cleanBlocked.${id}`))
    : t(`files.cleanHint.${id}`);
  const box = `clean-${id}`;
  return html`<label class="clean-item${item.blocked ? ' blocked' : ''}" for="${box}" data-id="${id}" title="${hint}">
      <input type="checkbox" id="${box}" data-action="choose" data-id="${id}"${chosen.has(id) && html` checked`}${
        (item.blocked || busy) && html` disabled`
      }>
      <span class="clean-body">
        <span class="clean-title">${t(`files.clean.${id}`)}</span>
        <span class="clean-hint ${item.blocked ? 'warn-text' : 'dim'}">${hint}</span>
      </span>
      <span class="clean-size num">${formatSize(item.bytes)}</span>
    </label>`;
}

export async function render(container) {
  setHtml(
    container,
    html`<section class="panel" data-panel="clean">
      ${panelHead(t('files.cleanTitle'), t('files.cleanHint'))}
      <div class="panel-body"></div>
    </section>`,
  );
  const body = container.querySelector('.panel-body');
  // The chosen group ids; they live while the panel is shown.
  const chosen = new Set();
  // The groups shown now.
  let items = [];

  const panel = actionPanel(body, {
    loadingText: t('files.loading'),
    async load() {
      const scan = await invoke('clean_scan');
      const open = new Set(shownItems(scan).filter((item) => !item.blocked).map((item) => item.id));
      for (const id of [...chosen]) if (!open.has(id)) chosen.delete(id);
      return scan;
    },
    render(scan, failure) {
      items = shownItems(scan);
      const busy = panel.busy;
      const picked = items.filter((item) => chosen.has(item.id));
      const sum = picked.reduce((total, item) => total + (Number(item.bytes) || 0), 0);
      const list = items.length
        ? html`<div class="clean-list" id="clean-list">${items.map((item) => itemRow(item, chosen, busy))}</div>`
        : html`<p class="empty dim" id="clean-nothing">${t('files.cleanNothing')}</p>`;
      return html`${failure && banner('danger', failure)}
        <section class="card" id="clean-card">
          ${!failure && list}
          <div class="card-actions">
            <button type="button" class="btn btn-primary" data-action="run"${(busy || !picked.length) && html` disabled`}>${icon(
              'trash',
            )}<span>${t('files.cleanRun', { size: formatSize(sum) })}</span></button>
            <button type="button" class="btn" data-action="rescan"${busy && html` disabled`}>${icon('refresh-cw')}<span>${t(
              'files.rescan',
            )}</span></button>
          </div>
        </section>`;
    },
  });

  onActions(body, {
    choose(box) {
      if (box.checked) chosen.add(box.dataset.id);
      else chosen.delete(box.dataset.id);
      panel.redraw();
    },
    rescan: (b) => panel.run(b, async () => null),
    async run(b) {
      const picked = items.filter((item) => chosen.has(item.id));
      const ids = picked.map((item) => item.id);
      const names = picked.map((item) => t(`files.clean.${item.id}`)).join(', ');
      const ok = await confirmDialog(t('files.cleanTitle'), t('files.cleanConfirm', { names }), t('files.cleanGo'), true);
      if (!ok) return;
      await panel.run(
        b,
        async () => {
          const freed = await invoke('clean_run', { ids });
          chosen.clear();
          return freed;
        },
        (freed) => t('files.cleaned', { size: formatSize(freed) }),
      );
    },
  });

  await panel.reload();
}
