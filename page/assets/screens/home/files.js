// The wizard's files step: build tools, the game and unpack folders, the
// game dump (a folder, or a ".nup" package unpacked here), and Next.
//
// An import outlives the render that started it: its state is the page's,
// so a files step shown later keeps the pickers, Change, Default and Next
// disabled while it runs, and each progress line and the final answer go
// to whichever files step is shown at that moment.

import { invoke, listen } from '../../bridge.js';
import { state } from '../../app/state.js';
import { t } from '../../i18n/i18n.js';
import { confirmDialog } from '../../ui/dialog.js';
import { onActions } from '../../ui/delegate.js';
import { followFocus, keepFocus } from '../../ui/focus.js';
import { errorText } from '../../ui/format.js';
import { html, setHtml } from '../../ui/html.js';
import { icon } from '../../ui/icons.js';
import { announce } from '../../ui/live.js';
import { notify } from '../../ui/notify.js';

const GIB = 2 ** 30;

// The page's ".nup" import: whether one runs, its progress line, and the
// folder of the last finished one until Next stores it.
const unpacking = { running: false, text: '', imported: null };
// The files step shown now (its view and data), or null.
let shown = null;

// "42%  romfs/Data/a.bin" for a "nup-progress" payload.
export function unpackText(payload) {
  const done = Number(payload?.done) || 0;
  const total = Number(payload?.total) || 0;
  const percent = Math.floor((100 * done) / Math.max(1, total));
  return `${percent}%  ${payload?.file ?? ''}`;
}

// The folder row's space text and whether it is short of space.
export function spaceText(folder) {
  const need = Number(folder?.need) || 0;
  const free = typeof folder?.free === 'number' ? folder.free : null;
  const parts = [];
  if (need > 0) parts.push(t('wiz.folders.needs', { size: Math.round(need / GIB) }));
  if (free !== null) parts.push(t('wiz.folders.free', { size: Math.round(free / GIB) }));
  return { text: parts.join(' · '), short: need > 0 && free !== null && free < need };
}

// The validation result of a dump that could not be checked at all.
function failedValidation(path, error) {
  return { path, errors: [errorText(error)], candidates: [], chosen: null };
}

function isShown(step) {
  return shown === step && step.container.isConnected;
}

function toolsTile(tools) {
  if (!tools.length) {
    return html`<div class="tile ok compact" id="files-tools" data-kind="package">${icon('package')}
      <div class="tile-body"><div class="tile-title">${t('wiz.files.pkgTitle')}</div>
      <div class="tile-detail dim">${t('wiz.files.pkgText')}</div></div></div>`;
  }
  const missing = tools.filter((tool) => tool.ok === false);
  if (!missing.length) {
    return html`<div class="tile ok" id="files-tools" data-kind="ok">${icon('circle-check')}
      <div class="tile-body"><div class="tile-title">${t('wiz.files.toolsOk')}</div>
      <div class="tile-detail dim">${tools.map((tool) => tool.name).join(' · ')}</div></div></div>`;
  }
  const lines = missing.map((tool) => html`<li><b>${tool.name}</b>: ${tool.hint ?? ''}</li>`);
  return html`<div class="tile warn" id="files-tools" data-kind="missing">${icon('triangle-alert')}
    <div class="tile-body"><div class="tile-title">${t('wiz.files.toolsMissing')}</div>
    <ul class="tile-lines dim">${lines}</ul></div></div>`;
}

function folderRow(which, folder, busy) {
  const [iconName, labelKey, hintKey] =
    which === 'game'
      ? ['hard-drive', 'wiz.folders.game', 'wiz.folders.gameHint']
      : ['file-archive', 'wiz.folders.unpack', 'wiz.folders.unpackHint'];
  const space = spaceText(folder);
  const disabled = busy && html` disabled`;
  const reset =
    folder?.is_default === false &&
    html`<button type="button" class="btn btn-quiet" data-reset="${which}"${disabled}>${t('wiz.folders.reset')}</button>`;
  return html`<div class="tile folder-row" data-folder="${which}" data-focus-key="folder-${which}">${icon(iconName)}
    <div class="tile-body">
      <div class="tile-title" title="${t(hintKey)}">${t(labelKey)}</div>
      <div class="path" title="${folder?.path ?? ''}">${folder?.path ?? ''}</div>
      ${space.text && html`<div class="folder-space num ${space.short ? 'short' : 'faint'}">${space.text}</div>`}
    </div>
    <div class="tile-actions">
      <button type="button" class="btn" data-change="${which}"${disabled}>${t('wiz.folders.change')}</button>${reset}
    </div></div>`;
}

function dumpTile(step) {
  if (unpacking.running) {
    return html`<div class="tile running" id="files-dump" data-kind="unpacking">${icon('loader-circle', 'spin')}
      <div class="tile-body"><div class="tile-title">${t('wiz.files.unpacking')}</div>
      <div class="tile-detail dim num path" id="files-unpacking-detail">${unpacking.text}</div></div></div>`;
  }
  const result = step.validation;
  if (result?.chosen) {
    const checks = (result.chosen.checks ?? []).map(
      (c) => html`<li class="${c.ok ? 'ok' : 'bad'}">${icon(c.ok ? 'check' : 'x')}<span>${c.label}</span></li>`,
    );
    const dlc = Array.isArray(result.dlc) ? result.dlc : [];
    const addon = dlc.length
      ? html`<li class="ok">${icon('check')}<span>${t('wiz.files.addon')}: ${dlc.join(', ')}</span></li>`
      : html`<li class="none"><span>${t('wiz.files.noAddon')}</span></li>`;
    return html`<div class="tile ok" id="files-dump" data-kind="ready">${icon('circle-check')}
      <div class="tile-body"><div class="tile-title">${t('wiz.files.ready')}</div>
      <div class="tile-detail dim wrap-any">${result.path}</div>
      <ul class="checks">${checks}${addon}</ul></div></div>`;
  }
  if (result) {
    const errors = (result.errors ?? []).map((e) => html`<li>${e}</li>`);
    return html`<div class="tile danger" id="files-dump" data-kind="failed">${icon('circle-x')}
      <div class="tile-body"><div class="tile-title">${t('wiz.files.notUsable')}</div>
      <div class="tile-detail dim wrap-any">${result.path}</div>
      <ul class="tile-lines">${errors}</ul></div></div>`;
  }
  return html`<div class="tile todo" id="files-dump" data-kind="none">${icon('folder')}
    <div class="tile-body"><div class="tile-detail dim">${t('wiz.files.none')}</div></div></div>`;
}

function ready(step) {
  return Boolean(step.validation?.chosen) && !step.tools.some((tool) => tool.ok === false) && !unpacking.running;
}

function draw(step) {
  const busy = unpacking.running;
  const disabled = busy && html` disabled`;
  const ok = ready(step);
  const folders =
    step.folders &&
    html`<h2 class="section-title">${t('wiz.folders.title')}</h2>
       <div class="tile-stack">${folderRow('game', step.folders.game, busy)}${folderRow('unpack', step.folders.unpack, busy)}</div>`;
  const { container } = step;
  onActions(container, {
    back() {
      state.wizardStep = null;
      step.home.again();
    },
    next: () => next(step),
    'pick-folder': () => pickFolder(step),
    'pick-nup': () => importNup(),
    change: (_, which) => changeFolder(step, which),
    reset: (_, which) => resetFolder(step, which),
  });
  followFocus(container);
  keepFocus(container, () =>
    setHtml(
      container,
      html`
    <section class="card wizard" id="home-card" data-screen="files" data-wizard-step="files">
      <h1 class="wizard-title">${t('wiz.files.title')}</h1>
      <p class="wizard-lead dim">${t('wiz.files.lead')}</p>
      ${toolsTile(step.tools)}
      ${folders}
      <h2 class="section-title">${t('wiz.files.dump')}</h2>
      ${dumpTile(step)}
      <div class="wizard-pickers">
        <button type="button" class="btn" id="files-pick-nup" data-action="pick-nup"${disabled}>${icon('file-archive')}<span>${t(
          'wiz.files.pickNup',
        )}</span></button>
        <button type="button" class="btn" id="files-pick-folder" data-action="pick-folder"${disabled}>${icon('folder')}<span>${t(
          'wiz.files.pickFolder',
        )}</span></button>
      </div>
      <footer class="wizard-footer" data-footer>
        ${!ok && html`<p class="wizard-hint dim">${t('wiz.files.hint')}</p>`}
        <span class="grow"></span>
        <button type="button" class="btn btn-quiet" id="wizard-back" data-action="back">${icon('arrow-left')}<span>${t(
          'wiz.back',
        )}</span></button>
        <button type="button" class="btn btn-primary" id="wizard-next" data-action="next"${!ok && html` disabled`}><span>${t(
          'wiz.next',
        )}</span>${icon('chevron-right')}</button>
      </footer>
    </section>`,
    ),
  );
}

async function next(step) {
  try {
    await invoke('save_dump', { path: step.dumpPath });
  } catch (e) {
    notify(errorText(e), 'error');
    return;
  }
  unpacking.imported = null;
  state.wizardStep = 'options';
  step.home.again();
}

async function changeFolder(step, which) {
  if (unpacking.running) return;
  const label = t(which === 'game' ? 'wiz.folders.game' : 'wiz.folders.unpack');
  let chosen;
  try {
    chosen = await invoke('pick_folder', { title: label, start: null });
  } catch (e) {
    notify(errorText(e), 'error');
    return;
  }
  if (!chosen) return;
  if (which === 'game' && step.folders?.built === true) {
    const go = await confirmDialog(t('wiz.folders.moveTitle'), t('wiz.folders.moveWarn'), t('wiz.folders.moveOk'));
    if (!go) return;
  }
  await setFolder(step, which, chosen);
}

async function resetFolder(step, which) {
  if (unpacking.running) return;
  await setFolder(step, which, '');
}

async function setFolder(step, which, path) {
  try {
    step.folders = await invoke('set_folder', { which, path });
  } catch (e) {
    notify(errorText(e), 'error');
  }
  if (isShown(step)) draw(step);
}

async function validate(path) {
  try {
    return await invoke('validate_dump', { path });
  } catch (e) {
    return failedValidation(path, e);
  }
}

async function pickFolder(step) {
  if (unpacking.running) return;
  let chosen;
  try {
    chosen = await invoke('pick_folder', { title: t('wiz.files.pickFolder'), start: step.dumpPath || null });
  } catch (e) {
    notify(errorText(e), 'error');
    return;
  }
  if (!chosen) return;
  step.dumpPath = chosen;
  step.validation = await validate(chosen);
  if (isShown(step)) draw(step);
}

async function importNup() {
  if (unpacking.running) return;
  let file;
  try {
    file = await invoke('pick_nup', { start: null });
  } catch (e) {
    notify(errorText(e), 'error');
    return;
  }
  if (!file) return;
  unpacking.running = true;
  unpacking.text = file;
  if (shown && isShown(shown)) draw(shown);
  const stop = listen('nup-progress', ({ payload }) => {
    unpacking.text = unpackText(payload);
    const detail = document.getElementById('files-unpacking-detail');
    if (detail) detail.textContent = unpacking.text;
  });
  try {
    const folder = await invoke('import_nup', { path: file });
    unpacking.imported = folder;
    let validation;
    try {
      validation = await invoke('validate_dump', { path: folder });
    } catch (e) {
      notify(errorText(e), 'error');
      validation = failedValidation(folder, e);
    }
    if (shown) {
      shown.dumpPath = folder;
      shown.validation = validation;
    }
    announce([t('wiz.files.unpacked'), t(validation?.chosen ? 'wiz.files.ready' : 'wiz.files.notUsable')]);
  } catch (e) {
    notify(errorText(e), 'error');
  } finally {
    stop();
    unpacking.running = false;
    unpacking.text = '';
    if (shown && isShown(shown)) draw(shown);
  }
}

export async function renderFiles(home) {
  const dumpPath = unpacking.imported ?? (typeof home.config.dump_dir === 'string' ? home.config.dump_dir : '');
  const [validation, folders] = await Promise.all([
    dumpPath ? invoke('validate_dump', { path: dumpPath }).catch(() => null) : null,
    invoke('get_folders').catch(() => null),
  ]);
  if (!home.ctx.current) return;
  const tools = Array.isArray(home.setup?.tools) ? home.setup.tools : [];
  const step = { home, container: home.container, dumpPath, validation, folders, tools };
  shown = step;
  draw(step);
}
