// What the about panel and the update view share: the package version, the
// settings record, the update status polled every 500 ms while an update
// runs, and the update card with its check, start, cancel and restart.
// The page never listens to "update-status": it asks.

import { invoke, version } from '../../bridge.js';
import { checkForUpdate, onUpdateCheck, updateAvailable, updateCheck } from '../../app/update-check.js';
import { t } from '../../i18n/i18n.js';
import { banner, button as drawButton, loadingCard } from '../../ui/banner.js';
import { onActions } from '../../ui/delegate.js';
import { followFocus, keepFocus } from '../../ui/focus.js';
import { errorText } from '../../ui/format.js';
import { html, setHtml } from '../../ui/html.js';
import { icon } from '../../ui/icons.js';
import { announce } from '../../ui/live.js';
import { notify } from '../../ui/notify.js';
import { switchHtml } from '../../ui/switch.js';
import { turnMessage } from '../../i18n/messages.js';
import { notesToHtml } from './notes.js';

const POLL_MS = 500;
const MIB = 2 ** 20;

// A button with an icon and a label.
export function button(id, picture, label, classes = 'btn', disabled = false) {
  return drawButton({ id, action: id, picture, label, classes, disabled });
}

// Percent of a download, or null when its size is not known.
export function percentOf(status) {
  const total = Number(status?.total) || 0;
  if (!total) return null;
  return Math.max(0, Math.min(100, Math.floor((100 * (Number(status.done) || 0)) / total)));
}

function progressBar(status) {
  const pct = percentOf(status);
  const name = t('about.progress');
  if (pct === null) {
    return html`<div class="progress indeterminate" id="update-progress" role="progressbar" aria-label="${name}"><span></span></div>`;
  }
  return html`<div class="progress" id="update-progress" role="progressbar" aria-label="${name}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${pct}"><span style="width: ${pct}%"></span></div>`;
}

// The card's body: the first case that applies.
function body(screen) {
  const status = updateCheck.status ?? {};
  const result = updateCheck.result;
  if (result?.package === false) return html`<p class="update-line">${t('about.checkout')}</p>`;
  const failure = status.state === 'error' && banner('danger', turnMessage(status.message));

  if (status.state === 'done') {
    let decision = null;
    if (status.rebuild === true) {
      const reason = status.rebuild_reason ? ` (${status.rebuild_reason})` : '';
      const rest = t('about.rebuildNeededRest').replace('{reason}', () => reason);
      decision = html`<div class="banner banner-warn" role="status" id="update-rebuild">${icon('hammer')}<span><strong>${t(
        'about.rebuildNeeded',
      )}</strong>${rest}</span></div>`;
    } else if (status.rebuild === false) {
      decision = banner('ok', t('about.rebuildNotNeeded'));
    }
    return html`${banner('ok', turnMessage(status.message))}${decision}<div class="update-actions">${button(
      'update-restart',
      'rotate-cw',
      t('about.restartLauncher'),
      'btn btn-primary',
    )}</div>`;
  }

  if (status.state === 'running') {
    const cancel = button('update-cancel', 'x', t('common.cancel'), 'btn btn-quiet', status.phase !== 'download');
    return html`<div class="update-running">
        <div class="update-progress-head"><span id="update-message" class="num">${turnMessage(status.message)}</span>${cancel}</div>
        ${progressBar(status)}
        <span class="update-percent dim num" id="update-percent">${percentOf(status) === null ? '' : `${percentOf(status)} %`}</span>
      </div>`;
  }

  if (updateAvailable()) {
    const latest = result.latest;
    const size = Math.round((Number(latest.size) || 0) / MIB);
    const offer = latest.asset_url
      ? html`<p class="faint">${t('about.downloadHint')}</p><div class="update-actions">${button(
          'update-start',
          'download',
          t('about.updateTo', { version: latest.version }),
          'btn btn-primary',
          screen.starting,
        )}</div>`
      : banner('info', t('about.noPackage'));
    return html`<p class="update-available"><strong>${t('about.available', { version: latest.version })}</strong> <span class="faint num">${t(
      'about.availableMeta',
      { current: result.current, size },
    )}</span></p>${latest.notes && html`<div class="release-notes" id="release-notes">${notesToHtml(latest.notes)}</div>`}${
      latest.page &&
      html`<p class="update-page dim">${t('about.fullNotes')} <span class="path" title="${latest.page}">${latest.page}</span></p>`
    }${failure}${offer}`;
  }

  // A failure stays shown without an update on offer too: start-up reports
  // here what it could not put right after an earlier update.
  if (updateCheck.checking) {
    return html`${failure}<p class="update-line dim">${icon('loader-circle', 'spin')}<span>${t('about.checking')}</span></p>`;
  }
  if (updateCheck.error) {
    return html`${failure}<p class="update-line"><span class="chip chip-danger" id="update-error">${updateCheck.error}</span></p>`;
  }
  if (result) return html`${failure}<p class="update-line">${t('about.latest', { version: result.current })}</p>`;
  return html`${failure}<p class="update-line dim">${t('about.notChecked')}</p>`;
}

function cardHtml(screen) {
  const running = updateCheck.status?.state === 'running';
  const onStart = screen.config?.skip_update_check !== true;
  return html`
    <h2 class="card-title">${icon('circle-arrow-up')}<span>${t('about.updates')}</span></h2>
    <div class="update-body">${body(screen)}</div>
    <div class="update-foot">
      ${button('update-check', 'refresh-cw', t('about.checkNow'), 'btn', updateCheck.checking || running)}
      ${switchHtml({
        checked: onStart,
        id: 'update-on-start',
        text: t('about.checkOnStart'),
        disabled: !screen.config,
        data: { action: 'update-on-start' },
      })}
    </div>`;
}

async function startUpdate(screen) {
  screen.starting = true;
  screen.render();
  try {
    await invoke('start_update', { release: updateCheck.result.latest });
    updateCheck.status = (await invoke('update_status')) ?? updateCheck.status;
  } catch (e) {
    notify(turnMessage(errorText(e)), 'error');
  } finally {
    screen.starting = false;
  }
  screen.render();
}

async function saveOnStart(screen, checked) {
  if (!screen.config) return;
  const before = screen.config.skip_update_check;
  screen.config.skip_update_check = !checked;
  try {
    await invoke('save_config', { config: screen.config });
  } catch (e) {
    // The switch goes back to what the settings file still says.
    screen.config.skip_update_check = before;
    notify(errorText(e), 'error');
    screen.render();
  }
}

// The card's actions, wired once on the card: its buttons come and go.
function wire(card, screen) {
  followFocus(card);
  onActions(card, {
    'update-check': () => checkForUpdate(),
    'update-start': () => startUpdate(screen),
    'update-cancel': () => invoke('cancel_update').catch(() => {}),
    'update-restart': () => invoke('restart_launcher').catch((e) => notify(errorText(e), 'error')),
    'update-on-start': (box) => saveOnStart(screen, box.checked),
  });
}

// While an update runs in one phase only the line above the bar, the bar and
// the percentage change: they move in place, so Cancel stays the button being
// pressed and a moving bar finishes its sweep. A bar that learns its size
// turns from moving to measured; one that loses it is drawn anew. False when
// the card must be drawn anew.
function showRunning(card, status, drawnPhase) {
  const bar = card.querySelector('#update-progress');
  const pct = percentOf(status);
  if (status?.state !== 'running' || status.phase !== drawnPhase || !bar) return false;
  if (pct === null && !bar.classList.contains('indeterminate')) return false;
  if (pct !== null) {
    bar.classList.remove('indeterminate');
    bar.setAttribute('aria-valuemin', '0');
    bar.setAttribute('aria-valuemax', '100');
    bar.setAttribute('aria-valuenow', String(pct));
    bar.firstElementChild.style.width = `${pct}%`;
  }
  card.querySelector('#update-percent').textContent = pct === null ? '' : `${pct} %`;
  card.querySelector('#update-message').textContent = turnMessage(status.message);
  return true;
}

// Opens the update part of a screen. `layout(screen)` writes the screen into
// `container` with an empty `#updatecard` section and wires its own parts;
// the card is then drawn, and drawn again as the status and the check move,
// until the container leaves the document.
export async function openUpdates(container, layout) {
  if (!container.firstElementChild) setHtml(container, loadingCard(t('home.loading')));
  let packageVersion;
  try {
    packageVersion = String((await version()) || 'dev');
  } catch {
    packageVersion = 'dev';
  }
  // Neither failure takes the rest of the screen away: without the status
  // the last one seen stays; without the settings record the switch cannot
  // write it back, so it stays disabled rather than save a record it never read.
  const [config, status] = await Promise.allSettled([invoke('get_config'), invoke('update_status')]);
  if (status.status === 'fulfilled' && status.value) updateCheck.status = status.value;
  if (config.status === 'rejected') notify(errorText(config.reason), 'error');
  if (!container.isConnected) return;

  const screen = {
    container,
    version: packageVersion,
    config: config.status === 'fulfilled' && config.value && typeof config.value === 'object' ? config.value : null,
    starting: false,
    drawnPhase: null,
    render() {
      const card = container.querySelector('#updatecard');
      if (!card) return;
      const status = updateCheck.status;
      // The end of an update this screen watched is read out.
      if (screen.drawnPhase !== null && status?.state !== 'running') announce(turnMessage(status?.message));
      screen.drawnPhase = status?.state === 'running' ? status.phase : null;
      // A redraw keeps the keyboard focus on the control that had it.
      wire(card, screen);
      keepFocus(card, () => setHtml(card, cardHtml(screen)));
    },
    // After a new status: in place while the update stays in one phase.
    refresh() {
      const card = container.querySelector('#updatecard');
      if (!card || !showRunning(card, updateCheck.status, screen.drawnPhase)) screen.render();
    },
  };

  let polling = false;
  const timer = setInterval(async () => {
    if (!container.isConnected) {
      clearInterval(timer);
      return;
    }
    if (updateCheck.status?.state !== 'running' || polling) return;
    polling = true;
    try {
      updateCheck.status = (await invoke('update_status')) ?? updateCheck.status;
    } catch {
      // The last status stays.
    } finally {
      polling = false;
    }
    if (container.isConnected) screen.refresh();
  }, POLL_MS);

  const stopListening = onUpdateCheck(() => {
    if (!container.isConnected) {
      stopListening();
      return;
    }
    screen.refresh();
  });

  layout(screen);
  screen.render();
  return screen;
}
