// Text lookup by key: the current table, then English, then the key itself.
// Holds the current language but touches neither the backend nor the
// document (language.js does), so it runs under node's test runner too.

import { EN } from './en.js';
import { ZH } from './zh.js';

export const BUILT_IN = Object.freeze([
  { code: 'en', name: 'English', strings: EN },
  { code: 'zh', name: '中文', strings: ZH },
]);

let current = 'en';
let table = EN;

export function currentLanguage() {
  return current;
}

export function builtInTable(code) {
  return BUILT_IN.find((l) => l.code === code)?.strings;
}

// Makes `strings` the table of language `code`.
export function useTable(code, strings) {
  current = code;
  table = strings ?? {};
}

// Fills "{word}" placeholders whose word is a given parameter; others stay.
export function fill(text, params) {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, word) =>
    Object.prototype.hasOwnProperty.call(params, word) && params[word] !== undefined ? String(params[word]) : whole,
  );
}

// The text for `key` in the current language, as plain text (escape it where
// it enters markup).
export function translate(key, params) {
  const own = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  const text = typeof own === 'string' ? own : Object.prototype.hasOwnProperty.call(EN, key) ? EN[key] : key;
  return fill(text, params);
}

// The built-in languages, then each pack from list_locales in its order,
// named by its name (or code); packs without a code or already listed are
// skipped.
export function buildLanguageList(packs) {
  const list = BUILT_IN.map(({ code, name }) => ({ code, name }));
  for (const pack of Array.isArray(packs) ? packs : []) {
    const code = typeof pack?.code === 'string' ? pack.code : '';
    if (!code || list.some((l) => l.code === code)) continue;
    const name = typeof pack.name === 'string' && pack.name ? pack.name : code;
    list.push({ code, name });
  }
  return list;
}

// Chinese, Japanese and Korean switch the fonts.
export function isCjk(code) {
  return /^(zh|ja|ko)/i.test(code ?? '');
}

// The document's lang attribute for a language code.
export function documentLang(code) {
  return code === 'zh' ? 'zh-CN' : code;
}

// The short name the screens use.
export const t = translate;
