// Notices in the stack at the bottom right: text only, never markup.

const LIFETIME_MS = { error: 7000, other: 3500 };

// `kind` is "error", "ok" or nothing.
export function notify(text, kind) {
  const stack = document.getElementById('toast');
  if (!stack) return;
  const el = document.createElement('div');
  el.className = kind ? `toast ${kind}` : 'toast';
  el.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  el.textContent = String(text ?? '');
  stack.append(el);
  setTimeout(() => el.remove(), kind === 'error' ? LIFETIME_MS.error : LIFETIME_MS.other);
}
