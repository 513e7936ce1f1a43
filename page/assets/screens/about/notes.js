// Release notes as a small piece of HTML: paragraphs, bold headings and
// lists. Every text is escaped before the few marks are turned into tags,
// and links keep only their labels, so the notes can hold no markup and no
// addresses of their own. Imports nothing but the markup maker (node runs
// its tests).

import { html, raw } from '../../ui/html.js';

// Where the interesting part of the notes begins: a line (perhaps a heading
// or bold) that starts with "Changes", "What's new" or "New".
const START = /^(#+\s*)?(\*\*)?(changes|what's new|new)\b/i;
const ITEM = /^[-*]\s+(.*)$/;
const HEADING = /^#+\s/;

// One line's text: escaped, then **bold**, `code`, and [label](address) as
// the label alone (an address may hold one level of parentheses). The marks
// are found in the escaped text, which they pass unchanged.
export function inlineNotes(text) {
  return raw(
    String(html`${text}`)
      .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
      .replace(/`([^`]+)`/g, '<code>$1</code>')
      .replace(/\[([^\]]*)\]\((?:[^()\s]|\([^()\s]*\))*\)/g, '$1'),
  );
}

export function notesToHtml(notes) {
  const lines = String(notes ?? '').split('\n');
  const first = lines.findIndex((line) => START.test(line.trim()));
  const parts = [];
  let listOpen = false;
  const closeList = () => {
    if (listOpen) parts.push(raw('</ul>'));
    listOpen = false;
  };
  for (const written of lines.slice(Math.max(first, 0))) {
    const line = written.trim();
    if (!line) continue;
    const item = ITEM.exec(line);
    if (item) {
      if (!listOpen) parts.push(raw('<ul>'));
      listOpen = true;
      parts.push(html`<li>${inlineNotes(item[1])}</li>`);
      continue;
    }
    closeList();
    if (HEADING.test(line)) parts.push(html`<p><strong>${inlineNotes(line.replace(/^#+\s*/, ''))}</strong></p>`);
    else parts.push(html`<p>${inlineNotes(line)}</p>`);
  }
  closeList();
  return html`${parts}`;
}
