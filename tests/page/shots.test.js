// Screenshots of the page's states in English and Chinese, for a person to
// look at (kept under QM4_PAGE_SHOTS; nothing is compared pixel by pixel).
// Each state is also checked for text that overflows its box.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  CONCURRENCY,
  SETTINGS_PANEL_REFUSALS,
  clipped,
  keepShot,
  sharedBrowser,
  startLauncher,
  startServer,
  steady,
  watchPageProblems,
  notUnderWine,
} from './fixture.js';

const browser = sharedBrowser();
const RELEASES = '/repos/Pelwick/qm4-va2-recomp/releases';

describe('screenshots', { concurrency: CONCURRENCY }, () => {
  for (const lang of ['en', 'zh']) {
    test(`every state in ${lang}`, notUnderWine('curl'), async (t) => {
      const server = await startServer(t);
      server.route(RELEASES, {
        body: [{ tag_name: 'v9.2.0', name: 'v9.2.0', draft: false, assets: [{ name: 'qm4-va2-recomp-v9.2.0.zip', browser_download_url: 'http://127.0.0.1/x.zip', size: 1000 }] }],
      });
      const launcher = await startLauncher(t, {
        browser: browser(),
        layout: 'release',
        config: { lang },
        env: { QM4_BRIDGE_RELEASE_BASE: server.base },
      });
      const { page } = launcher;
      const problems = watchPageProblems(page, { refused: SETTINGS_PANEL_REFUSALS });
      await page.goto(launcher.url);
      await page.locator('#tb-update.has-update').waitFor();
      const shot = async (name) => {
        await steady(page);
        assert.deepEqual(await clipped(page), [], `${name} in ${lang}`);
        await keepShot(t, page, `${name}-${lang}`);
      };
      await shot('home-update-available');

      await page.click('#tb-settings');
      await shot('panel-settings');
      const flashing = await page.evaluate(async () => {
        await (await import('/assets/app/router.js')).go('about', { focus: 'reportcard' });
        return document.getElementById('reportcard').classList.contains('focus-flash');
      });
      assert.ok(flashing);
      await shot('panel-about-flash');
      await page.click('#tb-saves');
      await shot('saves');

      await page.evaluate(async () => {
        const { notify } = await import('/assets/ui/notify.js');
        const { t } = await import('/assets/i18n/i18n.js');
        notify(t('common.settingsSaved'), 'ok');
        notify('cannot write /home/player/.config/org.qm4va2.launcher/launcher.json: No space left on device (os error 28)', 'error');
        notify(t('nav.upToDate'));
      });
      await shot('notices');

      await page.evaluate(async () => {
        const { confirmDialog } = await import('/assets/ui/dialog.js');
        const { t } = await import('/assets/i18n/i18n.js');
        confirmDialog(t('files.deleteTitle'), t('files.deleteText', { time: new Date(0).toLocaleString() }), t('files.delete'), true);
      });
      await page.locator('.dialog-backdrop').waitFor();
      await shot('confirm-danger');
      await page.keyboard.press('Escape');

      await page.route('**/ipc/get_overview', (route) =>
        route.fulfill({ status: 400, contentType: 'application/json', body: '"The game folder cannot be read."' }),
      );
      await page.click('#view > .tabs [data-go="home"]');
      await page.locator('#view .banner-danger').waitFor();
      await shot('render-failed');
      assert.deepEqual(
        problems.filter((p) => !p.includes('/ipc/get_overview')),
        [],
      );
    });
  }
});
