// An automated WCAG 2.1 A and AA audit (axe-core) of the page's main states
// in English and Chinese: a new player's road through the wizard to Play,
// the panels, the saves and update views, notices and a dialog. Any
// critical or serious violation fails, with the rule and the elements.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { describe, test } from 'node:test';
import {
  CONCURRENCY,
  FAKE_GAME,
  axeViolations as audit,
  sharedBrowser,
  startEngineRoad,
  notUnderWine,
} from './fixture.js';

const browser = sharedBrowser();

describe('axe audit', { concurrency: CONCURRENCY }, () => {
  for (const lang of ['en', 'zh']) {
    test(`no critical or serious violation in any main state (${lang})`, notUnderWine('engine'), async (t) => {
      const { launcher: l, files } = await startEngineRoad(t, {
        browser: browser(),
        name: 'axe',
        scenario: { FAKE_SCENARIO: 'steps', FAKE_STOP_AFTER: 2, FAKE_GAME },
        config: (files) => ({ lang, dump_dir: files.dump }),
      });
      const { page } = l;
      const report = [];
      const check = async (state) => {
        for (const line of await audit(page)) report.push(`${state}: ${line}`);
      };
      const screen = (name) => page.locator(`#home-card[data-screen="${name}"]`).waitFor();

      await page.goto(l.url);
      await screen('build');
      await check('home');
      await page.click('#home-build-button');
      await page.locator('#files-dump[data-kind="ready"]').waitFor();
      await check('files');
      await page.click('#wizard-next');
      await screen('options');
      await check('options');
      await page.click('#wizard-build');
      await page.locator('#home-card[data-state="running"] .step-tile[data-state="done"]').first().waitFor();
      await page.click('#build-log-toggle');
      await page.locator('#build-log').waitFor();
      await check('build running');
      await fs.writeFile(files.gate, '');
      await page.locator('#build-play').waitFor();
      await check('build done');
      await page.click('#build-play');
      await screen('ready');
      await check('ready');

      await page.evaluate(async () => {
        const { notify } = await import('/assets/ui/notify.js');
        notify('cannot write launcher.json: No space left on device (os error 28)', 'error');
        notify('Settings saved.', 'ok');
      });
      await check('notices');
      await page.evaluate(async () => {
        const { confirmDialog } = await import('/assets/ui/dialog.js');
        confirmDialog('Delete?', 'The backup is deleted for good.', 'Delete', true);
      });
      await page.locator('.dialog-backdrop').waitFor();
      await check('confirm dialog');
      await page.keyboard.press('Escape');

      await page.click('#tb-settings');
      await page.locator('.settings-panel').waitFor();
      await check('settings');
      for (const panel of ['mods', 'clean', 'about']) {
        await page.click(`#view > .tabs [data-go="${panel}"]`);
        await page.locator(`#view > .screen[data-view="${panel}"] > :not(.card-loading)`).first().waitFor();
        await page.locator('#view .card-loading').waitFor({ state: 'detached' });
        await check(panel);
      }
      await page.click('#tb-saves');
      await page.locator('#saves-card').waitFor();
      await check('saves');
      await page.evaluate(async () => (await import('/assets/app/router.js')).go('update'));
      await page.locator('#updatecard .card-title').waitFor();
      await check('update');

      assert.deepEqual(report, []);
    });
  }
});
