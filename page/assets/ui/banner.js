// Banners and the small parts several screens write.

import { html } from './html.js';
import { icon } from './icons.js';

const BANNER_ICONS = { info: 'info', warn: 'triangle-alert', danger: 'circle-x', ok: 'circle-check' };

// A full-width strip; `text` is plain text (or markup made with `html`).
export function banner(kind, text) {
  return html`<div class="banner banner-${kind}" role="${kind === 'danger' ? 'alert' : 'status'}">${icon(
    BANNER_ICONS[kind] ?? 'info',
  )}<span>${text}</span></div>`;
}

// The card frame shown while a screen waits for its first answer.
export function loadingCard(text) {
  return html`<section class="card card-loading" aria-busy="true">${icon('loader-circle', 'spin')}<span>${text}</span></section>`;
}

// The heading of a panel with its hint below it.
export function panelHead(title, hint) {
  return html`<header class="panel-head"><h1 class="panel-title">${title}</h1>${
    hint && html`<p class="panel-hint dim">${hint}</p>`
  }</header>`;
}

// A button with a picture before its label.
export function button({ id, action, arg, picture, label, classes = 'btn', disabled = false, attrs = '' }) {
  return html`<button type="button" class="${classes}"${id && html` id="${id}"`}${action && html` data-action="${action}"`}${
    arg !== undefined && html` data-arg="${arg}"`
  }${attrs}${disabled && html` disabled`}>${picture && icon(picture)}<span>${label}</span></button>`;
}
