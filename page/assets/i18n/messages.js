// The backend's status messages in the player's language: known texts by a
// table, the texts with numbers by their patterns; anything else as it
// stands. Pure (node runs its tests).

import { t } from './i18n.js';

const KEYS = new Map([
  ['No folder chosen yet.', 'setup.err.noFolder'],
  ['That folder does not exist or cannot be read.', 'setup.err.unreadable'],
  [
    'This folder has no exefs/ folder, and no base/ or updates/ folder holding one. Pick the folder of your dump that contains exefs/ and romfs/.',
    'setup.err.noExefs',
  ],
  [
    'These game files are a different version from the one this recomp supports. Dump the supported update.',
    'setup.err.differentVersion',
  ],
  [
    'No usable game files found. The folder needs exefs/ (main, sdk, subsdk0, subsdk1, subsdk2, rtld, decrypted) and romfs/.',
    'setup.err.noUsableFiles',
  ],
  ['Setup finished. Press Play.', 'setup.doneMsg'],
  ['Paused. Set up continues where it stopped.', 'setup.pausedMsg'],
  ['Update cancelled.', 'about.cancelled'],
  ['Installing', 'about.step.installing'],
  ['Checking whether the game has to be built again', 'about.step.checkingRebuild'],
  ['Checking the download', 'about.step.verifying'],
  ['Unpacking', 'about.step.unpacking'],
  ['precompiling GPU pipeline cache', 'setup.progress.precompiling'],
  ['This release was not offered by the last update check. Check for updates again.', 'about.err.notOffered'],
  ['Setting up...', 'setup.progress.settingUp'],
  ['Starting...', 'setup.progress.starting'],
  [
    'Python was not found. Install Python 3.12 with zstandard, or set QM4_PYTHON to its python.exe.',
    'setup.err.noPython',
  ],
  ["The release's file name is not usable.", 'about.err.assetName'],
  ['The package does not have the expected layout.', 'about.err.packageLayout'],
  [
    'Vantrel lists no checksum for this download, so it cannot be verified. Download the package from the release page instead.',
    'about.err.noChecksum',
  ],
]);

const PREFILL = /^prefill: (\d+) block\(s\) collected$/;
const DOWNLOADING = /^Downloading (.+) \((\d+) of (\d+) MiB\)$/;
const INSTALLED = /^Version (.+) is installed\. Restart the launcher to use it\.$/;
const BACKUP_KEPT =
  /^A previous update could not be undone completely; its old files are kept in (.+)\. Restore them or remove that folder first\.$/;
const NO_CHECKSUM = /^This build has no checksum for (.+); set (\S+) when building to enable this download\.$/;
const UNDO_INCOMPLETE = /^The last update could not be undone completely; its old files are kept in (.+)\.$/;
const CLEAN_KEEPS = /^removing this folder would delete (.+)$/;
const CLEAN_THROUGH_LINK = /^its path runs through (.+), a link or mount point$/;

// The text to show for backend message `message` (plain text).
export function turnMessage(message) {
  const text = typeof message === 'string' ? message : '';
  if (!text) return '';
  if (KEYS.has(text)) return t(KEYS.get(text));
  let m = PREFILL.exec(text);
  if (m) return t('setup.progress.prefill', { count: m[1] });
  m = DOWNLOADING.exec(text);
  if (m) return t('about.step.downloading', { asset: m[1], done: m[2], total: m[3] });
  m = INSTALLED.exec(text);
  if (m) return t('about.installed', { version: m[1] });
  m = BACKUP_KEPT.exec(text);
  if (m) return t('about.err.backupKept', { folder: m[1] });
  m = NO_CHECKSUM.exec(text);
  if (m) return t('settings.files.noChecksum', { file: m[1], setting: m[2] });
  m = UNDO_INCOMPLETE.exec(text);
  if (m) return t('about.undoIncomplete', { folder: m[1] });
  return text;
}

// Why the clean-up keeps a group, in the player's language: the reasons that
// name a folder have their own texts; any other reason is the group's fixed
// hint (`fallback`).
export function cleanBlockedHint(reason, fallback) {
  const text = typeof reason === 'string' ? reason : '';
  let m = CLEAN_KEEPS.exec(text);
  if (m) return t('files.cleanBlocked.keeps', { path: m[1] });
  m = CLEAN_THROUGH_LINK.exec(text);
  if (m) return t('files.cleanBlocked.throughLink', { path: m[1] });
  return fallback;
}
