// A panel that loads from the backend and runs one action at a time (the
// saves view and the clean-up panel): a loading card first, then the
// rendered data; each action disables the panel's buttons and check boxes,
// shows the turning loader on the pressed one, notices its error, and
// reloads. A failed load is noticed and the panel renders what it last
// had; when nothing has arrived yet, `render` gets no data and the error
// text, for its danger banner.

import { loadingCard } from './banner.js';
import { focusSpot, followFocus, restoreFocus } from './focus.js';
import { errorText } from './format.js';
import { setHtml } from './html.js';
import { icon } from './icons.js';
import { notify } from './notify.js';

// `load()` answers the data; `render(data, failure)` answers the markup of
// `container` (`failure` is the load's error text while no data has
// arrived). Each draw keeps the keyboard focus where it was (ui/focus.js).
export function actionPanel(container, { load, render, loadingText }) {
  let busy = false;
  let last = null;
  let loaded = false;
  followFocus(container);

  function draw(failure, spot = focusSpot(container)) {
    setHtml(container, render(last, failure));
    restoreFocus(spot, container);
  }

  async function reload(spot) {
    if (!container.querySelector(':scope > :not(.card-loading)')) {
      setHtml(container, loadingCard(loadingText));
    }
    let data;
    try {
      data = await load();
    } catch (e) {
      if (!container.isConnected) return;
      notify(errorText(e), 'error');
      return draw(loaded ? undefined : errorText(e), spot);
    }
    if (!container.isConnected) return;
    last = data;
    loaded = true;
    draw(undefined, spot);
  }

  // Runs `action` for `button`; `okText` (a text or a function of the
  // answer) is noticed as `okKind` when it succeeds. Ignored while another
  // action runs.
  async function run(button, action, okText, okKind = 'ok') {
    if (busy) return;
    busy = true;
    // Where the focus is now: the pressed button loses it while disabled.
    const spot = focusSpot(container);
    const buttons = [...container.querySelectorAll('button, input')].filter((b) => !b.disabled);
    for (const b of buttons) b.disabled = true;
    button?.classList.add('busy');
    const loader = button ? document.createElement('span') : null;
    if (loader) {
      loader.className = 'btn-loader';
      setHtml(loader, icon('loader-circle', 'spin'));
      button.prepend(loader);
    }
    try {
      const answer = await action();
      const text = typeof okText === 'function' ? okText(answer) : okText;
      if (text) notify(text, okKind);
    } catch (e) {
      notify(errorText(e), 'error');
    } finally {
      loader?.remove();
      button?.classList.remove('busy');
      for (const b of buttons) b.disabled = false;
      busy = false;
    }
    // Focus that moved on meanwhile is kept where it went.
    const moved = container.contains(document.activeElement);
    await reload(moved ? undefined : (spot ?? undefined));
  }

  return {
    reload,
    run,
    // Renders the last data again (after a change of the screen's own state).
    redraw: () => (loaded ? draw() : undefined),
    get busy() {
      return busy;
    },
  };
}
