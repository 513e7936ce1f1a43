// The mods panel's working state: built from a library view, compared with
// it, reordered, and turned into the save's input.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  dropOnto,
  layerPath,
  moveBy,
  savePayload,
  unsavedCount,
  workFromView,
} from '../../../page/assets/screens/mods/work.js';

const VIEW = {
  mods: [
    {
      folder: 'A',
      enabled: true,
      options: [
        { key: 't', kind: 'toggle', value: 'true', path: 'on' },
        { key: 's', kind: 'select', value: 'x', path: 'own', choices: [{ id: 'x', path: 'px' }, { id: 'y', path: '' }] },
      ],
      cheats: [
        { title: 'One', enabled: true, file: 'f' },
        { title: 'Two', enabled: false, file: 'f' },
      ],
    },
    { folder: 'B', enabled: false, options: [], cheats: [] },
    { folder: 'C', enabled: true, options: [], cheats: [] },
  ],
};

describe('mods working state', () => {
  test('each kind of change counts once and undoing it counts nothing', () => {
    const work = workFromView(VIEW);
    assert.deepEqual(work.choices, { A: { t: true, s: 'x' } });
    assert.equal(unsavedCount(VIEW, work), 0);
    work.order = moveBy(work.order, 'A', 1);
    work.disabled.delete('B');
    work.choices.A.t = false;
    work.choices.A.s = 'y';
    work.cheats.A.add('Two');
    assert.equal(unsavedCount(VIEW, work), 5);
    work.order = moveBy(work.order, 'A', -1);
    work.disabled.add('B');
    work.choices.A = { t: true, s: 'x' };
    work.cheats.A.delete('Two');
    assert.equal(unsavedCount(VIEW, work), 0);
  });

  test('moves and drops', () => {
    const order = ['A', 'B', 'C', 'D'];
    assert.deepEqual(moveBy(order, 'A', -1), order);
    assert.deepEqual(moveBy(order, 'D', 1), order);
    assert.deepEqual(dropOnto(order, 'A', 'D', true), ['B', 'C', 'D', 'A']);
    assert.deepEqual(dropOnto(order, 'A', 'D', false), ['B', 'C', 'A', 'D']);
    assert.deepEqual(dropOnto(order, 'D', 'A', false), ['D', 'A', 'B', 'C']);
    assert.deepEqual(dropOnto(order, 'B', 'B', true), order);
    assert.deepEqual(dropOnto(order, null, 'B', true), order);
  });

  test('layer paths and the save input', () => {
    const [toggle, select] = VIEW.mods[0].options;
    assert.equal(layerPath(toggle, true), 'on');
    assert.equal(layerPath(toggle, false), '');
    assert.equal(layerPath(select, 'x'), 'px');
    assert.equal(layerPath(select, 'y'), '');
    assert.equal(layerPath(select, 'gone'), 'own');
    const work = workFromView(VIEW);
    assert.deepEqual(savePayload(work), {
      order: ['A', 'B', 'C'],
      disabled: ['B'],
      choices: { A: { t: true, s: 'x' } },
      cheats_enabled: { A: ['One'] },
    });
  });
});
