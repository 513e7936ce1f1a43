// The page's pure functions under node's own test runner: they import
// neither the bridge nor the document.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { esc } from '../../../page/assets/ui/escape.js';
import { errorText, formatSize, formatTime } from '../../../page/assets/ui/format.js';
import { html, raw } from '../../../page/assets/ui/html.js';
import { icon } from '../../../page/assets/ui/icons.js';
import { ICON_SHAPES } from '../../../page/assets/ui/icon-shapes.js';
import { switchHtml } from '../../../page/assets/ui/switch.js';
import {
  buildLanguageList,
  documentLang,
  isCjk,
  translate,
  useTable,
} from '../../../page/assets/i18n/i18n.js';
import { EN } from '../../../page/assets/i18n/en.js';
import { ZH } from '../../../page/assets/i18n/zh.js';

describe('esc', () => {
  const cases = [
    ['plain', 'plain'],
    ['<b>"Tom" & \'Jerry\'</b>', '&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;'],
    ['&amp;', '&amp;amp;'],
    [undefined, ''],
    [null, ''],
    [0, '0'],
    [false, 'false'],
    ['C:\\Games\\<qm4>', 'C:\\Games\\&lt;qm4&gt;'],
  ];
  for (const [input, want] of cases) test(`${JSON.stringify(input)}`, () => assert.equal(esc(input), want));
});

describe('the html template', () => {
  const name = `Tom's <"Mods"> & more`;
  const once = 'Tom&#39;s &lt;&quot;Mods&quot;&gt; &amp; more';
  const cases = [
    ['a value in text and in an attribute is escaped', () => html`<p title="${name}">${name}</p>`, `<p title="${once}">${once}</p>`],
    ['markup made by the template goes in once, unescaped', () => html`<li>${html`<b>${name}</b>`}</li>`, `<li><b>${once}</b></li>`],
    ['three levels deep the value is still escaped exactly once', () => html`${html`${html`${name}`}`}`, once],
    ['a list of values and of markup joins without a separator', () => html`<ul>${[name, html`<li>${name}</li>`, 1]}</ul>`, `<ul>${once}<li>${once}</li>1</ul>`],
    ['a list of lists', () => html`${[[name], [html`<i></i>`, [name]]]}`, `${once}<i></i>${once}`],
    ['null, undefined and false put in nothing; 0 and true their text', () => html`${null}|${undefined}|${false}|${0}|${true}`, '|||0|true'],
    ['"only when" with &&', () => html`${'' && html`<x>`}${name.length > 0 && html`<y>`}`, '<y>'],
    ['raw markup goes in as it stands', () => html`<p>${raw('<br>&amp;')}</p>`, '<p><br>&amp;</p>'],
    ['an already escaped text is text: its ampersand is escaped', () => html`${'&amp;'}`, '&amp;amp;'],
    ['an object is put in as its text, escaped', () => html`${{ toString: () => '<o>' }}`, '&lt;o&gt;'],
  ];
  for (const [title, make, want] of cases) test(title, () => assert.equal(String(make()), want));
});

describe('formatSize', () => {
  const KiB = 1024;
  const MiB = KiB * KiB;
  const GiB = MiB * KiB;
  const cases = [
    [0, '0 KB'],
    [1, '1 KB'],
    [511, '1 KB'],
    [1536, '2 KB'],
    [MiB - 1, '1024 KB'],
    [MiB, '1.0 MB'],
    [MiB * 1.55, '1.6 MB'],
    [GiB - 1, '1024.0 MB'],
    [GiB, '1.0 GB'],
    [GiB * 35, '35.0 GB'],
    [undefined, '0 KB'],
  ];
  for (const [bytes, want] of cases) test(`${bytes} bytes`, () => assert.equal(formatSize(bytes), want));
});

test('formatTime: the local date and time, empty for 0 or none', () => {
  assert.equal(formatTime(0), '');
  assert.equal(formatTime(null), '');
  assert.equal(formatTime(undefined), '');
  assert.equal(formatTime(1700000000), new Date(1700000000 * 1000).toLocaleString());
});

test('errorText: the text, else the message, else the value as text', () => {
  const cases = [
    ['Setup is already running.', 'Setup is already running.'],
    [new Error('boom'), 'boom'],
    [{ message: 'from an object' }, 'from an object'],
    [42, '42'],
    [null, 'null'],
    [{ message: '' }, '[object Object]'],
  ];
  for (const [value, want] of cases) assert.equal(errorText(value), want);
});

describe('translate', () => {
  test('the current table, then English, then the key', () => {
    const cases = [
      ['en', 'nav.settings', 'Settings'],
      ['zh', 'nav.settings', '设置'],
      ['zh', 'nav.upToDate', '已是最新版本。'],
      ['zh', 'no.such.key', 'no.such.key'],
      ['en', 'no.such.key', 'no.such.key'],
    ];
    for (const [code, key, want] of cases) {
      useTable(code, code === 'zh' ? ZH : EN);
      assert.equal(translate(key), want, `${code} ${key}`);
    }
    // A pack's table falls back to English for what it lacks.
    useTable('de', { 'nav.settings': 'Einstellungen', 'nav.mods': 7 });
    assert.equal(translate('nav.settings'), 'Einstellungen');
    assert.equal(translate('nav.mods'), 'Mods');
    assert.equal(translate('constructor'), 'constructor');
    useTable('en', EN);
  });

  test('parameters fill their placeholders only', () => {
    const cases = [
      ['wiz.folders.free', { size: 12 }, '12 GB free'],
      ['wiz.folders.free', { size: 0 }, '0 GB free'],
      ['wiz.folders.free', {}, '{size} GB free'],
      ['wiz.folders.free', undefined, '{size} GB free'],
      ['mods.summaryChip', { enabled: 2 }, '2 enabled · {disabled} disabled'],
      ['files.changed', { time: '{x} <b>' }, 'changed {x} <b>'],
      ['common.choose', { label: '$& $1' }, 'Choose: $& $1'],
    ];
    for (const [key, params, want] of cases) assert.equal(translate(key, params), want, key);
  });
});

test('the cjk class and the document language', () => {
  const cases = [
    ['zh', true, 'zh-CN'],
    ['zh-TW', true, 'zh-TW'],
    ['ja', true, 'ja'],
    ['KO', true, 'KO'],
    ['Ko-kr', true, 'Ko-kr'],
    ['en', false, 'en'],
    ['de', false, 'de'],
    ['', false, ''],
  ];
  for (const [code, cjk, lang] of cases) {
    assert.equal(isCjk(code), cjk, code);
    assert.equal(documentLang(code), lang, code);
  }
});

test('the language list: built-ins first, then packs in order, skipping duplicates and empty codes', () => {
  const list = buildLanguageList([
    { code: 'zh', name: 'Chinese pack' },
    { code: 'de', name: 'Deutsch' },
    { code: '', name: 'Nameless' },
    { code: 'fr', name: '' },
    { code: 'de', name: 'Deutsch 2' },
    { name: 'no code' },
    null,
  ]);
  assert.deepEqual(list, [
    { code: 'en', name: 'English' },
    { code: 'zh', name: '中文' },
    { code: 'de', name: 'Deutsch' },
    { code: 'fr', name: 'fr' },
  ]);
  assert.deepEqual(buildLanguageList('not a list').map((l) => l.code), ['en', 'zh']);
});

test('the Chinese table: every English key and no other, with the same placeholders', () => {
  const words = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
  for (const [key, text] of Object.entries(ZH)) {
    assert.ok(Object.hasOwn(EN, key), `${key} is not an English key`);
    assert.deepEqual(words(text), words(EN[key]), `placeholders of ${key}`);
  }
  for (const key of Object.keys(EN)) assert.ok(Object.hasOwn(ZH, key), `${key} has no Chinese text`);
});

test('icons: every name renders an 18 px picture; an unknown name renders nothing', () => {
  assert.equal(Object.keys(ICON_SHAPES).length, 41);
  for (const name of Object.keys(ICON_SHAPES)) {
    assert.match(String(icon(name)), /^<svg class="icon icon-[a-z0-9-]+" [^>]*width="18" height="18"[^>]*>.+<\/svg>$/);
  }
  assert.match(String(icon('loader-circle', 'spin')), /class="icon icon-loader-circle spin"/);
  assert.equal(String(icon('no-such-icon')), '');
  assert.equal(String(icon('toString')), '');
  // The picture goes into markup as it is.
  assert.equal(String(html`<b>${icon('check')}</b>`), `<b>${icon('check')}</b>`);
});

test('the switch: a check box with the switch role, each value escaped once', () => {
  useTable('en', EN);
  const title = 'Tom "&" <Jerry>';
  const once = 'Tom &quot;&amp;&quot; &lt;Jerry&gt;';
  assert.equal(
    String(switchHtml({ checked: true, label: title, data: { cheat: title } })),
    `<label class="switch"><input type="checkbox" role="switch" class="switch-box" data-cheat="${once}" aria-label="${once}" checked>` +
      '<span class="switch-text switch-state" aria-hidden="true">On</span></label>',
  );
  assert.equal(
    String(switchHtml({ checked: false, id: 'update-on-start', text: title, disabled: true })),
    '<label class="switch"><input type="checkbox" role="switch" class="switch-box" id="update-on-start" disabled>' +
      `<span class="switch-text">${once}</span></label>`,
  );
});
