// The home screen. For now: the welcome card with the game's state, and the
// way to the issue report; the setup wizard takes the wizard steps.

import { invoke } from '../bridge.js';
import { t } from '../i18n/i18n.js';
import { esc } from '../ui/escape.js';
import { icon } from '../ui/icons.js';
import { state } from '../app/state.js';

export async function render(container, ctx) {
  const step = state.wizardStep;
  container.innerHTML = `
    <section class="hero card" id="home-card"${step ? ` data-wizard-step="${esc(step)}"` : ''}>
      <img class="hero-picture" src="/icon.png" alt="" width="96" height="96">
      <div class="hero-body">
        <h1 class="hero-title">${esc(t('home.build.title'))}</h1>
        <p class="hero-text">${esc(t('home.build.text'))}</p>
        <p class="hero-state"><span class="chip" id="home-game-state"></span></p>
      </div>
    </section>
    <p class="home-footer">
      <button type="button" class="btn btn-quiet" id="home-report">${icon('circle-alert')}<span>${esc(
        t('home.report'),
      )}</span></button>
    </p>`;
  const chip = container.querySelector('#home-game-state');
  const show = (status) => {
    const running = status?.state === 'running';
    chip.textContent = running ? t('home.ready.running') : '';
    chip.dataset.state = status?.state ?? '';
    chip.classList.toggle('chip-ok', running);
    chip.hidden = !running;
  };
  container.querySelector('#home-report').addEventListener('click', () => ctx.go('about', { focus: 'reportcard' }));
  // An event that arrives while the status is asked for is the newer news.
  let heard = false;
  ctx.onStatus((status) => {
    heard = true;
    show(status);
  });
  const status = await invoke('game_status');
  if (!heard) show(status);
}
