// Choosing the interface language: the list of languages (built-ins, then
// packs from the locales folder), loading a pack, and what the choice
// changes on the document.

import { invoke } from '../bridge.js';
import { buildLanguageList, builtInTable, documentLang, isCjk, useTable } from './i18n.js';

let list = buildLanguageList([]);

export function languageList() {
  return list;
}

// Adds the packs that list_locales reports; a failure keeps the built-ins.
export async function loadLanguageList() {
  try {
    list = buildLanguageList(await invoke('list_locales'));
  } catch {
    list = buildLanguageList([]);
  }
  return list;
}

// Loads language `code` (English when it is not listed), sets the
// document's lang and its `cjk` class, then calls `after`.
export async function setLanguage(code, after) {
  const chosen = list.some((l) => l.code === code) ? code : 'en';
  let strings = builtInTable(chosen);
  if (!strings) {
    strings = {};
    try {
      const pack = await invoke('read_locale', { code: chosen });
      if (pack && typeof pack.strings === 'object' && pack.strings) strings = pack.strings;
    } catch {
      // An unreadable pack shows English throughout.
    }
  }
  useTable(chosen, strings);
  const root = document.documentElement;
  root.lang = documentLang(chosen);
  root.classList.toggle('cjk', isCjk(chosen));
  await after?.();
}
