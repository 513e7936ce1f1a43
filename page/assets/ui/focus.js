// Where the keyboard focus goes when a screen draws itself anew. Markup that
// is replaced takes the focus with it, so a redraw notes where the focus was
// (the control's key: its `data-focus-key` or its id, and the keys of the
// parts around it) and afterwards puts it back on the same control, or,
// when that is gone or disabled, on the nearest sensible one: the same
// control of the next (else the previous) item of a list, the part around
// it (when focusable itself), that part's heading, or its first control.
//
// A control that gets disabled under the focus (a pressed button while its
// action runs) drops the focus to the document; the control last focused
// in a screen is kept, so the redraw after the action still knows the spot.

const HEADINGS = ':scope h1, :scope h2, :scope h3';
const CONTROLS = 'button, input, select, textarea, a[href], [tabindex]';
// What tells a control apart inside its part: which action it runs and on what.
const LOCAL = ['data-action', 'data-arg', 'data-option', 'data-cheat', 'data-browse', 'data-change', 'data-reset', 'data-answer'];

const lastFocused = new WeakMap();

// Keeps track of the control last focused inside `root`.
export function followFocus(root) {
  if (lastFocused.has(root)) return;
  lastFocused.set(root, null);
  root.addEventListener('focusin', (e) => lastFocused.set(root, e.target));
}

const keyOf = (el) => el.getAttribute?.('data-focus-key') || el.id || '';

function find(root, key) {
  const quoted = CSS.escape(key);
  return root.querySelector(`[data-focus-key="${quoted}"]`) ?? root.querySelector(`#${quoted}`);
}

function localSelector(el, names) {
  const parts = names.filter((a) => el.hasAttribute(a)).map((a) => `[${a}="${CSS.escape(el.getAttribute(a))}"]`);
  return parts.length ? el.tagName.toLowerCase() + parts.join('') : '';
}

function usable(el) {
  return Boolean(el?.isConnected) && !el.disabled && !el.closest('[hidden], [inert]') && el.getClientRects().length > 0;
}

// Whether a sticky footer (a save bar, the wizard's buttons) that `el` is
// not part of is drawn over it.
function underFooter(el) {
  const box = el.getBoundingClientRect();
  return [...document.querySelectorAll('#view [data-footer]')].some((footer) => {
    if (footer.contains(el)) return false;
    const f = footer.getBoundingClientRect();
    return Math.min(box.bottom, f.bottom) > Math.max(box.top, f.top) && Math.min(box.right, f.right) > Math.max(box.left, f.left);
  });
}

// Focuses `el` where the player can see it: clear of the footers (the
// view's scroll padding keeps the room for them).
export function focusInSight(el) {
  el.focus();
  if (document.activeElement === el && underFooter(el)) el.scrollIntoView({ block: 'nearest' });
}

function take(el) {
  if (!usable(el)) return false;
  if (!el.matches(CONTROLS)) el.tabIndex = -1;
  focusInSight(el);
  return document.activeElement === el;
}

// The focus spot inside `root`: the focused control, or the one last focused
// when the focus fell to the document because that control went away or got
// disabled. Null when the focus is elsewhere.
export function focusSpot(root) {
  let el = document.activeElement;
  if (!el || el === document.body) {
    const last = lastFocused.get(root);
    el = last && !usable(last) ? last : null;
  } else if (!root.contains(el)) {
    el = null;
  }
  if (!el) return null;
  const spot = { key: keyOf(el), exact: localSelector(el, LOCAL), kind: localSelector(el, ['data-action']), up: [] };
  for (let part = el.parentElement; part && part !== root; part = part.parentElement) {
    const key = keyOf(part);
    if (!key) continue;
    const siblings = (dir) => {
      const keys = [];
      for (let s = part[dir]; s; s = s[dir]) if (keyOf(s)) keys.push(keyOf(s));
      return keys;
    };
    const item = part.hasAttribute('data-focus-item');
    spot.up.push({ key, next: item ? siblings('nextElementSibling') : [], prev: item ? siblings('previousElementSibling') : [] });
  }
  return spot;
}

// The part itself when it takes the focus, else its heading, else its
// first control.
function enter(part) {
  if (part.hasAttribute('tabindex') && take(part)) return true;
  const heading = part.querySelector(HEADINGS);
  if (heading && take(heading)) return true;
  return [...part.querySelectorAll(CONTROLS)].some((c) => c.tabIndex >= 0 && take(c));
}

// Puts the focus back after a redraw of `root` (see the top). Answers
// whether it found a place; `fallback` is tried last.
export function restoreFocus(spot, root, fallback) {
  if (!spot) return false;
  if (spot.key && take(find(root, spot.key))) return true;
  for (const { key, next, prev } of spot.up) {
    const part = find(root, key);
    if (part) {
      if (spot.exact && take(part.querySelector(spot.exact))) return true;
      if (enter(part)) return true;
      continue;
    }
    for (const other of [...next, ...prev]) {
      const item = find(root, other);
      if (!item) continue;
      if (spot.kind && take(item.querySelector(spot.kind))) return true;
      if (enter(item)) return true;
    }
  }
  const last = typeof fallback === 'function' ? fallback() : fallback;
  return last ? take(last) || enter(last) : false;
}

// Runs `draw` (which replaces markup inside `root`), keeping the focus.
export function keepFocus(root, draw, fallback) {
  const spot = focusSpot(root);
  draw();
  return restoreFocus(spot, root, fallback);
}

// The heading of a view that just opened takes the focus, without
// scrolling, so the next Tab starts at its top.
export function focusHeading(root) {
  const heading = root.querySelector('h1') ?? root.querySelector(HEADINGS);
  if (!heading) return false;
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
  return document.activeElement === heading;
}

// Disables `button`; answers the function that enables it again. A button
// that had the focus then gets it back, unless the focus went somewhere
// else meanwhile.
export function disableFor(button) {
  const had = document.activeElement === button;
  button.disabled = true;
  return () => {
    if (!button.isConnected) return;
    button.disabled = false;
    if (had && (document.activeElement === document.body || !document.activeElement)) button.focus();
  };
}

// Runs `action` with `button` disabled (see disableFor).
export async function whileDisabled(button, action) {
  const enable = disableFor(button);
  try {
    return await action();
  } finally {
    enable();
  }
}
