// The wizard's options step: the DLSS download and the three renderer
// settings, then the build sequence that starts the build.

import { invoke } from '../../bridge.js';
import { state } from '../../app/state.js';
import { t } from '../../i18n/i18n.js';
import { button } from '../../ui/banner.js';
import { onActions } from '../../ui/delegate.js';
import { disableFor } from '../../ui/focus.js';
import { errorText } from '../../ui/format.js';
import { html, setHtml } from '../../ui/html.js';
import { notify } from '../../ui/notify.js';
import { appendLog, expectBuildOutcome } from './build.js';

// The renderer settings in the game's ini: key, default, options as
// [value, label]; a label with a dot is a text key, else shown as it stands.
export const RENDERER = [
  {
    key: 'upscaler',
    title: 'wiz.opt.up.title',
    text: 'wiz.opt.up.text',
    fallback: 'console',
    options: [
      ['console', 'wiz.opt.up.console'],
      ['dlss', 'wiz.opt.up.dlss'],
      ['fsr1', 'wiz.opt.up.fsr1'],
      ['off', 'wiz.opt.up.off'],
    ],
  },
  {
    key: 'dlss_model',
    title: 'wiz.opt.model.title',
    text: 'wiz.opt.model.text',
    fallback: 'K',
    options: [
      ['K', 'wiz.opt.model.k'],
      ['J', 'J'],
      ['L', 'L'],
      ['M', 'M'],
      ['default', 'wiz.opt.model.default'],
    ],
  },
  {
    key: 'vsync',
    title: 'wiz.opt.vsync.title',
    text: 'wiz.opt.vsync.text',
    fallback: 'mailbox',
    options: [
      ['mailbox', 'wiz.opt.vsync.mailbox'],
      ['fifo', 'wiz.opt.vsync.fifo'],
      ['immediate', 'wiz.opt.vsync.immediate'],
    ],
  },
];

const SECTION = 'quorle';
const label = (text) => (text.includes('.') ? t(text) : text);

function settingTile(setting, current) {
  const options = setting.options.map(
    ([value, text]) => html`<option value="${value}"${value === current && html` selected`}>${label(text)}</option>`,
  );
  return html`<label class="tile option-tile" for="opt-${setting.key}">
      <div class="tile-body"><div class="tile-title">${t(setting.title)}</div>
      <div class="tile-detail dim">${t(setting.text)}</div></div>
      <select id="opt-${setting.key}" data-key="${setting.key}">${options}</select>
    </label>`;
}

// The build sequence: settings, renderer settings, log, start. A failure
// of the settings or of the start is noticed and the step stays.
async function build(home, container) {
  try {
    const config = await invoke('get_config');
    const streamline = container.querySelector('#opt-streamline').checked;
    await invoke('save_config', { config: { ...config, no_streamline: !streamline } });
    const edits = RENDERER.map((s) => ({
      file: 'game',
      section: SECTION,
      key: s.key,
      value: container.querySelector(`#opt-${s.key}`).value,
    }));
    try {
      await invoke('write_settings', { edits });
    } catch {
      // The game keeps its earlier renderer settings; the build still runs.
    }
    // The build's first lines may come before its step is shown.
    state.buildLog = [];
    home.ctx.onLog(appendLog);
    await invoke('start_setup');
    expectBuildOutcome();
  } catch (e) {
    notify(errorText(e), 'error');
    return false;
  }
  return true;
}

export async function renderOptions(home) {
  let game = {};
  try {
    game = (await invoke('read_settings'))?.game ?? {};
  } catch {
    game = {};
  }
  if (!home.ctx.current) return;
  const current = (key, fallback) => {
    const value = game[`${SECTION}.${key}`];
    return value === undefined || value === null || value === '' ? fallback : String(value);
  };
  const { container } = home;
  setHtml(
    container,
    html`
    <section class="card wizard" id="home-card" data-screen="options" data-wizard-step="options">
      <h1 class="wizard-title">${t('wiz.opt.title')}</h1>
      <p class="wizard-lead dim">${t('wiz.opt.lead')}</p>
      <label class="tile option-tile check-tile" for="opt-streamline">
        <input type="checkbox" id="opt-streamline"${home.config.no_streamline !== true && html` checked`}>
        <div class="tile-body"><div class="tile-title">${t('wiz.opt.sl.title')}</div>
        <div class="tile-detail dim">${t('wiz.opt.sl.text')}</div></div>
      </label>
      ${RENDERER.map((s) => settingTile(s, current(s.key, s.fallback)))}
      <footer class="wizard-footer" data-footer>
        <p class="wizard-hint dim">${t('wiz.opt.later')}</p>
        <span class="grow"></span>
        ${button({ id: 'wizard-back', action: 'back', picture: 'arrow-left', label: t('wiz.back'), classes: 'btn btn-quiet' })}
        ${button({ id: 'wizard-build', action: 'build', picture: 'hammer', label: t('wiz.opt.build'), classes: 'btn btn-primary' })}
      </footer>
    </section>`,
  );
  onActions(container, {
    back() {
      state.wizardStep = 'files';
      home.again();
    },
    // A refused build leaves the step as it was, Build in the focus.
    async build(button) {
      const enable = disableFor(button);
      if (!(await build(home, container))) {
        enable();
        return;
      }
      state.wizardStep = 'build';
      home.again();
    },
  });
}
