// The page's own modal dialogs (the window's alert and confirm are not
// ours to use). One at a time; Escape and a click on the backdrop answer
// false; closing removes the backdrop and its key listener and gives focus
// back to what had it.

import { onActions } from './delegate.js';
import { html, setHtml } from './html.js';
import { icon } from './icons.js';
import { t } from '../i18n/i18n.js';

let openDialogs = 0;

export function dialogOpen() {
  return openDialogs > 0;
}

// Shows a dialog card with `body` (markup) and resolves with the value given
// to `close`. A button marked `data-answer="yes"` closes it with true, one
// marked "no" with false; the element marked `data-autofocus` gets the focus
// first. While another dialog is open it resolves false at once and shows
// nothing.
export function showDialog({ body, label, className = '' }) {
  if (openDialogs > 0) return Promise.resolve(false);
  openDialogs += 1;
  const opener = document.activeElement;
  const backdrop = document.createElement('div');
  backdrop.className = 'dialog-backdrop';
  backdrop.setAttribute('role', 'dialog');
  backdrop.setAttribute('aria-modal', 'true');
  if (label) backdrop.setAttribute('aria-label', label);
  setHtml(backdrop, html`<div class="dialog-card card ${className}">${body}</div>`);
  const card = backdrop.firstElementChild;

  return new Promise((resolve) => {
    let done = false;
    const close = (value) => {
      if (done) return;
      done = true;
      document.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      openDialogs -= 1;
      giveBack(opener);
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
    onActions(card, { answer: (_, answer) => close(answer === 'yes') });
    document.addEventListener('keydown', onKey, true);
    document.body.append(backdrop);
    (card.querySelector('[data-autofocus]') ?? card.querySelector('button'))?.focus();
  });
}

// The focus goes back to the control that opened the dialog. When that
// control is disabled while its action runs (the dialog was part of it), it
// takes the focus back as soon as it is enabled again.
function giveBack(opener) {
  if (!opener?.isConnected || typeof opener.focus !== 'function') return;
  opener.focus();
  if (document.activeElement === opener || !opener.disabled) return;
  const watch = new MutationObserver(() => {
    if (!opener.isConnected || document.activeElement !== document.body) watch.disconnect();
    else if (!opener.disabled) {
      watch.disconnect();
      opener.focus();
    }
  });
  watch.observe(opener, { attributeFilter: ['disabled'] });
}

// Asks a yes/no question; resolves true for OK, false otherwise.
export function confirmDialog(title, text, okLabel, danger = false) {
  return showDialog({
    label: title,
    className: danger ? 'danger' : '',
    body: html`
      <h2 class="card-title">${icon(danger ? 'triangle-alert' : 'circle-question-mark')}<span class="dialog-title">${title}</span></h2>
      <p class="dialog-text">${text}</p>
      <div class="dialog-actions">
        <button type="button" class="btn" data-answer="no" data-autofocus>${t('common.cancel')}</button>
        <button type="button" class="btn ${danger ? 'btn-danger' : 'btn-primary'}" data-answer="yes">${okLabel}</button>
      </div>`,
  });
}
