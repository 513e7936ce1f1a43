// The hero card screens of the home view: no project found, Build, and
// Ready with Play (following "game-status").

import { invoke } from '../../bridge.js';
import { state } from '../../app/state.js';
import { t } from '../../i18n/i18n.js';
import { onActions } from '../../ui/delegate.js';
import { followFocus, keepFocus } from '../../ui/focus.js';
import { errorText } from '../../ui/format.js';
import { html, setHtml } from '../../ui/html.js';
import { icon } from '../../ui/icons.js';
import { notify } from '../../ui/notify.js';

// A hero card: picture, heading, paragraph, buttons, optional small text.
// `textClass` marks the paragraph (a crash text is shown as danger).
function hero({ id, title, text, textClass = '', buttons, links = '', sub = '' }) {
  return html`
    <section class="hero card" id="home-card" data-screen="${id}">
      <img class="hero-picture" src="/icon.png" alt="" width="96" height="96">
      <div class="hero-body">
        <h1 class="hero-title">${title}</h1>
        <p class="hero-text ${textClass}">${text}</p>
        <div class="hero-actions">${buttons}</div>
        ${sub && html`<p class="hero-sub faint">${sub}</p>`}
      </div>
    </section>
    ${links && html`<nav class="home-footer">${links}</nav>`}`;
}

function button(id, picture, label, classes = 'btn', extra = {}) {
  return html`<button type="button" class="${classes}" id="${id}" data-action="${id}"${
    extra.disabled && html` disabled`
  }${extra.state && html` data-state="${extra.state}"`}>${icon(picture, extra.spin ? 'spin' : '')}<span>${label}</span></button>`;
}

const reportLink = () => button('home-report', 'circle-alert', t('home.report'), 'btn btn-quiet');

// The hero's buttons, one table for every hero the view draws.
function wire(home) {
  const toWizard = () => {
    state.wizardStep = 'files';
    home.again();
  };
  followFocus(home.container);
  onActions(home.container, {
    'home-open-settings': () => home.ctx.go('settings'),
    'home-build-button': toWizard,
    'home-rebuild': toWizard,
    'home-report': () => home.ctx.go('about', { focus: 'reportcard' }),
    'home-play': () => invoke('play').catch((e) => notify(errorText(e), 'error')),
    'home-folder': () => invoke('open_game_dir').catch((e) => notify(errorText(e), 'error')),
  });
}

export function renderNoRepo(home) {
  wire(home);
  setHtml(
    home.container,
    hero({
      id: 'norepo',
      title: t('home.noRepo.title'),
      text: t('home.noRepo.text'),
      buttons: button('home-open-settings', 'settings', t('home.openSettings'), 'btn btn-primary btn-big'),
    }),
  );
}

export function renderBuildHero(home) {
  wire(home);
  setHtml(
    home.container,
    hero({
      id: 'build',
      title: t('home.build.title'),
      text: t('home.build.text'),
      buttons: button('home-build-button', 'hammer', t('home.build.button'), 'btn btn-primary btn-big'),
      links: reportLink(),
      sub: t('home.build.sub'),
    }),
  );
}

// The crash text of a game status, or null.
export function crashText(status) {
  return status?.state === 'exited' && status?.crashed === true ? String(status.message ?? '') : null;
}

export async function renderReady(home) {
  let status;
  try {
    status = await invoke('game_status');
  } catch {
    status = { state: 'idle' };
  }
  if (!home.ctx.current) return;
  wire(home);
  const draw = () => {
    const running = status?.state === 'running';
    const crash = crashText(status);
    const play = running
      ? button('home-play', 'loader-circle', t('home.ready.running'), 'btn btn-primary btn-big', {
          disabled: true,
          spin: true,
          state: 'running',
        })
      : button('home-play', 'play', t('home.ready.play'), 'btn btn-primary btn-big', { state: 'idle' });
    const card = hero({
      id: 'ready',
      title: t('home.ready.title'),
      text: crash ?? t('home.ready.text'),
      textClass: crash !== null ? 'hero-crash' : '',
      buttons: play,
      links: [
        button('home-rebuild', 'refresh-cw', t('home.ready.rebuild'), 'btn btn-quiet'),
        button('home-folder', 'folder-open', t('home.ready.folder'), 'btn btn-quiet'),
        reportLink(),
      ],
    });
    keepFocus(home.container, () => setHtml(home.container, card));
  };
  home.ctx.onStatus((payload) => {
    status = payload;
    draw();
  });
  draw();
}
