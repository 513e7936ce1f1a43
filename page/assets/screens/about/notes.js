// Release notes as a small piece of HTML: paragraphs, bold headings and
// lists. Every text is escaped before the few marks are turned into tags,
// and links keep only their labels, so the notes can hold no markup and no
// addresses of their own. Imports nothing but escaping (node runs its tests).

import { esc } from '../../ui/escape.js';

// Where the interesting part of the notes begins: a line (perhaps a heading
// or bold) that starts with "Changes", "What's new" or "New".
const START = /^(#+\s*)?(\*\*)?(changes|what's new|new)\b/i;
const ITEM = /^[-*]\s+(.*)$/;
const HEADING = /^#+\s/;

// One line's text: escaped, then **bold**, `code`, and [label](address) as
// the label alone (an address may hold one level of parentheses).
export function inlineNotes(text) {
  return esc(text)
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\[([^\]]*)\]\((?:[^()\s]|\([^()\s]*\))*\)/g, '$1');
}

export function notesToHtml(notes) {
  const lines = String(notes ?? '').split('\n');
  const first = lines.findIndex((line) => START.test(line.trim()));
  const parts = [];
  let listOpen = false;
  const closeList = () => {
    if (listOpen) parts.push('</ul>');
    listOpen = false;
  };
  for (const raw of lines.slice(Math.max(first, 0))) {
    const line = raw.trim();
    if (!line) continue;
    const item = ITEM.exec(line);
    if (item) {
      if (!listOpen) parts.push('<ul>');
      listOpen = true;
      parts.push(`<li>${inlineNotes(item[1])}</li>`);
      continue;
    }
    closeList();
    if (HEADING.test(line)) parts.push(`<p><strong>${inlineNotes(line.replace(/^#+\s*/, ''))}</strong></p>`);
    else parts.push(`<p>${inlineNotes(line)}</p>`);
  }
  closeList();
  return parts.join('');
}
