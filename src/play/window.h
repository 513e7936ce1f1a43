#pragma once
// The launcher's main window as the game's run needs it: out of the way while
// the game runs (when the player asked for that), back in front once it ends.
// The launcher implements it over whichever shell holds the page.

namespace play {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
};

}  // namespace play
