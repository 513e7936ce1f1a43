// The mods panel's working state: what the player has set since the last
// library view arrived, and how it differs from that view. Pure: no
// document, no bridge.

// The working state built from a library view.
export function workFromView(view) {
  const mods = view?.mods ?? [];
  const choices = {};
  const cheats = {};
  for (const mod of mods) {
    if (mod.options?.length) {
      choices[mod.folder] = {};
      for (const o of mod.options) choices[mod.folder][o.key] = o.kind === 'toggle' ? o.value === 'true' : o.value;
    }
    cheats[mod.folder] = new Set((mod.cheats ?? []).filter((c) => c.enabled).map((c) => c.title));
  }
  return {
    order: mods.map((m) => m.folder),
    disabled: new Set(mods.filter((m) => !m.enabled).map((m) => m.folder)),
    choices,
    cheats,
  };
}

function sameSet(a, b) {
  if (a.size !== b.size) return false;
  for (const x of a) if (!b.has(x)) return false;
  return true;
}

// The number of unsaved changes: 1 for the order, then per mod 1 for its
// enabled state, 1 per option value and 1 for its set of enabled cheats.
export function unsavedCount(view, work) {
  const base = workFromView(view);
  let count = base.order.length === work.order.length && base.order.every((f, i) => f === work.order[i]) ? 0 : 1;
  for (const mod of view?.mods ?? []) {
    const f = mod.folder;
    if (base.disabled.has(f) !== work.disabled.has(f)) count += 1;
    for (const o of mod.options ?? []) if (base.choices[f]?.[o.key] !== work.choices[f]?.[o.key]) count += 1;
    if (!sameSet(base.cheats[f] ?? new Set(), work.cheats[f] ?? new Set())) count += 1;
  }
  return count;
}

// The order with `folder` swapped with its neighbour (`step` -1 or +1); a
// move past either end changes nothing.
export function moveBy(order, folder, step) {
  const at = order.indexOf(folder);
  const to = at + step;
  if (at < 0 || to < 0 || to >= order.length) return order;
  const next = [...order];
  [next[at], next[to]] = [next[to], next[at]];
  return next;
}

// The order with `folder` taken out and put back right before `target`, or
// right after it when `after`. Dropping on itself changes nothing.
export function dropOnto(order, folder, target, after) {
  if (!folder || folder === target || !order.includes(folder) || !order.includes(target)) return order;
  const next = order.filter((f) => f !== folder);
  next.splice(next.indexOf(target) + (after ? 1 : 0), 0, folder);
  return next;
}

// The layer an option lays over the game as chosen now, or ''.
export function layerPath(option, value) {
  if (option.kind === 'toggle') return value === true ? option.path ?? '' : '';
  const chosen = (option.choices ?? []).find((c) => c.id === value);
  return chosen ? chosen.path ?? '' : option.path ?? '';
}

// The `input` of save_mods_state.
export function savePayload(work) {
  const cheats = {};
  for (const [folder, titles] of Object.entries(work.cheats)) if (titles.size) cheats[folder] = [...titles];
  return { order: [...work.order], disabled: [...work.disabled], choices: work.choices, cheats_enabled: cheats };
}

// A mod has details to open when it has a metadata error, a description,
// options, cheats or conflicts.
export function hasDetails(mod) {
  return Boolean(
    mod.meta_error || mod.meta?.description || mod.options?.length || mod.cheats?.length || mod.conflicts?.length,
  );
}

// The cheats grouped by file in order of first appearance: [[file, cheats]].
export function cheatsByFile(cheats) {
  const groups = new Map();
  for (const c of cheats ?? []) {
    if (!groups.has(c.file)) groups.set(c.file, []);
    groups.get(c.file).push(c);
  }
  return [...groups];
}
