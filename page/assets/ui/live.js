// What a screen reader hears without the focus moving: the outcome of a
// build, an update, a download or an import, and the notices. Two regions
// for the whole page, polite and assertive, kept in the document from the
// start (a region that appears together with its text is often not read).

const REGIONS = { polite: 'live-polite', assertive: 'live-assertive' };

function region(kind) {
  const id = REGIONS[kind] ?? REGIONS.polite;
  let el = document.getElementById(id);
  if (!el) {
    el = document.createElement('div');
    el.id = id;
    el.className = 'sr-only';
    el.setAttribute('aria-live', kind === 'assertive' ? 'assertive' : 'polite');
    el.setAttribute('aria-atomic', 'true');
    document.body.append(el);
  }
  return el;
}

// Says `text`: plain text, or a list of texts read as separate lines. Each
// message is a new node, so the same words twice in a row are read twice;
// only the last message stays in the region.
export function announce(text, kind = 'polite') {
  const lines = (Array.isArray(text) ? text : [text]).map((l) => String(l ?? '').trim()).filter(Boolean);
  if (!lines.length) return;
  const nodes = lines.map((l) => {
    const p = document.createElement('p');
    p.textContent = l;
    return p;
  });
  region(kind).replaceChildren(...nodes);
}
