// The launcher's entry point.

#include <fmt/format.h>

#include <cstdio>

#include "app/wiring.h"
#include "core/layout.h"
#include "platform/thread.h"
#include "shell/config.h"
#include "shell/termination.h"
#include "shell/window.h"

namespace {
// Never returns, so main may use a result right after the check that calls this.
[[noreturn]] void fatal(const std::string& text) {
  fmt::print(stderr, "{}\n", text);
  shell::end_process_now(101);
}
}  // namespace

int main() {
  const core::Places places = core::running_places();
  const auto note = app::settle_earlier_update(places);
  if (note) fmt::print(stderr, "{}\n", *note);

  auto built = shell::make_window_shell();
  if (!built) fatal(fmt::format("error while running the launcher: {}", built.error()));
  shell::Shell& shell = **built;

  // The handlers are wired before shell.run, so calls from the page find a dispatcher in place.
  app::show_earlier_update(app::wire(shell, app::product_commands(), places), note);

  std::optional<shell::ShellConfig> config;
  bool builder_failed = false;
  // The lambda writes to main's locals, which are read right after this call, so it must have
  // finished by then. An exception leaving a thread's function would end the process through
  // std::terminate, so it is caught and kept as a flag.
  auto started = platform::run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    try {
      config = shell::build_shell_config();
    } catch (...) {
      builder_failed = true;
    }
  });
  if (!started) fatal(fmt::format("unable to create thread with 8MiB stack: {}", started.error()));
  if (builder_failed || !config) {
    fmt::print(stderr, "the generated shell configuration failed during creation\n");
    shell::end_process_now(101);
  }

  int code = shell.run(*config);
  // Worker threads may still run: end without tearing anything down.
  shell::end_process_now(code);
}
