// A panel that loads from the backend and runs one action at a time (the
// saves view and the clean-up panel): a loading card first, then the
// rendered data; each action disables the panel's buttons, shows the
// turning loader on the pressed one, notices its error, and reloads.

import { banner, loadingCard } from './banner.js';
import { errorText } from './format.js';
import { iconSvg, materializeIcons } from './icons.js';
import { notify } from './notify.js';

// `load()` answers the data; `render(data)` fills `container` and wires it.
export function actionPanel(container, { load, render, loadingText }) {
  let busy = false;

  async function reload() {
    if (!container.querySelector(':scope > :not(.card-loading)')) {
      container.innerHTML = loadingCard(loadingText);
      materializeIcons(container);
    }
    let data;
    try {
      data = await load();
    } catch (e) {
      if (!container.isConnected) return;
      container.innerHTML = banner('danger', errorText(e));
      materializeIcons(container);
      notify(errorText(e), 'error');
      return;
    }
    if (!container.isConnected) return;
    await render(data);
    materializeIcons(container);
  }

  // Runs `action` for `button`; `okText` (a text or a function of the
  // answer) is noticed when it succeeds. Ignored while another action runs.
  async function run(button, action, okText) {
    if (busy) return;
    busy = true;
    const buttons = [...container.querySelectorAll('button')].filter((b) => !b.disabled);
    for (const b of buttons) b.disabled = true;
    button?.classList.add('busy');
    const loader = button ? document.createElement('span') : null;
    if (loader) {
      loader.className = 'btn-loader';
      loader.innerHTML = iconSvg('loader-circle', 'spin');
      button.prepend(loader);
    }
    try {
      const answer = await action();
      const text = typeof okText === 'function' ? okText(answer) : okText;
      if (text) notify(text, 'ok');
    } catch (e) {
      notify(errorText(e), 'error');
    } finally {
      loader?.remove();
      button?.classList.remove('busy');
      for (const b of buttons) b.disabled = false;
      busy = false;
    }
    await reload();
  }

  return {
    reload,
    run,
    get busy() {
      return busy;
    },
  };
}
