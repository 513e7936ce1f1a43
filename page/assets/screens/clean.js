// The clean screen: its panel is filled in by the screen's own module work.

export function render(container) {
  container.innerHTML = '<section class="panel" data-panel="clean"></section>';
}
