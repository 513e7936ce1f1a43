// A list whose choice acts at once (the interface language) should act on
// the player's decision, not on each step through it. On a closed list the
// engine fires "change" at every arrow key; such a choice is held until
// Enter or until the focus leaves the list. A choice made with the pointer
// or in the opened list acts at once.

// Keys that step a closed list's choice without opening it.
const STEPPING = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);

function steps(e) {
  if (e.altKey || e.ctrlKey || e.metaKey) return false;
  // A printed character jumps to the entry that starts with it.
  return STEPPING.has(e.key) || (e.key.length === 1 && e.key !== ' ');
}

// Calls `act(value)` when the choice of `select` is committed.
export function onCommittedChange(select, act) {
  if (!select) return;
  let stepping = false;
  let held = false;
  const commit = () => {
    held = false;
    act(select.value);
  };
  select.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && held) {
      e.preventDefault();
      commit();
      return;
    }
    stepping = steps(e);
  });
  select.addEventListener('pointerdown', () => {
    stepping = false;
  });
  select.addEventListener('change', () => {
    if (stepping) held = true;
    else commit();
  });
  select.addEventListener('blur', () => {
    if (held) commit();
  });
}
