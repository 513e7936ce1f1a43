// The home view: the hero card (no project found, Build, or Ready with
// Play), or the setup wizard's step with its step pill in the title bar.
// Each render asks the backend afresh which of them to show.

import { invoke } from '../bridge.js';
import { state } from '../app/state.js';
import { t } from '../i18n/i18n.js';
import { loadingCard } from '../ui/banner.js';
import { setHtml } from '../ui/html.js';
import { renderBuild } from './home/build.js';
import { renderFiles } from './home/files.js';
import { renderBuildHero, renderNoRepo, renderReady } from './home/hero.js';
import { renderOptions } from './home/options.js';
import { showStepPill } from './home/pill.js';

export async function render(container, ctx) {
  if (!container.firstElementChild) setHtml(container, loadingCard(t('home.loading')));
  // The build's status matters only with a repository, but asking for it
  // alongside costs nothing and saves a round trip on every start.
  const [config, overview, status] = await Promise.all([
    invoke('get_config'),
    invoke('get_overview'),
    invoke('setup_status').catch(() => null),
  ]);
  const setup = overview?.repo_ok ? status : null;
  if (!ctx.current) return;
  if (!state.wizardStep && setup?.progress?.state === 'running') state.wizardStep = 'build';
  showStepPill(state.wizardStep);

  // Every screen of the view re-renders home through this.
  const home = { container, ctx, config: config ?? {}, overview: overview ?? {}, setup, again: () => ctx.go('home') };
  if (!overview?.repo_ok) return renderNoRepo(home);
  if (state.wizardStep === 'files') return renderFiles(home);
  if (state.wizardStep === 'options') return renderOptions(home);
  if (state.wizardStep) return renderBuild(home);
  if (setup?.complete && overview.exe_exists) return renderReady(home);
  return renderBuildHero(home);
}
