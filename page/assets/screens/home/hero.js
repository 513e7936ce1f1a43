// The hero card screens of the home view: no project found, Build, and
// Ready with Play (following "game-status").

import { invoke } from '../../bridge.js';
import { state } from '../../app/state.js';
import { t } from '../../i18n/i18n.js';
import { esc } from '../../ui/escape.js';
import { errorText } from '../../ui/format.js';
import { icon, materializeIcons } from '../../ui/icons.js';
import { notify } from '../../ui/notify.js';

// A hero card: picture, heading, paragraph, buttons, optional small text.
// `textClass` marks the paragraph (a crash text is shown as danger).
function hero({ id, title, text, textClass = '', buttons, links = '', sub = '' }) {
  return `
    <section class="hero card" id="home-card" data-screen="${esc(id)}">
      <img class="hero-picture" src="/icon.png" alt="" width="96" height="96">
      <div class="hero-body">
        <h1 class="hero-title">${esc(title)}</h1>
        <p class="hero-text ${esc(textClass)}">${esc(text)}</p>
        <div class="hero-actions">${buttons}</div>
        ${sub ? `<p class="hero-sub faint">${esc(sub)}</p>` : ''}
      </div>
    </section>
    ${links ? `<nav class="home-footer">${links}</nav>` : ''}`;
}

function button(id, iconName, label, classes = 'btn') {
  return `<button type="button" class="${esc(classes)}" id="${esc(id)}">${icon(iconName)}<span>${esc(label)}</span></button>`;
}

const reportLink = () => button('home-report', 'circle-alert', t('home.report'), 'btn btn-quiet');

function wireReport(home) {
  home.container.querySelector('#home-report')?.addEventListener('click', () =>
    home.ctx.go('about', { focus: 'reportcard' }),
  );
}

export function renderNoRepo(home) {
  home.container.innerHTML = hero({
    id: 'norepo',
    title: t('home.noRepo.title'),
    text: t('home.noRepo.text'),
    buttons: button('home-open-settings', 'settings', t('home.openSettings'), 'btn btn-primary btn-big'),
  });
  materializeIcons(home.container);
  home.container.querySelector('#home-open-settings').addEventListener('click', () => home.ctx.go('settings'));
}

export function renderBuildHero(home) {
  home.container.innerHTML = hero({
    id: 'build',
    title: t('home.build.title'),
    text: t('home.build.text'),
    buttons: button('home-build-button', 'hammer', t('home.build.button'), 'btn btn-primary btn-big'),
    links: reportLink(),
    sub: t('home.build.sub'),
  });
  materializeIcons(home.container);
  home.container.querySelector('#home-build-button').addEventListener('click', () => {
    state.wizardStep = 'files';
    home.again();
  });
  wireReport(home);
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
  const draw = () => {
    const running = status?.state === 'running';
    const crash = crashText(status);
    const play = running
      ? button('home-play', 'loader-circle', t('home.ready.running'), 'btn btn-primary btn-big')
      : button('home-play', 'play', t('home.ready.play'), 'btn btn-primary btn-big');
    home.container.innerHTML = hero({
      id: 'ready',
      title: t('home.ready.title'),
      text: crash ?? t('home.ready.text'),
      textClass: crash !== null ? 'hero-crash' : '',
      buttons: play,
      links:
        button('home-rebuild', 'refresh-cw', t('home.ready.rebuild'), 'btn btn-quiet') +
        button('home-folder', 'folder-open', t('home.ready.folder'), 'btn btn-quiet') +
        reportLink(),
    });
    const playButton = home.container.querySelector('#home-play');
    if (running) {
      playButton.disabled = true;
      playButton.querySelector('.icon-slot').dataset.iconClass = 'spin';
    }
    playButton.dataset.state = running ? 'running' : 'idle';
    materializeIcons(home.container);
    playButton.addEventListener('click', () =>
      invoke('play').catch((e) => notify(errorText(e), 'error')),
    );
    home.container.querySelector('#home-rebuild').addEventListener('click', () => {
      state.wizardStep = 'files';
      home.again();
    });
    home.container.querySelector('#home-folder').addEventListener('click', () =>
      invoke('open_game_dir').catch((e) => notify(errorText(e), 'error')),
    );
    wireReport(home);
  };
  home.ctx.onStatus((payload) => {
    status = payload;
    draw();
  });
  draw();
}
