// The about panel: the launcher and its version, the update card (shared
// with the update view), recording an issue report, what the launcher is
// built with, the credits and the legal note.

import { invoke } from '../bridge.js';
import { t } from '../i18n/i18n.js';
import { esc } from '../ui/escape.js';
import { errorText } from '../ui/format.js';
import { icon, iconSvg, materializeIcons } from '../ui/icons.js';
import { notify } from '../ui/notify.js';
import { button, openUpdates } from './about/updates.js';

// Names of projects, as their makers write them; not translated.
const BUILT_WITH = [
  'C++23',
  'GTK 3',
  'WebKitGTK',
  'nlohmann/json',
  '{fmt}',
  'cpp-httplib',
  'OpenSSL',
  'Zstandard',
  'Brotli',
  'curl',
  'libarchive (bsdtar)',
  'Lucide icons (ISC)',
];

function layout(screen) {
  const { container } = screen;
  container.innerHTML = `
    <section class="panel about" data-panel="about" aria-label="${esc(t('about.title'))}">
      <section class="card about-head">
        <img class="about-picture" src="/icon.png" alt="" width="64" height="64">
        <div class="about-head-body">
          <h1 class="about-name">${esc(t('brand.name'))}</h1>
          <p class="dim">${esc(t('about.intro'))}</p>
          <dl class="about-facts">
            <dt>${esc(t('about.version'))}</dt>
            <dd><span class="chip num" id="about-version">${esc(`${t('about.launcherWord')} ${screen.version}`)}</span></dd>
            <dt>${esc(t('about.licence'))}</dt>
            <dd class="dim">${esc(t('about.licenceText'))}</dd>
          </dl>
        </div>
      </section>
      <section class="card" id="updatecard"></section>
      <section class="card" id="reportcard">
        <h2 class="card-title">${icon('scroll-text')}<span>${esc(t('about.reportTitle'))}</span></h2>
        <p class="dim">${esc(t('about.reportHint'))}</p>
        <div class="update-actions">
          ${button('report-start', 'file-text', t('about.reportStart'))}
          ${button('report-open', 'folder-open', t('about.reportOpen'))}
        </div>
      </section>
      <div class="about-columns">
        <section class="card" id="about-built">
          <h2 class="card-title">${icon('wrench')}<span>${esc(t('about.builtWith'))}</span></h2>
          <ul class="about-chips">${BUILT_WITH.map((name) => `<li class="chip">${esc(name)}</li>`).join('')}</ul>
        </section>
        <section class="card" id="about-credits">
          <h2 class="card-title">${icon('info')}<span>${esc(t('about.credits'))}</span></h2>
          <p class="dim">${esc(t('about.creditsText'))}</p>
        </section>
      </div>
      <p class="about-legal faint" id="about-legal">${icon('shield-check')}<span>${esc(t('about.legal'))}</span></p>
    </section>`;
  materializeIcons(container);

  const start = container.querySelector('#report-start');
  start.addEventListener('click', async () => {
    if (start.disabled) return;
    start.disabled = true;
    const loader = document.createElement('span');
    loader.className = 'btn-loader';
    loader.innerHTML = iconSvg('loader-circle', 'spin');
    start.prepend(loader);
    try {
      await invoke('start_report');
      notify(t('about.reportStarted'), 'ok');
    } catch (e) {
      notify(errorText(e), 'error');
    } finally {
      loader.remove();
      start.disabled = false;
    }
  });
  container
    .querySelector('#report-open')
    .addEventListener('click', () => invoke('open_reports_dir').catch((e) => notify(errorText(e), 'error')));
}

export async function render(container) {
  await openUpdates(container, layout);
}
