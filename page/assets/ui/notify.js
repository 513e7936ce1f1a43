// Notices in the stack at the bottom right: text only, never markup.
// A notice keeps its lifetime, but the clock stops while the pointer is on
// it or the focus is in it, so a long one can be read to its end; an error
// can also be closed by hand. The stack sits above the view's footer (its
// buttons stay clickable) and every notice is read out: errors at once,
// others when the reader is free.

import { t } from '../i18n/i18n.js';
import { setHtml } from './html.js';
import { icon } from './icons.js';
import { announce } from './live.js';

const LIFETIME_MS = { error: 7000, other: 3500 };
// The bars at the bottom of a view that hold its buttons.
const FOOTERS = '#view [data-footer]';
const GAP_PX = 8;
const EDGE_PX = 24;

let watching = null;

// Lifts the stack above the lowest footer in sight.
function placeStack() {
  const stack = document.getElementById('toast');
  if (!stack) return;
  let bottom = EDGE_PX;
  for (const footer of document.querySelectorAll(FOOTERS)) {
    const box = footer.getBoundingClientRect();
    if (!box.height || box.top >= window.innerHeight || box.bottom <= 0) continue;
    bottom = Math.max(bottom, window.innerHeight - box.top + GAP_PX);
  }
  stack.style.bottom = `${Math.round(bottom)}px`;
}

// Keeps the stack placed while it shows anything: views redraw, scroll and
// change size under it.
function watchFooters(stack) {
  placeStack();
  if (watching) return;
  const view = document.getElementById('view');
  const observer = new MutationObserver(placeStack);
  if (view) observer.observe(view, { childList: true, subtree: true });
  view?.addEventListener('scroll', placeStack, { passive: true });
  window.addEventListener('resize', placeStack);
  const emptied = new MutationObserver(() => {
    if (stack.childElementCount) return;
    observer.disconnect();
    emptied.disconnect();
    view?.removeEventListener('scroll', placeStack);
    window.removeEventListener('resize', placeStack);
    watching = null;
  });
  emptied.observe(stack, { childList: true });
  watching = observer;
}

// Removes `el` after `ms`, counting only while it is neither hovered nor
// holds the focus. Answers the function that removes it at once.
function keepFor(el, ms) {
  let left = ms;
  let timer = null;
  let since = 0;
  let hovered = false;
  let focused = false;
  // Where the focus came from, for when the notice goes while it has it.
  let cameFrom = null;
  const remove = () => {
    clearTimeout(timer);
    timer = null;
    const hadFocus = el.contains(document.activeElement);
    el.remove();
    if (hadFocus && cameFrom?.isConnected) cameFrom.focus({ preventScroll: true });
  };
  const start = () => {
    since = Date.now();
    timer = setTimeout(remove, Math.max(0, left));
  };
  const settle = () => {
    if (hovered || focused) {
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      left -= Date.now() - since;
    } else if (timer === null && el.isConnected) {
      start();
    }
  };
  el.addEventListener('pointerenter', () => {
    hovered = true;
    settle();
  });
  el.addEventListener('pointerleave', () => {
    hovered = false;
    settle();
  });
  el.addEventListener('focusin', (e) => {
    if (!focused && e.relatedTarget && !el.contains(e.relatedTarget)) cameFrom = e.relatedTarget;
    focused = true;
    settle();
  });
  el.addEventListener('focusout', (e) => {
    focused = el.contains(e.relatedTarget);
    settle();
  });
  start();
  return remove;
}

// `kind` is "error", "ok" or nothing.
export function notify(text, kind) {
  const stack = document.getElementById('toast');
  if (!stack) return;
  const said = String(text ?? '');
  const error = kind === 'error';
  const el = document.createElement('div');
  el.className = kind ? `toast ${kind}` : 'toast';
  const words = document.createElement('span');
  words.className = 'toast-text';
  words.textContent = said;
  el.append(words);
  stack.append(el);
  const remove = keepFor(el, error ? LIFETIME_MS.error : LIFETIME_MS.other);
  if (error) {
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'toast-close';
    close.setAttribute('aria-label', t('common.closeNotice'));
    close.title = t('common.closeNotice');
    setHtml(close, icon('x'));
    close.addEventListener('click', remove);
    el.append(close);
  }
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') remove();
  });
  watchFooters(stack);
  announce(said, error ? 'assertive' : 'polite');
}
