// The settings form's pure rules: what a stored text reads as, what Save
// writes for each kind, the detection's detail shapes and the download
// sizes of the confirmation.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  FIELDS,
  configTexts,
  currentValue,
  detailParts,
  downloadSize,
  setConfigValue,
  storedText,
  writtenTriples,
} from '../../../page/assets/screens/settings/fields.js';
import { EN } from '../../../page/assets/i18n/en.js';

const field = (id) => FIELDS.find((f) => f.id === id);

test('seventeen fields, each with its label and hint in the English table', () => {
  assert.equal(FIELDS.length, 17);
  for (const f of FIELDS) {
    assert.ok(EN[`settings.${f.word}.label`], f.id);
    if (!f.noHint) assert.ok(EN[`settings.${f.word}.hint`], f.id);
    if (f.placeholder) assert.ok(EN[`settings.${f.word}.placeholder`], f.id);
    for (const [, label] of f.options ?? []) if (label.includes('.')) assert.ok(EN[label], label);
  }
  assert.deepEqual(
    FIELDS.map((f) => f.file),
    [...Array(6).fill('game'), 'controls', 'game', 'game', 'game', 'game', 'game', null, ...Array(4).fill('config')],
  );
});

describe('stored texts and current values', () => {
  const maps = {
    game: { 'quorle.upscaler': 'taau', 'audio.channels': ' 6 ', 'log.path': '' },
    controls: {},
    config: configTexts({ repo_dir: '/r', jobs: 12, minimize_on_play: true }),
  };
  const cases = [
    ['qr_upscaler', 'taau'],
    ['audio_channels', '6'],
    ['log_path', ''],
    ['resolution', '1920x1080'],
    ['audio_device', 'default'],
    ['repo_dir', '/r'],
    ['game_dir', ''],
    ['jobs', '12'],
    ['minimize_on_play', true],
    ['lang', 'zh'],
  ];
  for (const [id, want] of cases) {
    test(id, () => assert.deepEqual(currentValue(field(id), storedText(field(id), maps), 'zh'), want));
  }
  test('channels read as stereo unless the trimmed text is 6', () => {
    for (const [text, want] of [['6', '6'], ['\t6 ', '6'], ['2', '2'], ['8', '2'], ['', '2'], ['06', '2']]) {
      assert.equal(currentValue(field('audio_channels'), text), want, text);
    }
  });
  test('a toggle is on for 1, true, yes and on in any case', () => {
    for (const [text, want] of [['1', true], [' TRUE ', true], ['Yes', true], ['on', true], ['0', false], ['off', false], ['2', false], ['', false]]) {
      assert.equal(currentValue(field('minimize_on_play'), text), want, text);
    }
  });
});

describe('written values', () => {
  const cases = [
    ['out_latency', '1000', [['audio', 'out_latency_ms', '200']]],
    ['out_latency', '', [['audio', 'out_latency_ms', '5']]],
    ['out_latency', 'abc', [['audio', 'out_latency_ms', '5']]],
    ['out_latency', ' 45 ', [['audio', 'out_latency_ms', '45']]],
    ['out_latency', '12.5', [['audio', 'out_latency_ms', '5']]],
    ['jobs', '-3', [[undefined, 'jobs', '0']]],
    ['jobs', '300', [[undefined, 'jobs', '256']]],
    ['audio_device', '  pulse  ', [['audio', 'device', 'pulse']]],
    ['log_path', ' C:\\qm4\\vemo.log ', [['log', 'path', 'C:\\qm4\\vemo.log']]],
    ['qr_upscaler', ' taau ', [['quorle', 'upscaler', ' taau ']]],
    ['minimize_on_play', true, [[undefined, 'minimize_on_play', '1']]],
    ['minimize_on_play', false, [[undefined, 'minimize_on_play', '0']]],
    ['lang', 'zh', []],
  ];
  for (const [id, value, want] of cases) {
    test(`${id} ${JSON.stringify(value)}`, () => assert.deepEqual(writtenTriples(field(id), value), want));
  }
  test('into the launcher settings', () => {
    const c = {};
    setConfigValue(c, 'jobs', '8');
    setConfigValue(c, 'minimize_on_play', '1');
    setConfigValue(c, 'game_dir', '/g\\h');
    assert.deepEqual(c, { jobs: 8, minimize_on_play: true, game_dir: '/g\\h' });
  });
});

describe('detail shapes', () => {
  const cases = [
    ['/a/b lacks x.dll, y.dll', ['settings.files.lacks', { path: '/a/b', files: 'x.dll, y.dll' }]],
    [
      'the Streamline files not found in /a, /b not found in c',
      ['settings.files.missingIn', { dirs: '/a, /b not found in c', what: 'settings.files.whatStreamline', whatText: 'the Streamline files' }],
    ],
    [
      'amd_fidelityfx_vk.dll (FidelityFX SDK v1.1.4) not found in /x',
      ['settings.files.missingIn', { dirs: '/x', what: 'settings.files.whatFfx', whatText: 'amd_fidelityfx_vk.dll (FidelityFX SDK v1.1.4)' }],
    ],
    ['foo.dll not found in /x', ['settings.files.missingIn', { dirs: '/x', what: null, whatText: 'foo.dll' }]],
    ['the Streamline files not found in ', [null, 'the Streamline files not found in ']],
    ['something else', [null, 'something else']],
    [undefined, [null, '']],
  ];
  for (const [detail, want] of cases) test(JSON.stringify(detail), () => assert.deepEqual(detailParts(detail), want));
});

test('download sizes: MiB from 1 MiB up, else KiB, one decimal', () => {
  for (const [bytes, want] of [
    [276016170, '263.2 MiB'],
    [1048576, '1.0 MiB'],
    [1048575, '1024.0 KiB'],
    [1115, '1.1 KiB'],
    [0, '0.0 KiB'],
  ]) {
    assert.equal(downloadSize(bytes), want, String(bytes));
  }
});
