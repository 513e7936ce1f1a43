// The page's only way to the backend. Two transports, chosen once:
//  - inside the launcher's window: the WebKit message handler `qm4` (answers
//    as a promise) and events delivered through `window.__qm4_event`;
//  - in a browser against the test bridge: HTTP POSTs carrying the per-run
//    token from the page address, and events over one EventSource.
// Every answer travels as JSON text: {"ok": value} or {"err": "text"}.

const handler = window.webkit?.messageHandlers?.qm4;
const token = new URLSearchParams(window.location.search).get('token') ?? '';

// event name -> Set of handlers
const listeners = new Map();

function deliver(event, payload) {
  const set = listeners.get(event);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn({ event, payload });
    } catch (e) {
      console.error(`listener of ${event} failed`, e);
    }
  }
}

function unpack(text) {
  const answer = JSON.parse(text);
  if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw String(answer.err);
  return answer.ok;
}

async function post(message) {
  if (handler) {
    let text;
    try {
      text = await handler.postMessage(JSON.stringify(message));
    } catch (e) {
      throw String(e?.message ?? e);
    }
    return unpack(text);
  }
  await eventsOpen();
  const path = message.kind === 'invoke' ? `/ipc/${encodeURIComponent(message.cmd)}` : `/shell/${message.op}`;
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: { 'X-Launcher-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(message.args ?? {}),
    });
  } catch (e) {
    throw String(e?.message ?? e);
  }
  const body = await response.text();
  let value;
  try {
    value = JSON.parse(body);
  } catch {
    throw body || `HTTP ${response.status}`;
  }
  if (!response.ok) throw typeof value === 'string' ? value : JSON.stringify(value);
  return value;
}

// HTTP transport: one EventSource for all events, opened at the first listen.
// Calls wait until it is open, so an event caused by a call is never missed.
let source = null;
let sourceOpen = Promise.resolve();

function eventsOpen() {
  return sourceOpen;
}

function ensureSource(event) {
  if (handler) return;
  if (!source) {
    source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    sourceOpen = new Promise((resolve) => {
      source.addEventListener('open', () => resolve(), { once: true });
      source.addEventListener('error', () => resolve(), { once: true });
    });
  }
  if (!listeners.has(event)) {
    source.addEventListener(event, (e) => {
      let payload;
      try {
        payload = JSON.parse(e.data);
      } catch {
        return;
      }
      deliver(event, payload);
    });
  }
}

if (handler) {
  // The window calls this with the event's name and its payload as JSON text.
  Object.defineProperty(window, '__qm4_event', {
    value: (event, payloadText) => deliver(event, JSON.parse(payloadText)),
    writable: false,
    configurable: false,
  });
}

// Runs a backend command. Resolves with its JSON answer, rejects with the
// error text.
export function invoke(cmd, args = {}) {
  return post({ kind: 'invoke', cmd, args });
}

// Subscribes to an event; `fn` receives {event, payload}. Returns the
// function that ends the subscription.
export function listen(event, fn) {
  ensureSource(event);
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(fn);
  return () => unlisten(event, fn);
}

export function unlisten(event, fn) {
  listeners.get(event)?.delete(fn);
}

// The package version text.
export function version() {
  return post({ kind: 'shell', op: 'version' });
}

// The only window operations the page may ask for.
export const minimize = () => post({ kind: 'shell', op: 'minimize' });
export const close = () => post({ kind: 'shell', op: 'close' });
export const startDragging = () => post({ kind: 'shell', op: 'start_dragging' });
export const toggleMaximize = () => post({ kind: 'shell', op: 'toggle_maximize' });
