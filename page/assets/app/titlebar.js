// The page's own title bar: brand, the wizard's step pill in the middle,
// and the update, saves, settings, minimise and close buttons. The window
// has no system frame, so moving and maximising start here too.

import { close, minimize, startDragging, toggleMaximize } from '../bridge.js';
import { t } from '../i18n/i18n.js';
import { errorText } from '../ui/format.js';
import { setHtml } from '../ui/html.js';
import { icon } from '../ui/icons.js';
import { notify } from '../ui/notify.js';
import { PANEL_IDS, go, setShellTexts } from './router.js';
import { state } from './state.js';
import { availableVersion, checkForUpdate, onUpdateCheck, updateAvailable, updateCheck } from './update-check.js';

const $ = (id) => document.getElementById(id);

// The buttons of the title bar show only a picture each.
const PICTURES = {
  'tb-update': 'circle-arrow-up',
  'tb-saves': 'save',
  'tb-settings': 'settings',
  'tb-min': 'minus',
  'tb-close': 'x',
};

function updateTitle() {
  return updateAvailable() ? t('about.updateTo', { version: availableVersion() }) : t('nav.checkUpdate');
}

function setTitle(el, text) {
  el.title = text;
  el.setAttribute('aria-label', text);
}

// The document title, the brand name and the buttons' hover titles.
export function applyShellTexts() {
  document.title = t('window.title');
  $('tb-name').textContent = t('brand.name');
  setTitle($('tb-settings'), t('nav.settings'));
  setTitle($('tb-saves'), t('nav.saves'));
  setTitle($('tb-min'), t('shell.minimize'));
  setTitle($('tb-close'), t('shell.close'));
  setTitle($('tb-update'), updateTitle());
}

function showUpdateState() {
  const button = $('tb-update');
  button.classList.toggle('has-update', updateAvailable());
  button.classList.toggle('spin-icon', updateCheck.checking);
  setTitle(button, updateTitle());
}

async function pressUpdate() {
  if (state.view === 'update') return go('home');
  if (!updateAvailable()) {
    await checkForUpdate();
    if (updateCheck.error) return notify(updateCheck.error, 'error');
    if (!updateAvailable()) {
      return notify(updateCheck.result?.package === false ? t('about.checkout') : t('nav.upToDate'));
    }
  }
  return go('update');
}

// Failures of the window operations are the shell's to report; the page
// only says what went wrong.
function windowOp(fn) {
  return () => fn().catch((e) => notify(errorText(e), 'error'));
}

export function wireTitleBar() {
  for (const [id, name] of Object.entries(PICTURES)) setHtml($(id), icon(name));
  $('tb-min').addEventListener('click', windowOp(minimize));
  $('tb-close').addEventListener('click', windowOp(close));
  $('tb-settings').addEventListener('click', () => go(PANEL_IDS.includes(state.view) ? 'home' : 'settings'));
  $('tb-saves').addEventListener('click', () => go(state.view === 'saves' ? 'home' : 'saves'));
  $('tb-update').addEventListener('click', pressUpdate);
  onUpdateCheck(showUpdateState);
  setShellTexts(applyShellTexts);

  // Only a press on a drag element itself moves the window: its children
  // and the buttons keep their own clicks.
  $('titlebar').addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    const op = e.detail === 2 ? toggleMaximize : startDragging;
    op().catch(() => {});
  });
}
