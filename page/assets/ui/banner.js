// Banners and the small parts several screens write.

import { esc } from './escape.js';
import { icon } from './icons.js';

const BANNER_ICONS = { info: 'info', warn: 'triangle-alert', danger: 'circle-x', ok: 'circle-check' };

// A full-width strip; `text` is plain text.
export function banner(kind, text) {
  return `<div class="banner banner-${esc(kind)}" role="${kind === 'danger' ? 'alert' : 'status'}">${icon(
    BANNER_ICONS[kind] ?? 'info',
  )}<span>${esc(text)}</span></div>`;
}

// The card frame shown while a screen waits for its first answer.
export function loadingCard(text) {
  return `<section class="card card-loading" aria-busy="true">${icon('loader-circle', 'spin')}<span>${esc(
    text,
  )}</span></section>`;
}

// The heading of a panel with its hint below it.
export function panelHead(title, hint) {
  return `<header class="panel-head"><h1 class="panel-title">${esc(title)}</h1>${
    hint ? `<p class="panel-hint dim">${esc(hint)}</p>` : ''
  }</header>`;
}
