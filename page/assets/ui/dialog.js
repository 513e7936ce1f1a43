// The page's own modal dialogs (the window's alert and confirm are not
// ours to use). One at a time; Escape and a click on the backdrop answer
// false; closing removes the backdrop and its key listener and gives focus
// back to what had it.

import { esc } from './escape.js';
import { icon, materializeIcons } from './icons.js';
import { t } from '../i18n/i18n.js';

let openDialogs = 0;

export function dialogOpen() {
  return openDialogs > 0;
}

// Shows a dialog card with `html` and resolves with the value given to
// `close`. `wire(card, close)` connects the card's own buttons; the element
// marked `data-autofocus` gets the focus first. While another dialog is open
// it resolves false at once and shows nothing.
export function showDialog({ html, label, wire, className = '' }) {
  if (openDialogs > 0) return Promise.resolve(false);
  openDialogs += 1;
  const opener = document.activeElement;
  const backdrop = document.createElement('div');
  backdrop.className = 'dialog-backdrop';
  backdrop.setAttribute('role', 'dialog');
  backdrop.setAttribute('aria-modal', 'true');
  if (label) backdrop.setAttribute('aria-label', label);
  backdrop.innerHTML = `<div class="dialog-card card ${esc(className)}">${html}</div>`;
  const card = backdrop.firstElementChild;

  return new Promise((resolve) => {
    let done = false;
    const close = (value) => {
      if (done) return;
      done = true;
      document.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      openDialogs -= 1;
      if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
      resolve(value);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close(false);
      } else if (e.key === 'Tab') {
        // Keep the focus inside the card.
        const items = [
          ...card.querySelectorAll('button:not([disabled]), input, select, textarea, a[href], [tabindex="0"]'),
        ];
        if (!items.length) return;
        const first = items[0];
        const last = items[items.length - 1];
        if (e.shiftKey && document.activeElement === first) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && document.activeElement === last) {
          e.preventDefault();
          first.focus();
        }
      }
    };
    backdrop.addEventListener('click', (e) => {
      if (e.target === backdrop) close(false);
    });
    document.addEventListener('keydown', onKey, true);
    document.body.append(backdrop);
    materializeIcons(backdrop);
    wire?.(card, close);
    (card.querySelector('[data-autofocus]') ?? card.querySelector('button'))?.focus();
  });
}

// Asks a yes/no question; resolves true for OK, false otherwise.
export function confirmDialog(title, text, okLabel, danger = false) {
  return showDialog({
    label: title,
    className: danger ? 'danger' : '',
    html: `
      <h2 class="card-title">${icon(danger ? 'triangle-alert' : 'circle-question-mark')}<span class="dialog-title"></span></h2>
      <p class="dialog-text"></p>
      <div class="dialog-actions">
        <button type="button" class="btn" data-answer="no" data-autofocus>${esc(t('common.cancel'))}</button>
        <button type="button" class="btn ${danger ? 'btn-danger' : 'btn-primary'}" data-answer="yes"></button>
      </div>`,
    wire(card, close) {
      // Titles and texts often carry names and paths: set as text.
      card.querySelector('.dialog-title').textContent = title ?? '';
      card.querySelector('.dialog-text').textContent = text ?? '';
      card.querySelector('[data-answer="yes"]').textContent = okLabel ?? '';
      card.querySelector('[data-answer="no"]').addEventListener('click', () => close(false));
      card.querySelector('[data-answer="yes"]').addEventListener('click', () => close(true));
    },
  });
}
