// The page's start-up: title bar, events, settings, start page, language,
// first render, update check.

import { invoke } from './bridge.js';
import { go, loadScreenStyles, startTarget } from './app/router.js';
import { state } from './app/state.js';
import { subscribeEvents } from './app/events.js';
import { applyShellTexts, wireTitleBar } from './app/titlebar.js';
import { checkForUpdate } from './app/update-check.js';
import { loadLanguageList, setLanguage } from './i18n/language.js';
import { errorText } from './ui/format.js';
import { notify } from './ui/notify.js';
import { wireSwitchKeys } from './ui/switch.js';

// The title bar's view buttons stay disabled until the start-up is over:
// a press before the start page is drawn would be drawn over by it.
const VIEW_BUTTONS = ['tb-update', 'tb-saves', 'tb-settings'];

function enableViewButtons() {
  for (const id of VIEW_BUTTONS) document.getElementById(id).disabled = false;
}

async function start() {
  const styled = loadScreenStyles();
  wireTitleBar();
  wireSwitchKeys();
  subscribeEvents();

  // None of these needs another's answer: they travel together.
  const [config, startPage] = await Promise.all([
    invoke('get_config').catch((e) => {
      notify(errorText(e), 'error');
      return {};
    }),
    invoke('start_page').catch(() => null),
    loadLanguageList(),
  ]);
  state.config = config ?? {};
  // An answer the page does not know is ignored, as if there were none.
  const known = startTarget(startPage);
  if (known) Object.assign(state, known);

  const lang = typeof state.config.lang === 'string' && state.config.lang ? state.config.lang : 'en';
  await styled;
  await setLanguage(lang, async () => {
    applyShellTexts();
    await go(state.view);
  });

  if (state.config.skip_update_check !== true && !known) checkForUpdate();
}

start()
  .catch((e) => notify(errorText(e), 'error'))
  .finally(enableViewButtons);
