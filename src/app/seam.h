#pragma once
// The one seam between the subsystems and the shell around the page: events
// go out through a core::EventSink, and the window's few operations that the
// game's run and the desktop need go through their own small interfaces.
// Nothing below the app floor sees the shell.

#include "core/events.h"
#include "desktop/openers.h"
#include "play/window.h"
#include "shell/host.h"

namespace app {

// Every event to the page, through `host` (which outlives every sender).
core::EventSink events_to(shell::Host& host);

class ShellWindow final : public play::MainWindow, public desktop::Window {
 public:
  explicit ShellWindow(shell::Host& host) : m_host(host) {}

  void minimize() override { m_host.minimize(); }
  void unminimize() override { m_host.unminimize(); }
  void focus() override { m_host.focus(); }
  void request_exit(int code) override { m_host.request_exit(code); }
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override {
    return m_host.pick_folder(title, start);
  }
  std::optional<std::filesystem::path> pick_file(const std::string& title, const desktop::FileFilter& filter,
                                                 const std::optional<std::filesystem::path>& start) override {
    return m_host.pick_file(title, {filter.name, filter.extensions}, start);
  }

 private:
  shell::Host& m_host;
};

}  // namespace app
