// The settings panel's upscaler part: the DLSS status line under the
// upscaler field.

import { invoke } from '../../bridge.js';
import { t } from '../../i18n/i18n.js';
import { detailParts } from './fields.js';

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
}
