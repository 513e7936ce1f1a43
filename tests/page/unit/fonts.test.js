// Chinese text needs a font that has it: the packages a player installs to
// run the launcher bring one, and every font stack of the page names it, in
// English too (a Chinese folder name or mod name shows in any language).

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { test } from 'node:test';

const root = new URL('../../../', import.meta.url);
const read = (file) => fs.readFile(new URL(file, root), 'utf8');

// Debian's CJK font packages and a family each one installs.
const CJK_FONTS = {
  'fonts-wqy-microhei': 'WenQuanYi Micro Hei',
  'fonts-wqy-zenhei': 'WenQuanYi Zen Hei',
  'fonts-noto-cjk': 'Noto Sans CJK SC',
};

function runPackages(deps) {
  const list = /^run_packages=\(([^)]*)\)/m.exec(deps);
  assert.ok(list, 'scripts/deps.sh names its run packages');
  return list[1].split(/\s+/).filter(Boolean);
}

function fontStacks(css) {
  return [...css.matchAll(/(--font-(?:text|display|mono)):([^;]+);/g)].map(([, name, value]) => [
    name,
    value.split(',').map((f) => f.trim().replace(/^'|'$/g, '')),
  ]);
}

test('the run packages bring a CJK font that every font stack names', async () => {
  const installed = runPackages(await read('scripts/deps.sh'))
    .filter((p) => p in CJK_FONTS)
    .map((p) => CJK_FONTS[p]);
  assert.ok(installed.length > 0, 'no CJK font among the run packages');
  const stacks = fontStacks(await read('page/assets/index.css'));
  assert.equal(stacks.length, 6, 'the plain and the CJK stacks for text, display and mono');
  for (const [i, [name, families]] of stacks.entries()) {
    const named = families.filter((f) => installed.some((family) => f.startsWith(family)));
    assert.ok(named.length > 0, `${name} (${families.join(', ')}) names none of ${installed.join(', ')}`);
    // The plain stacks (the first three) keep the Latin faces first, so
    // Latin text keeps its look.
    const latin = families.findIndex((f) => f.startsWith('DejaVu'));
    if (i < 3) assert.ok(latin >= 0 && families.indexOf(named[0]) > latin, `${name}: Latin faces first`);
  }
});
