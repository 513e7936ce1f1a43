// The settings panel: one form over the game runtime's vemo.ini and
// controls.ini and the launcher's own settings. Changes collect in the page
// and Save writes them together; only the interface language acts at once.
// Under the upscaler field the panel tells whether the DLSS files are there
// and offers their download (settings/upscaler.js).

import { invoke } from '../bridge.js';
import { state } from '../app/state.js';
import { currentLanguage, t } from '../i18n/i18n.js';
import { languageList, setLanguage } from '../i18n/language.js';
import { banner, loadingCard } from '../ui/banner.js';
import { onCommittedChange } from '../ui/commit.js';
import { onActions } from '../ui/delegate.js';
import { followFocus, keepFocus } from '../ui/focus.js';
import { errorText } from '../ui/format.js';
import { html, setHtml } from '../ui/html.js';
import { icon } from '../ui/icons.js';
import { notify } from '../ui/notify.js';
import { switchHtml } from '../ui/switch.js';
import {
  CARDS,
  FIELDS,
  configTexts,
  currentValue,
  gameUiLanguage,
  hintKey,
  labelKey,
  placeholderKey,
  sameRecord,
  setConfigValue,
  storedText,
  writtenTriples,
} from './settings/fields.js';
import { refreshUpscalers } from './settings/upscaler.js';

// An option label with a dot is a table key; any other is shown as it is.
const optionLabel = (label) => (label.includes('.') ? t(label) : label);

const inputId = (f) => `set-${f.id}`;

// Reads everything the form shows. A failing read_settings leaves an empty
// play folder, empty maps and no controls.ini.
async function load() {
  const [config, status] = await Promise.all([invoke('get_config'), invoke('game_status')]);
  let view = null;
  try {
    view = await invoke('read_settings');
  } catch {
    view = null;
  }
  const maps = { game: view?.game ?? {}, controls: view?.controls ?? {}, config: configTexts(config) };
  const values = {};
  for (const f of FIELDS) values[f.id] = currentValue(f, storedText(f, maps), currentLanguage());
  return {
    // The settings record loaded with the panel; Save and the language
    // switch write copies of it.
    config: { ...(config ?? {}) },
    running: status?.state === 'running',
    gameDir: typeof view?.game_dir === 'string' ? view.game_dir : '',
    controlsExists: view?.controls_exists === true,
    values,
    snapshot: { ...values },
    busy: false,
    switching: false,
  };
}

const available = (form, f) => f.file !== 'controls' || form.controlsExists;
const changedFields = (form) => FIELDS.filter((f) => form.values[f.id] !== form.snapshot[f.id]);

function controlHtml(form, f) {
  const id = inputId(f);
  const value = form.values[f.id];
  const disabled = !available(form, f) && html` disabled`;
  const placeholder = placeholderKey(f) && html` placeholder="${t(placeholderKey(f))}"`;
  switch (f.kind) {
    case 'select': {
      const options = f.options.map(([v, label]) => [v, optionLabel(label)]);
      // A stored value the form does not know is shown, and kept, as it is.
      if (!f.options.some(([v]) => v === value)) options.push([value, value]);
      return html`<select id="${id}" data-field="${f.id}"${disabled}>${options.map(
        ([v, label]) => html`<option value="${v}"${v === value && html` selected`}>${label}</option>`,
      )}</select>`;
    }
    case 'language':
      return html`<select id="${id}" data-language${disabled}>${languageList().map(
        ({ code, name }) => html`<option value="${code}"${code === value && html` selected`}>${name}</option>`,
      )}</select>`;
    case 'number':
      return html`<span class="number-field"><input type="number" id="${id}" data-field="${f.id}" inputmode="numeric" min="${
        f.min
      }" max="${f.max}" value="${value}"${disabled}>${f.unit && html`<span class="unit faint">${f.unit}</span>`}</span>`;
    case 'toggle':
      return switchHtml({ checked: value, id, disabled: !available(form, f), data: { toggle: f.id } });
    case 'path':
      return html`<span class="path-field"><input type="text" id="${id}" data-field="${f.id}" spellcheck="false" autocomplete="off" value="${value}"${placeholder}${disabled}><button type="button" class="btn" data-browse="${f.id}" data-focus-key="browse:${f.id}"${disabled}>${icon(
        'folder-open',
      )}<span>${t('common.browse')}</span></button></span>`;
    default:
      return html`<input type="text" id="${id}" data-field="${f.id}" spellcheck="false" autocomplete="off" value="${value}"${placeholder}${disabled}>`;
  }
}

function fieldHtml(form, f) {
  const hint = hintKey(f) && html`<p class="field-hint faint">${t(hintKey(f))}</p>`;
  const status =
    f.status &&
    f.status.when(form.values[f.id]) &&
    html`<div class="field-extra"><p class="field-status checking" data-status="${f.status.kind}">${icon(
      'hard-drive',
    )}<span class="status-text">${t('settings.files.checking')}</span></p></div>`;
  return html`
    <div class="field${available(form, f) ? '' : ' unavailable'}" data-row="${f.id}">
      <div class="field-text">
        <label class="field-label" for="${inputId(f)}">${t(labelKey(f))}</label>
        ${hint}
      </div>
      <div class="field-control">${controlHtml(form, f)}</div>
      ${status}
    </div>`;
}

function saveBarText(count) {
  if (count === 0) return t('common.noChanges');
  return count === 1 ? t('common.unsavedOne') : t('common.unsavedMany', { count });
}

function updateSaveBar(container, form) {
  const bar = container.querySelector('.save-bar');
  if (!bar) return;
  const count = changedFields(form).length;
  bar.classList.toggle('dirty', count > 0);
  bar.querySelector('.save-count').textContent = saveBarText(count);
  for (const b of bar.querySelectorAll('button')) b.disabled = count === 0 || form.busy;
  bar.querySelector('[data-save]').classList.toggle('busy', form.busy);
}

function panelHtml(form) {
  const dir = html`<code class="dir">${form.gameDir}</code>`;
  const banners = [];
  if (form.running) banners.push(banner('warn', t('settings.gameRunning')));
  if (!form.controlsExists) {
    banners.push(html`<div class="banner banner-info" role="status" data-banner="no-controls">${icon('info')}<span>${t(
      'settings.noControlsBefore',
    )}${dir}<span class="banner-line">${t('settings.noControlsAfter')}</span></span></div>`);
  }
  const cards = CARDS.map(
    (card) => html`
    <section class="card settings-card">
      <h2 class="card-title">${icon(card.icon)}<span>${t(card.title)}</span></h2>
      <div class="fields">${card.fields.map((f) => fieldHtml(form, f))}</div>
    </section>`,
  );
  // The bar takes the focus itself when Save or Revert, pressed, has
  // nothing left to do.
  return html`
    <section class="panel settings-panel" data-panel="settings">
      <header class="settings-head">
        <h1>${t('settings.title')}</h1>
        <p class="dim">${t('settings.introBefore')}${dir}${t('settings.introAfter')}</p>
      </header>
      ${banners}
      ${cards}
      <div class="save-bar" data-footer role="region" aria-label="${t('common.save')}" data-focus-key="save-bar" tabindex="-1">
        <span class="save-count" aria-live="polite"></span>
        <button type="button" class="btn btn-quiet" data-revert data-focus-key="revert">${icon('undo-2')}<span>${t('common.revert')}</span></button>
        <button type="button" class="btn btn-primary" data-save data-focus-key="save">${icon('save')}<span>${t('common.save')}</span></button>
      </div>
    </section>`;
}

// Writes the whole form from the form's values; the view keeps its scroll
// position and the focus stays on its control (ui/focus.js).
function renderForm(container, form, ctx) {
  if (!ctx.current) return;
  const view = document.getElementById('view');
  const top = view?.scrollTop ?? 0;
  wire(container, form, ctx);
  keepFocus(container, () => {
    setHtml(container, panelHtml(form));
    onCommittedChange(container.querySelector('select[data-language]'), (code) =>
      switchLanguage(container, form, ctx, code),
    );
    updateSaveBar(container, form);
    if (view) view.scrollTop = top;
  });
  refreshUpscalers();
}

// The form's actions; the table follows the form shown now.
function wire(container, form, ctx) {
  const again = () => renderForm(container, form, ctx);
  followFocus(container);
  onActions(container, {
    field(el) {
      form.values[el.dataset.field] = el.value;
      // Typing only refreshes the save bar, so the caret stays where it is.
      if (el.tagName === 'INPUT') updateSaveBar(container, form);
      else again();
    },
    toggle(el) {
      form.values[el.dataset.toggle] = el.checked;
      again();
    },
    browse: (_, id) => browse(form, FIELDS.find((f) => f.id === id), again),
    revert() {
      form.values = { ...form.snapshot };
      again();
    },
    save: () => save(container, form, ctx),
  });
}

// A file setting's relative value lives in the play folder, so its dialog
// starts there.
function pickStart(form, f) {
  const value = form.values[f.id];
  if (!f.pick || !value || /^([\\/]|[A-Za-z]:)/.test(value) || !form.gameDir) return value || null;
  return `${form.gameDir.replace(/[\\/]+$/, '')}/${value}`;
}

async function browse(form, f, again) {
  let chosen;
  try {
    const title = t('common.choose', { label: t(labelKey(f)) });
    const start = pickStart(form, f);
    chosen = f.pick
      ? await invoke('pick_setting_file', { title, kind: f.pick, start })
      : await invoke('pick_folder', { title, start });
  } catch (e) {
    notify(errorText(e), 'error');
    return;
  }
  if (typeof chosen !== 'string') return;
  form.values[f.id] = chosen;
  again();
}

async function save(container, form, ctx) {
  if (form.busy) return;
  const edits = [];
  const config = { ...form.config };
  for (const f of changedFields(form)) {
    for (const [section, key, value] of writtenTriples(f, form.values[f.id])) {
      if (f.file === 'config') setConfigValue(config, key, value);
      else edits.push({ file: f.file, section, key, value });
    }
  }
  form.busy = true;
  updateSaveBar(container, form);
  try {
    if (edits.length) await invoke('write_settings', { edits });
    if (!sameRecord(config, form.config)) {
      await invoke('save_config', { config });
      form.config = config;
      state.config = { ...config };
    }
  } catch (e) {
    notify(errorText(e), 'error');
    form.busy = false;
    updateSaveBar(container, form);
    return;
  }
  notify(t('common.settingsSaved'), 'ok');
  // Read back in place: the view stays where it was scrolled to.
  let fresh;
  try {
    fresh = await load();
  } catch (e) {
    notify(errorText(e), 'error');
    form.busy = false;
    updateSaveBar(container, form);
    return;
  }
  Object.assign(form, fresh);
  renderForm(container, form, ctx);
}

// The language acts at once: stored in the launcher's settings and as the
// game's own interface language, then the page switches. Unsaved changes
// of the other fields stay as they are.
async function switchLanguage(container, form, ctx, code) {
  if (code === currentLanguage() || form.switching) return;
  form.switching = true;
  try {
    const record = { ...form.config, lang: code };
    try {
      await invoke('save_config', { config: record });
    } catch (e) {
      notify(errorText(e), 'error');
      renderForm(container, form, ctx);
      return;
    }
    // The record Save starts from now holds the new language, so a later
    // Save cannot write the old one back.
    form.config = record;
    state.config = { ...state.config, lang: code };
    try {
      await invoke('write_settings', {
        edits: [{ file: 'game', section: 'gfx', key: 'ui_language', value: gameUiLanguage(code) }],
      });
    } catch {
      // The game's own language is a courtesy; the launcher's is stored.
    }
    await setLanguage(code);
    form.values.lang = code;
    form.snapshot.lang = code;
    renderForm(container, form, ctx);
    ctx.shell();
  } finally {
    form.switching = false;
  }
}

export async function render(container, ctx) {
  setHtml(container, loadingCard(t('home.loading')));
  const form = await load();
  renderForm(container, form, ctx);
}
