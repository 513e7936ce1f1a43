// The settings form's cards and fields, and the rules that turn stored
// texts into the form's values and the form's values into what Save
// writes. Pure: no bridge, no document, so node's test runner imports it.
//
// A field: id, kind (select, text, number, path, toggle, language), file
// ("game" = vemo.ini, "controls" = controls.ini, "config" = the launcher's
// settings, null for the language), section and key (for config the
// settings key), default text, label/hint/placeholder keys, options
// [value, label] (a label with a dot is a table key, else shown as it
// stands), min/max, a normaliser of the stored text, and a status kind with
// the condition for showing it.

const opt = (value, label) => [value, label];

const GAME_LANGUAGES = [
  ['SimplifiedChinese', 'simplifiedChinese'],
  ['TraditionalChinese', 'traditionalChinese'],
  ['AmericanEnglish', 'americanEnglish'],
  ['BritishEnglish', 'britishEnglish'],
  ['Japanese', 'japanese'],
  ['French', 'french'],
  ['German', 'german'],
  ['Italian', 'italian'],
  ['Spanish', 'spanish'],
  ['LatinAmericanSpanish', 'latinSpanish'],
  ['Korean', 'korean'],
  ['auto', 'auto'],
];

// The upscalers whose line shows the DLSS files.
const SHOWS_DLSS = (value) => value === 'console' || value === 'dlss';

export const CARDS = [
  {
    icon: 'monitor',
    title: 'settings.sec.picture',
    file: 'game',
    fields: [
      {
        id: 'resolution',
        kind: 'select',
        section: 'am',
        key: 'resolution',
        def: '1920x1080',
        word: 'resolution',
        options: [
          opt('', 'settings.resolution.auto'),
          opt('1280x720', '720p'),
          opt('1920x1080', '1080p'),
          opt('2560x1440', '1440p'),
          opt('3840x2160', '2160p (4K)'),
        ],
      },
      {
        id: 'operation_mode',
        kind: 'select',
        section: 'am',
        key: 'operation_mode',
        def: 'docked',
        word: 'opMode',
        options: [opt('docked', 'settings.opMode.docked'), opt('handheld', 'settings.opMode.handheld')],
      },
      {
        id: 'qr_upscaler',
        kind: 'select',
        section: 'quorle',
        key: 'upscaler',
        def: 'console',
        word: 'qrUpscaler',
        options: ['console', 'dlss', 'fsr1', 'off'].map((v) => opt(v, `settings.qrUpscaler.${v}`)),
        status: { kind: 'dlss', when: SHOWS_DLSS },
      },
      {
        id: 'qr_model',
        kind: 'select',
        section: 'quorle',
        key: 'dlss_model',
        def: 'K',
        word: 'qrModel',
        options: [
          opt('K', 'settings.qrModel.k'),
          opt('J', 'J'),
          opt('L', 'L'),
          opt('M', 'M'),
          opt('default', 'settings.qrModel.default'),
        ],
      },
      {
        id: 'qr_filter',
        kind: 'select',
        section: 'quorle',
        key: 'window_filter',
        def: 'bilinear',
        word: 'qrFilter',
        options: [
          opt('bilinear', 'Bilinear'),
          opt('bicubic', 'Bicubic'),
          opt('lanczos', 'Lanczos'),
          opt('fsr', 'AMD FSR 1'),
          opt('sgsr', 'Snapdragon GSR'),
          opt('area', 'Area'),
        ],
      },
      {
        id: 'qr_vsync',
        kind: 'select',
        section: 'quorle',
        key: 'vsync',
        def: 'mailbox',
        word: 'qrVsync',
        options: ['mailbox', 'fifo', 'immediate'].map((v) => opt(v, `settings.qrVsync.${v}`)),
      },
    ],
  },
  {
    icon: 'volume-2',
    title: 'settings.sec.sound',
    file: 'game',
    fields: [
      {
        id: 'audio_device',
        kind: 'text',
        file: 'controls',
        section: 'audio',
        key: 'device',
        def: 'default',
        word: 'audioDevice',
        placeholder: true,
      },
      {
        id: 'audio_channels',
        kind: 'select',
        section: 'audio',
        key: 'channels',
        def: '2',
        word: 'audioChannels',
        options: [opt('2', 'settings.audioChannels.stereo'), opt('6', 'settings.audioChannels.surround51')],
        normalize: (text) => (String(text).trim() === '6' ? '6' : '2'),
      },
      {
        id: 'out_latency',
        kind: 'number',
        section: 'audio',
        key: 'out_latency_ms',
        def: '30',
        word: 'audioLatency',
        min: 5,
        max: 200,
        unit: 'ms',
      },
    ],
  },
  {
    icon: 'folder',
    title: 'settings.sec.input',
    file: 'game',
    fields: [
      {
        id: 'controls',
        kind: 'path',
        section: 'play',
        key: 'controls',
        def: 'controls.ini',
        word: 'controls',
        placeholder: true,
        // These two name a file: Browse shows a file dialog of that kind.
        pick: 'controls',
      },
      {
        id: 'log_path',
        kind: 'path',
        section: 'log',
        key: 'path',
        def: 'vemo.log',
        word: 'logPath',
        placeholder: true,
        pick: 'log',
      },
      {
        id: 'game_lang',
        kind: 'select',
        section: 'system',
        key: 'language',
        def: 'auto',
        word: 'gameLang',
        options: GAME_LANGUAGES.map(([value, word]) => opt(value, `settings.gameLang.${word}`)),
      },
    ],
  },
  {
    icon: 'wrench',
    title: 'settings.sec.launcher',
    file: 'config',
    fields: [
      { id: 'lang', kind: 'language', file: null, word: 'lang' },
      { id: 'repo_dir', kind: 'path', key: 'repo_dir', def: '', word: 'repoDir', placeholder: true },
      { id: 'game_dir', kind: 'path', key: 'game_dir', def: '', word: 'gameDir', placeholder: true },
      { id: 'jobs', kind: 'number', key: 'jobs', def: '0', word: 'jobs', min: 0, max: 256 },
      { id: 'minimize_on_play', kind: 'toggle', key: 'minimize_on_play', def: '0', word: 'minimizeOnPlay', noHint: true },
    ],
  },
];

// Every field in form order, each with its file filled in from its card.
export const FIELDS = CARDS.flatMap((card) =>
  card.fields.map((f) => {
    f.file = f.file === undefined ? card.file : f.file;
    return f;
  }),
);

export const labelKey = (f) => `settings.${f.word}.label`;
export const hintKey = (f) => (f.noHint ? null : `settings.${f.word}.hint`);
export const placeholderKey = (f) => (f.placeholder ? `settings.${f.word}.placeholder` : null);

// The map key of a field in its file's map: "section.key", or the plain
// key for the launcher's settings.
export const mapKey = (f) => (f.file === 'config' ? f.key : `${f.section}.${f.key}`);

// The launcher's settings record as the texts the form reads.
export function configTexts(config) {
  const c = config ?? {};
  return {
    repo_dir: typeof c.repo_dir === 'string' ? c.repo_dir : '',
    game_dir: typeof c.game_dir === 'string' ? c.game_dir : '',
    jobs: String(Number.isInteger(c.jobs) ? c.jobs : 0),
    minimize_on_play: c.minimize_on_play === true ? '1' : '0',
    runner: typeof c.runner === 'string' ? c.runner : '',
  };
}

// The stored text of a field: its map entry, or its default when there is
// none (an empty entry stays empty).
export function storedText(f, maps) {
  const map = maps[f.file] ?? {};
  const k = mapKey(f);
  return Object.prototype.hasOwnProperty.call(map, k) && typeof map[k] === 'string' ? map[k] : f.def;
}

const TRUE_WORDS = ['1', 'true', 'yes', 'on'];

// The form's value of a field read from its stored text (`lang` is the
// current interface language).
export function currentValue(f, text, lang) {
  switch (f.kind) {
    case 'select':
      return f.normalize ? f.normalize(text) : text;
    case 'toggle':
      return TRUE_WORDS.includes(String(text).trim().toLowerCase());
    case 'language':
      return lang;
    default:
      return text;
  }
}

// A decimal integer, or null when the text is not one.
function parseDecimal(text) {
  const s = String(text ?? '').trim();
  return /^[+-]?\d+$/.test(s) ? Number.parseInt(s, 10) : null;
}

// What Save writes for a field: [section, key, value] triples (for config
// fields the section is unused).
//
// A path is written trimmed and otherwise as typed: on this system a
// backslash is a character of a file name, not a separator, so it is kept.
export function writtenTriples(f, value) {
  switch (f.kind) {
    case 'select':
      return [[f.section, f.key, String(value)]];
    case 'text':
    case 'path':
      return [[f.section, f.key, String(value ?? '').trim()]];
    case 'number': {
      const n = parseDecimal(value) ?? 0;
      return [[f.section, f.key, String(Math.min(f.max, Math.max(f.min, n)))]];
    }
    case 'toggle':
      return [[f.section, f.key, value ? '1' : '0']];
    default:
      return [];
  }
}

// Puts a written config value into settings record `config`.
export function setConfigValue(config, key, text) {
  if (key === 'minimize_on_play') config[key] = text === '1';
  else if (key === 'jobs') config[key] = parseDecimal(text) ?? 0;
  else config[key] = text;
}

// Whether two settings records hold the same values.
export function sameRecord(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The game's own interface language for a launcher language.
export const gameUiLanguage = (code) => (code === 'zh' ? 'zh' : 'auto');

// A download's size in the confirmation: MiB from 1 MiB up, else KiB, both
// with one decimal.
export function downloadSize(bytes) {
  const n = Number(bytes) || 0;
  return n >= 1048576 ? `${(n / 1048576).toFixed(1)} MiB` : `${(n / 1024).toFixed(1)} KiB`;
}

// The detection's detail texts: "{path} lacks {files}" and "{what} not
// found in {dirs}" become table texts; anything else stays as it is.
// Answers [key, params] or [null, text].
const WHAT_KEYS = {
  'amd_fidelityfx_upscaler_vk.dll': 'settings.files.whatUpscaler',
  'amd_fidelityfx_vk.dll (FidelityFX SDK v1.1.4)': 'settings.files.whatFfx',
  'the Streamline files': 'settings.files.whatStreamline',
  'the Streamline frame generation files': 'settings.files.whatStreamlineFg',
};

export function detailParts(detail) {
  const text = String(detail ?? '');
  let m = /^(.+) lacks (.+)$/.exec(text);
  if (m) return ['settings.files.lacks', { path: m[1], files: m[2] }];
  m = /^(.+?) not found in (.+)$/.exec(text);
  if (m) return ['settings.files.missingIn', { dirs: m[2], what: WHAT_KEYS[m[1]] ?? null, whatText: m[1] }];
  return [null, text];
}
