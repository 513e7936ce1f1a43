// The wizard's options step: the DLSS download and the three renderer
// settings, then the build sequence that starts the build.

import { invoke } from '../../bridge.js';
import { state } from '../../app/state.js';
import { t } from '../../i18n/i18n.js';
import { esc } from '../../ui/escape.js';
import { errorText } from '../../ui/format.js';
import { icon, materializeIcons } from '../../ui/icons.js';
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
  const options = setting.options
    .map(([value, text]) => `<option value="${esc(value)}"${value === current ? ' selected' : ''}>${esc(label(text))}</option>`)
    .join('');
  return `<label class="tile option-tile" for="opt-${setting.key}">
      <div class="tile-body"><div class="tile-title">${esc(t(setting.title))}</div>
      <div class="tile-detail dim">${esc(t(setting.text))}</div></div>
      <select id="opt-${setting.key}" data-key="${setting.key}">${options}</select>
    </label>`;
}

// The build sequence: settings, renderer settings, log, start. A failure
// of the settings or of the start is noticed and the step stays.
async function build(home, container, button) {
  button.disabled = true;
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
    if (button.isConnected) button.disabled = false;
    return;
  }
  state.wizardStep = 'build';
  home.again();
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
  container.innerHTML = `
    <section class="card wizard" id="home-card" data-screen="options" data-wizard-step="options">
      <h1 class="wizard-title">${esc(t('wiz.opt.title'))}</h1>
      <p class="wizard-lead dim">${esc(t('wiz.opt.lead'))}</p>
      <label class="tile option-tile check-tile" for="opt-streamline">
        <input type="checkbox" id="opt-streamline"${home.config.no_streamline === true ? '' : ' checked'}>
        <div class="tile-body"><div class="tile-title">${esc(t('wiz.opt.sl.title'))}</div>
        <div class="tile-detail dim">${esc(t('wiz.opt.sl.text'))}</div></div>
      </label>
      ${RENDERER.map((s) => settingTile(s, current(s.key, s.fallback))).join('')}
      <footer class="wizard-footer" data-footer>
        <p class="wizard-hint dim">${esc(t('wiz.opt.later'))}</p>
        <span class="grow"></span>
        <button type="button" class="btn btn-quiet" id="wizard-back">${icon('arrow-left')}<span>${esc(t('wiz.back'))}</span></button>
        <button type="button" class="btn btn-primary" id="wizard-build">${icon('hammer')}<span>${esc(t('wiz.opt.build'))}</span></button>
      </footer>
    </section>`;
  materializeIcons(container);
  container.querySelector('#wizard-back').addEventListener('click', () => {
    state.wizardStep = 'files';
    home.again();
  });
  const buildButton = container.querySelector('#wizard-build');
  buildButton.addEventListener('click', () => build(home, container, buildButton));
}
