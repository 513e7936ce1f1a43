// The wizard's build step: heading, progress, the engine's steps and its
// log, drawn from the setup status and again after every "setup-status".
// Step titles are the engine's own and shown as they come.

import { invoke } from '../../bridge.js';
import { state } from '../../app/state.js';
import { t } from '../../i18n/i18n.js';
import { turnMessage } from '../../i18n/messages.js';
import { onActions } from '../../ui/delegate.js';
import { disableFor, followFocus, keepFocus } from '../../ui/focus.js';
import { errorText } from '../../ui/format.js';
import { html, setHtml } from '../../ui/html.js';
import { icon } from '../../ui/icons.js';
import { announce } from '../../ui/live.js';
import { notify } from '../../ui/notify.js';

// The buffer keeps at most this many lines, cut back to the last KEEP.
const LOG_LIMIT = 2000;
const LOG_KEEP = 1000;
// Lines the log box shows.
const LOG_SHOWN = 300;

// The build's percentage (0 to 100) from a setup status.
export function buildPercent(status) {
  const progress = status?.progress ?? {};
  const steps = Array.isArray(status?.steps) ? status.steps : [];
  const total = Number(progress.total) || 0;
  if (total !== 0) return Math.min(100, (100 * (Number(progress.done) || 0)) / total);
  if (steps.length) return (100 * steps.filter((s) => s.state === 'done').length) / steps.length;
  return 0;
}

// Adds `lines` to the page's build log, keeping it bounded.
export function appendLog(lines) {
  state.buildLog.push(...(Array.isArray(lines) ? lines.map(String) : []));
  if (state.buildLog.length > LOG_LIMIT) state.buildLog = state.buildLog.slice(-LOG_KEEP);
}

function logText() {
  return state.buildLog.slice(-LOG_SHOWN).join('\n');
}

const STEP_BADGES = {
  done: ['circle-check', ''],
  running: ['loader-circle', 'spin'],
  error: ['circle-x', ''],
};
const STEP_CLASSES = { done: 'ok', running: 'running', error: 'danger', todo: 'todo' };
// The badges are pictures: a screen reader gets the state in words.
const STEP_WORDS = {
  done: 'wiz.build.state.done',
  running: 'wiz.build.state.running',
  error: 'wiz.build.state.error',
  stopped: 'wiz.build.state.stopped',
};

// Whether the end of a build is still to be told: set when one starts or is
// seen running, cleared once its outcome has been read out. It lives with
// the page, so a build that ends while another view is shown is told when
// its step is shown again.
let outcomePending = false;

// A build was started: its end is to be told.
export function expectBuildOutcome() {
  outcomePending = true;
}

// The engine's step file still names the step it was on after a pause or a
// failure, so that step reads "running" although nothing runs: it then shows
// as stopped there (a cross after a failure, a plain circle after a pause).
function shownState(step, runs, failed) {
  if (step.state !== 'running' || runs) return step.state;
  return failed ? 'error' : 'stopped';
}

function stepTile(step, runs, failed) {
  const shown = shownState(step, runs, failed);
  const [name, spin] = STEP_BADGES[shown] ?? ['circle', ''];
  return html`<li class="tile step-tile ${STEP_CLASSES[shown] ?? ''}" data-state="${step.state}">
    ${icon(name, spin)}<div class="tile-body"><div class="tile-title">${step.title}</div>${
      step.detail && html`<div class="tile-detail dim">${step.detail}</div>`
    }<div class="sr-only">${t(STEP_WORDS[shown] ?? 'wiz.build.state.todo')}</div></div></li>`;
}

function button(id, label, picture, classes = 'btn') {
  return html`<button type="button" class="${classes}" id="${id}" data-action="${id}">${icon(picture)}<span>${label}</span></button>`;
}

export function renderBuild(home) {
  const { container, ctx } = home;
  let status = home.setup;
  // Answers of setup_status may come back out of order (Try again's and an
  // event's): only the latest asked replaces the status.
  let asked = 0;
  let applied = 0;
  const refresh = async () => {
    const ticket = ++asked;
    const answer = await invoke('setup_status');
    if (ticket > applied) {
      applied = ticket;
      status = answer;
    }
  };

  // What the last full draw showed: while the card keeps its heading, its
  // buttons and its log box, a new status only changes the texts, the bar and
  // the steps in place, so a button being pressed or holding the focus stays
  // the same element (progress can arrive many times a second).
  let drawnFrame = '';
  let drawnSteps = '';

  const update = (card, { progress, lead, percent, steps, stepsHtml }) => {
    const $ = (sel) => card.querySelector(sel);
    card.dataset.state = progress.state ?? '';
    $('#build-lead').textContent = lead;
    const bar = $('.build-progress .progress');
    bar.setAttribute('aria-valuenow', percent.toFixed(1));
    bar.firstElementChild.style.width = `${percent.toFixed(1)}%`;
    $('#build-percent').textContent = `${percent.toFixed(1)} %`;
    if (stepsHtml !== drawnSteps) {
      setHtml($('.step-list'), steps);
      drawnSteps = stepsHtml;
    }
  };

  const draw = () => {
    const progress = status?.progress ?? {};
    const steps = Array.isArray(status?.steps) ? status.steps : [];
    const runs = progress.state === 'running';
    const failed = progress.state === 'error';
    const finished = status?.complete === true && !runs;
    const percent = buildPercent(status);
    const heading = finished ? 'wiz.build.done' : failed ? 'wiz.build.failed' : 'wiz.build.title';
    const message = typeof progress.message === 'string' ? progress.message : '';
    // A failure's text stays whole; the backend's known progress texts (a
    // pause, the shader precompile) show in the player's language.
    let lead = turnMessage(message) || t('wiz.build.lead');
    if (failed) lead = message;
    else if (finished) lead = t('wiz.build.doneText');
    const tiles = steps.map((step) => stepTile(step, runs, failed));
    const stepsHtml = String(html`${tiles}`);
    if (runs) outcomePending = true;
    else if (outcomePending) {
      outcomePending = false;
      announce(finished || failed ? [t(heading), lead] : [lead]);
    }
    // The heading tells finished and failed apart; whether it runs picks the buttons.
    const frame = JSON.stringify([heading, runs, state.logShown]);
    const shown = container.querySelector('#home-card[data-screen="build"]');
    if (shown && frame === drawnFrame) {
      update(shown, { progress, lead, percent, steps: tiles, stepsHtml });
      return;
    }
    drawnFrame = frame;
    drawnSteps = stepsHtml;
    const buttons = [
      button('build-log-toggle', t(state.logShown ? 'wiz.build.hideLog' : 'wiz.build.showLog'),
        state.logShown ? 'chevron-up' : 'chevron-down', 'btn btn-quiet'),
      button('build-open-log', t('wiz.build.openLog'), 'scroll-text', 'btn btn-quiet'),
      html`<span class="grow"></span>`,
    ];
    if (runs) buttons.push(button('build-cancel', t('wiz.build.cancel'), 'x'));
    if (!runs && !finished) {
      buttons.push(button('wizard-back', t('wiz.back'), 'arrow-left', 'btn btn-quiet'));
      buttons.push(button('build-retry', t('wiz.build.retry'), 'rotate-cw', 'btn btn-primary'));
    }
    if (finished) buttons.push(button('build-play', t('wiz.build.play'), 'play', 'btn btn-primary'));
    keepFocus(container, () =>
      setHtml(
        container,
        html`
      <section class="card wizard" id="home-card" data-screen="build" data-wizard-step="build" data-state="${progress.state ?? ''}">
        <h1 class="wizard-title">${t(heading)}</h1>
        <p class="wizard-lead ${failed ? 'danger-text' : 'dim'}" id="build-lead">${lead}</p>
        <div class="build-progress">
          <div class="progress" role="progressbar" aria-label="${t('wiz.build.progress')}"
            aria-valuemin="0" aria-valuemax="100" aria-valuenow="${percent.toFixed(1)}"><span style="width: ${percent.toFixed(1)}%"></span></div>
          <span class="num build-percent" id="build-percent">${percent.toFixed(1)} %</span>
        </div>
        <ol class="tile-stack step-list">${tiles}</ol>
        ${state.logShown && html`<pre class="log build-log" id="build-log" tabindex="0" role="region" aria-label="${t('wiz.build.log')}"></pre>`}
        <footer class="wizard-footer" data-footer>${buttons}</footer>
      </section>`,
      ),
    );
    const log = container.querySelector('#build-log');
    if (log) {
      log.textContent = logText();
      log.scrollTop = log.scrollHeight;
    }
  };

  followFocus(container);
  onActions(container, {
    'build-log-toggle': () => {
      state.logShown = !state.logShown;
      draw();
    },
    'build-open-log': () => invoke('open_setup_log').catch((e) => notify(errorText(e), 'error')),
    'build-cancel': () => invoke('cancel_setup').catch(() => {}),
    'wizard-back': () => {
      state.wizardStep = 'options';
      home.again();
    },
    'build-retry': async (b) => {
      const enable = disableFor(b);
      try {
        await invoke('start_setup');
        expectBuildOutcome();
        await refresh();
      } catch (err) {
        notify(errorText(err), 'error');
        enable();
      }
      if (ctx.current) draw();
    },
    'build-play': () => {
      state.wizardStep = null;
      home.again();
    },
  });

  ctx.onLog((lines) => {
    appendLog(lines);
    const log = container.querySelector('#build-log');
    if (log) {
      log.textContent = logText();
      log.scrollTop = log.scrollHeight;
    }
  });
  const onSetup = async () => {
    try {
      await refresh();
    } catch {
      // The previous status stays.
    }
    if (ctx.current) draw();
  };
  ctx.onSetup(onSetup);
  draw();
  // Events sent between the view's own status call and this receiver were
  // dropped: while a build runs, ask once more so none of them is missed.
  if (status?.progress?.state === 'running') onSetup();
}
