// The about panel: the launcher and its version, the update card (shared
// with the update view), recording an issue report, what the launcher is
// built with, the credits and the legal note.

import { invoke } from '../bridge.js';
import { t } from '../i18n/i18n.js';
import { onActions } from '../ui/delegate.js';
import { whileDisabled } from '../ui/focus.js';
import { errorText } from '../ui/format.js';
import { html, setHtml } from '../ui/html.js';
import { icon } from '../ui/icons.js';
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
  setHtml(
    container,
    html`
    <section class="panel about" data-panel="about" aria-label="${t('about.title')}">
      <section class="card about-head">
        <img class="about-picture" src="/icon.png" alt="" width="64" height="64">
        <div class="about-head-body">
          <h1 class="about-name">${t('brand.name')}</h1>
          <p class="dim">${t('about.intro')}</p>
          <dl class="about-facts">
            <dt>${t('about.version')}</dt>
            <dd><span class="chip num" id="about-version">${`${t('about.launcherWord')} ${screen.version}`}</span></dd>
            <dt>${t('about.licence')}</dt>
            <dd class="dim">${t('about.licenceText')}</dd>
          </dl>
        </div>
      </section>
      <section class="card" id="updatecard"></section>
      <section class="card" id="reportcard">
        <h2 class="card-title">${icon('scroll-text')}<span>${t('about.reportTitle')}</span></h2>
        <p class="dim">${t('about.reportHint')}</p>
        <div class="update-actions">
          ${button('report-start', 'file-text', t('about.reportStart'))}
          ${button('report-open', 'folder-open', t('about.reportOpen'))}
        </div>
      </section>
      <div class="about-columns">
        <section class="card" id="about-built">
          <h2 class="card-title">${icon('wrench')}<span>${t('about.builtWith')}</span></h2>
          <ul class="about-chips">${BUILT_WITH.map((name) => html`<li class="chip">${name}</li>`)}</ul>
        </section>
        <section class="card" id="about-credits">
          <h2 class="card-title">${icon('info')}<span>${t('about.credits')}</span></h2>
          <p class="dim">${t('about.creditsText')}</p>
        </section>
      </div>
      <p class="about-legal faint" id="about-legal">${icon('shield-check')}<span>${t('about.legal')}</span></p>
    </section>`,
  );

  const report = container.querySelector('#reportcard');
  onActions(report, {
    'report-start': (start) =>
      whileDisabled(start, async () => {
        const loader = document.createElement('span');
        loader.className = 'btn-loader';
        setHtml(loader, icon('loader-circle', 'spin'));
        start.prepend(loader);
        try {
          await invoke('start_report');
          notify(t('about.reportStarted'), 'ok');
        } catch (e) {
          notify(errorText(e), 'error');
        } finally {
          loader.remove();
        }
      }),
    'report-open': () => invoke('open_reports_dir').catch((e) => notify(errorText(e), 'error')),
  });
}

export async function render(container) {
  await openUpdates(container, layout);
}
