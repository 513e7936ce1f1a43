// The settings panel's upscaler part: the DLSS status line under the
// upscaler field, the download offer beside it, the confirmation that
// lists every file, and the polling of a running download. The polling is
// not tied to the panel: it goes on in other views until the download
// stops, and only touches the offer while the panel shows one.

import { invoke } from '../../bridge.js';
import { t } from '../../i18n/i18n.js';
import { turnMessage } from '../../i18n/messages.js';
import { banner } from '../../ui/banner.js';
import { onActions } from '../../ui/delegate.js';
import { showDialog } from '../../ui/dialog.js';
import { disableFor } from '../../ui/focus.js';
import { errorText } from '../../ui/format.js';
import { html, setHtml } from '../../ui/html.js';
import { icon } from '../../ui/icons.js';
import { announce } from '../../ui/live.js';
import { notify } from '../../ui/notify.js';
import { detailParts, downloadSize } from './fields.js';

const POLL_MS = 400;

// The downloads whose status the panel follows. The DLSS one is offered
// under the upscaler field.
export const DLSS = {
  kind: 'dlss',
  size: 276,
  version: '2.14.16',
  commands: {
    status: () => invoke('dlss_download_status'),
    start: () => invoke('start_dlss_download', { confirmed: true }),
    cancel: () => invoke('cancel_dlss_download'),
  },
  keys: {
    get: 'settings.files.dlssGet',
    hint: 'settings.files.dlssGetHint',
    done: 'settings.files.dlssGetDone',
    title: 'settings.files.dlssConfirmTitle',
    confirm: 'settings.files.dlssConfirm',
  },
  // Offered while the frame generation set is incomplete.
  offered: (files) => files?.dlss_framegen?.found === false,
  timer: null,
  polls: 0,
  starting: false,
};

// No field shows the FidelityFX status, so its offer finds no line to sit
// under and is never shown; a download that runs (one the backend started
// on another road) is still followed to its end and its notice.
const FSR = {
  kind: 'fsr',
  size: 46,
  version: '2.4.0 / 1.1.4',
  commands: {
    status: () => invoke('fsr_download_status'),
  },
  keys: {
    get: 'settings.files.fsrGet',
    hint: 'settings.files.fsrGetHint',
    done: 'settings.files.fsrGetDone',
    title: 'settings.files.fsrConfirmTitle',
    confirm: 'settings.files.fsrConfirm',
  },
  offered: (files) => files?.fsr_upscaling?.found === false || files?.fsr_framegen?.found === false,
  timer: null,
  polls: 0,
  starting: false,
};

let refreshes = 0;

// "found (folder)" or "not found, {detail}" with the detail in the
// player's language where the page knows its shape.
function foundText(check) {
  if (check?.found === true) return t('settings.files.found', { detail: check.detail ?? '' });
  const [key, params] = detailParts(check?.detail);
  let detail = params;
  if (key === 'settings.files.lacks') detail = t(key, params);
  else if (key) detail = t(key, { dirs: params.dirs, what: params.what ? t(params.what) : params.whatText });
  return t('settings.files.notFound', { detail });
}

const statusLines = (kind) => [...document.querySelectorAll(`.field-status[data-status="${kind}"]`)];

async function downloadStatus(dl) {
  try {
    return await dl.commands.status();
  } catch {
    return null;
  }
}

// Refreshes the status lines and offers; only the newest refresh counts.
export async function refreshUpscalers() {
  const ticket = ++refreshes;
  let files;
  try {
    files = await invoke('upscaler_files', { fsrDir: '', dlssDir: '' });
  } catch {
    return;
  }
  if (ticket !== refreshes) return;
  for (const line of statusLines('dlss')) {
    line.classList.remove('checking');
    line.querySelector('.status-text').textContent =
      `${t('settings.files.dlss')}: ${foundText(files?.dlss)}. ` +
      `${t('settings.files.dlssFrameGen')}: ${foundText(files?.dlss_framegen)}.`;
    line.classList.toggle('ok', files?.dlss_framegen?.found === true);
  }
  for (const dl of [DLSS, FSR]) {
    const status = await downloadStatus(dl);
    if (ticket !== refreshes) return;
    if (status?.state === 'running') poll(dl);
    else showOffer(dl, dl.offered(files), status?.state === 'error' ? status : null);
  }
}

function progressBar(status) {
  const total = Number(status?.total) || 0;
  const name = t('settings.files.dlssProgress');
  if (total <= 0) return html`<div class="progress indeterminate" role="progressbar" aria-label="${name}"><span></span></div>`;
  const pct = Math.max(0, Math.min(100, (100 * (Number(status.done) || 0)) / total));
  return html`<div class="progress" role="progressbar" aria-label="${name}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${pct.toFixed(
    1,
  )}"><span style="width: ${pct.toFixed(1)}%"></span></div>`;
}

// Shows, updates or withdraws the offer below each status line of the
// download's kind. `status`: the running or failed download, or null.
function showOffer(dl, offered, status) {
  const running = status?.state === 'running';
  for (const line of statusLines(dl.kind)) {
    let offer = line.nextElementSibling?.matches(`.field-offer[data-offer="${dl.kind}"]`)
      ? line.nextElementSibling
      : null;
    if (!offered && !running) {
      offer?.remove();
      continue;
    }
    if (!offer) {
      offer = document.createElement('div');
      offer.className = 'field-offer';
      offer.dataset.offer = dl.kind;
      onActions(offer, {
        'offer-cancel': () => dl.commands.cancel().catch(() => {}),
        'offer-get': (button) => startDownload(dl, button),
      });
      line.after(offer);
    }
    if (running && offer.classList.contains('running')) {
      // Every poll: only the words and the bar move, the Cancel button stays.
      offer.querySelector('.offer-message').textContent = status.message ?? '';
      setHtml(offer.querySelector('.offer-bar'), progressBar(status));
      continue;
    }
    offer.classList.toggle('running', running);
    if (running) {
      setHtml(
        offer,
        html`
        <div class="offer-progress">
          <span class="offer-message num">${status.message ?? ''}</span>
          <div class="offer-bar">${progressBar(status)}</div>
        </div>
        <button type="button" class="btn btn-quiet" data-offer-cancel>${icon('x')}<span>${t(
          'settings.files.dlssGetCancel',
        )}</span></button>`,
      );
    } else {
      const failed = status?.state === 'error' ? String(status.message ?? '') : '';
      setHtml(
        offer,
        html`
        <button type="button" class="btn" data-offer-get>${icon('download')}<span>${t(dl.keys.get, {
          size: dl.size,
        })}</span></button>
        <p class="offer-hint faint">${t(dl.keys.hint, { version: dl.version })}${
          failed && html` <span class="offer-error">${failed}</span>`
        }</p>`,
      );
    }
  }
}

// Asks again after 400 ms while the download runs; the final answer ends
// the polling with a notice (done) or the offer with the error.
export async function poll(dl) {
  clearTimeout(dl.timer);
  dl.timer = null;
  const ticket = ++dl.polls;
  const status = await downloadStatus(dl);
  if (ticket !== dl.polls) return;
  if (status?.state === 'running') {
    showOffer(dl, true, status);
    dl.timer = setTimeout(() => poll(dl), POLL_MS);
  } else if (status?.state === 'done') {
    notify(t(dl.keys.done), 'ok');
    refreshUpscalers();
  } else if (status?.state === 'error') {
    showOffer(dl, true, status);
    announce(String(status.message ?? ''), 'assertive');
  }
}

function confirmDownload(dl, manifest) {
  const assets = Array.isArray(manifest?.assets) ? manifest.assets : [];
  const fact = (label, value, cls = '') =>
    html`<div class="fact"><dt>${label}</dt><dd class="mono wrap-any ${cls}">${value}</dd></div>`;
  const rows = assets.map(
    (a) => html`
      <li class="asset">
        <div class="asset-head">${icon('file-archive')}<span class="asset-name wrap-any">${a?.name}</span>
          <span class="chip num">${downloadSize(a?.size)}</span></div>
        <dl class="facts">${fact(t('settings.files.confirmUrl'), a?.url)}${fact(
          t('settings.files.confirmSha'),
          a?.sha256,
          'sha',
        )}</dl>
      </li>`,
  );
  const title = t(dl.keys.title);
  return showDialog({
    label: title,
    className: 'download-confirm',
    body: html`
      <h2 class="card-title">${icon('shield-check')}<span>${title}</span></h2>
      <div class="confirm-body" tabindex="0" role="region" aria-label="${t('settings.files.confirmDetails')}">
      <p class="dialog-text">${t(dl.keys.confirm, { version: dl.version, size: dl.size })}</p>
      ${banner('info', t('settings.files.confirmSafety'))}
      <dl class="facts">
        ${fact(t('settings.files.confirmRepo'), manifest?.repo_url)}
        ${fact(t('settings.files.confirmDest'), manifest?.dest)}
      </dl>
      <h3 class="assets-title">${t('settings.files.confirmAssets', { count: assets.length })}</h3>
      <ul class="tile-stack asset-list">${rows}</ul>
      </div>
      <div class="dialog-actions">
        <button type="button" class="btn" data-answer="no" data-autofocus>${t('settings.files.confirmCancel')}</button>
        <button type="button" class="btn btn-primary" data-answer="yes">${icon('download')}<span>${t(
          'settings.files.confirmAccept',
        )}</span></button>
      </div>`,
  });
}

// The offer's button: the manifest, the player's agreement, the start,
// then the polling.
async function startDownload(dl, button) {
  if (dl.starting) return;
  dl.starting = true;
  // The dialog gives the focus back to this button, which waits disabled
  // until the answer; it takes the focus once enabled again.
  const enable = button ? disableFor(button) : () => {};
  try {
    const manifest = await invoke('upscaler_download_manifest', { kind: dl.kind });
    if (!(await confirmDownload(dl, manifest))) return;
    await dl.commands.start();
    poll(dl);
  } catch (e) {
    notify(turnMessage(errorText(e)), 'error');
  } finally {
    dl.starting = false;
    enable();
  }
}
