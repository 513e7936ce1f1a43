// The update screens' pure parts under node's test runner: the release
// notes renderer and the status message map in both languages.

import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { builtInTable, useTable } from '../../../page/assets/i18n/i18n.js';
import { cleanBlockedHint, turnMessage } from '../../../page/assets/i18n/messages.js';
import { notesToHtml } from '../../../page/assets/screens/about/notes.js';

describe('notesToHtml', () => {
  const cases = [
    ['nothing', '', ''],
    [
      'the introduction before the heading of what is new is dropped',
      'Thanks for playing!\n## What\'s new\n- Faster start',
      '<p><strong>What&#39;s new</strong></p><ul><li>Faster start</li></ul>',
    ],
    ['without such a heading everything shows', 'Intro\nMore', '<p>Intro</p><p>More</p>'],
    ['a bold "Changes" line starts the notes', 'skip\n**Changes:**\n* one', '<p><strong>Changes:</strong></p><ul><li>one</li></ul>'],
    ['"news" is not "new"', 'news today\nnew: this', '<p>new: this</p>'],
    [
      'a run of items is one list; a paragraph ends it; blank lines are dropped',
      'New\n- a\n\n* b\nmiddle\n- c',
      '<p>New</p><ul><li>a</li><li>b</li></ul><p>middle</p><ul><li>c</li></ul>',
    ],
    ['a list open at the end is closed', '- only', '<ul><li>only</li></ul>'],
    ['headings lose their marks, CRs and spaces go', '  ### Fixes  \r\n-   x \r', '<p><strong>Fixes</strong></p><ul><li>x</li></ul>'],
    ['"#tag" is no heading', '#tag', '<p>#tag</p>'],
    ['"-x" is no item', '-x', '<p>-x</p>'],
    ['bold and code', 'Use **care** with `a<b>`', '<p>Use <strong>care</strong> with <code>a&lt;b&gt;</code></p>'],
    ['a link becomes its label', 'See [the guide](https://example.invalid/x?a=1&b=2) now', '<p>See the guide now</p>'],
    [
      'markup in the notes is text',
      '<script>alert(1)</script> <img src=x onerror=alert(1)>',
      '<p>&lt;script&gt;alert(1)&lt;/script&gt; &lt;img src=x onerror=alert(1)&gt;</p>',
    ],
    ['a link label cannot smuggle markup', '[<b>x</b>](javascript:alert(1))', '<p>&lt;b&gt;x&lt;/b&gt;</p>'],
    ['unclosed marks stay as they are', '**half and `half', '<p>**half and `half</p>'],
  ];
  for (const [name, notes, want] of cases) test(name, () => assert.equal(String(notesToHtml(notes)), want));
});

describe('turnMessage', () => {
  afterEach(() => useTable('en', builtInTable('en')));
  const cases = [
    ['', '', ''],
    [undefined, '', ''],
    ['Installing', 'Installing the update…', '正在安装更新…'],
    ['Update cancelled.', 'The update was cancelled. Nothing was changed.', '更新已取消，没有做任何更改。'],
    ['Checking the download', 'Verifying the download…', '正在校验下载…'],
    [
      'Downloading qm4-va2-recomp-v1.2.0.zip (3 of 40 MiB)',
      'Downloading qm4-va2-recomp-v1.2.0.zip (3 of 40 MiB)',
      '正在下载 qm4-va2-recomp-v1.2.0.zip（3 / 40 MiB）',
    ],
    [
      'Version 1.2.0 is installed. Restart the launcher to use it.',
      'Version 1.2.0 is installed. Restart the launcher to use it.',
      '已安装 1.2.0 版本。重启启动器即可使用。',
    ],
    [
      'The last update could not be undone completely; its old files are kept in /opt/qm4/update/old.',
      'The last update could not be undone completely; its old files are kept in /opt/qm4/update/old.',
      '上次更新未能完全撤销；它的旧文件保存在 /opt/qm4/update/old。',
    ],
    ['prefill: 12 block(s) collected', 'Collecting the missing resources… (12 block(s) so far)', null],
    // The refusals of an update and of an upscaler download, word for word as the backend makes them.
    [
      'This release was not offered by the last update check. Check for updates again.',
      'This release was not offered by the last update check. Check for updates again.',
      '这个版本不是上次检查更新时提供的版本。请重新检查更新。',
    ],
    [
      'A previous update could not be undone completely; its old files are kept in /opt/qm4 v2/update/old. Restore them or remove that folder first.',
      'A previous update could not be undone completely; its old files are kept in /opt/qm4 v2/update/old. Restore them or remove that folder first.',
      '上一次更新没能完全撤销，旧文件保存在 /opt/qm4 v2/update/old。请先恢复这些文件或删除该文件夹。',
    ],
    [
      'This build has no checksum for amd_fidelityfx_vk.dll; set QM4_SHA256_FSR_VK when building to enable this download.',
      'This build has no checksum for amd_fidelityfx_vk.dll; set QM4_SHA256_FSR_VK when building to enable this download.',
      '此版本没有 amd_fidelityfx_vk.dll 的校验和；构建时设置 QM4_SHA256_FSR_VK 即可启用这项下载。',
    ],
    ['Starting', 'Starting', 'Starting'],
    ['Installing ', 'Installing ', 'Installing '],
    ['The download failed: timeout', 'The download failed: timeout', 'The download failed: timeout'],
  ];
  for (const [message, en, zh] of cases) {
    test(JSON.stringify(message), () => {
      useTable('en', builtInTable('en'));
      assert.equal(turnMessage(message), en);
      useTable('zh', builtInTable('zh'));
      if (zh !== null) assert.equal(turnMessage(message), zh);
    });
  }
});

describe('cleanBlockedHint', () => {
  afterEach(() => useTable('en', builtInTable('en')));
  const cases = [
    [
      'removing this folder would delete /games/qm4-nup',
      'Kept: removing it would delete /games/qm4-nup.',
      '不能删除：这会一并删除 /games/qm4-nup。',
    ],
    [
      'its path runs through /g/work, a link or mount point',
      'Kept: its path runs through /g/work, a link or mount point.',
      '不能删除：它的路径经过链接或挂载点 /g/work。',
    ],
    ['the game reads its data from this folder', 'fixed hint', 'fixed hint'],
  ];
  for (const [reason, en, zh] of cases) {
    test(reason, () => {
      useTable('en', builtInTable('en'));
      assert.equal(cleanBlockedHint(reason, 'fixed hint'), en);
      useTable('zh', builtInTable('zh'));
      assert.equal(cleanBlockedHint(reason, 'fixed hint'), zh);
    });
  }
});
