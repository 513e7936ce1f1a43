// What the screens share for the life of the page. Nothing is stored
// between runs: every screen asks the backend afresh when it renders.

export const state = {
  // Id of the shown view.
  view: 'home',
  // The setup wizard's step: "files", "options", "build" or null.
  wizardStep: null,
  // The shown view's receivers of "game-status", "setup-status" and
  // "setup-log" payloads; the router clears them on every navigation.
  onStatus: null,
  onSetup: null,
  onLog: null,
  // Lines of "setup-log" that arrive while a view is still being drawn, for
  // its log receiver once it has one; null when no view is being drawn.
  heldLog: null,
  // Lines of "setup-log" kept for the build step, and whether it shows them.
  buildLog: [],
  logShown: false,
  // The settings record read at start-up.
  config: {},
};
