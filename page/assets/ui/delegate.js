// One listener per screen container in place of one per control: a control
// names its action with `data-action="name"` (or carries `data-name`, whose
// value is then the action's argument), and the container's table of
// actions runs it. Controls can be drawn anew at will; nothing has to be
// wired again.
//
// Which event acts: a text field acts as it is typed in ("input"), a check
// box, a switch and a list when their value changes ("change"), anything
// else when it is clicked. A disabled control does nothing.

const TABLES = new WeakMap();
const TYPED = new Set(['text', 'number', 'search', 'password', 'email', 'url', 'tel']);

function eventOf(el) {
  if (el.tagName === 'SELECT') return 'change';
  if (el.tagName === 'TEXTAREA') return 'input';
  if (el.tagName === 'INPUT') return TYPED.has(el.type) ? 'input' : 'change';
  return 'click';
}

// The action an element names in `table`: [name, argument] or null.
function actionOf(el, table) {
  const named = el.dataset.action;
  if (named !== undefined) return Object.hasOwn(table, named) ? [named, el.dataset.arg] : null;
  for (const name of Object.keys(table)) {
    const key = name.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
    if (el.dataset[key] !== undefined) return [name, el.dataset[key]];
  }
  return null;
}

function dispatch(root, e) {
  const table = TABLES.get(root);
  if (!table || !(e.target instanceof Element)) return;
  for (let el = e.target; el && el !== root; el = el.parentElement) {
    const found = actionOf(el, table);
    if (!found) continue;
    if (eventOf(el) !== e.type || el.disabled) return;
    table[found[0]](el, found[1], e);
    return;
  }
}

// Makes `table` ({name: (element, argument, event) => ...}) the actions of
// `root`. Called again, it replaces the table; the listeners stay the same.
export function onActions(root, table) {
  if (!TABLES.has(root)) {
    for (const type of ['click', 'change', 'input']) root.addEventListener(type, (e) => dispatch(root, e));
  }
  TABLES.set(root, table);
}
