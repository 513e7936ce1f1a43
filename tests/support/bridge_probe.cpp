// The test bridge around a test command table: events from another thread,
// the thread a command runs on, exit requests, dialogs and a build child that
// the window's destruction must end.

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "app/wiring.h"
#include "platform/process.h"
#include "shell/bridge/bridge.h"

namespace {

using app::ArgKind;
using app::CommandKind;
using json = nlohmann::ordered_json;

// The id as text, good only for comparing: equal answers from two commands mean they ran on the
// same thread.
std::string thread_name() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}

app::CommandTable probe_commands() {
  app::CommandTable table;
  table.push_back({"thread", {}, CommandKind::Sync, [](app::App&, const app::Args&) -> Result<json> {
                     return json(thread_name());
                   }});
  table.push_back({"async_thread", {}, CommandKind::Async, [](app::App&, const app::Args&) -> Result<json> {
                     return json(thread_name());
                   }});
  table.push_back({"send_events", {}, CommandKind::Sync, [](app::App& app, const app::Args&) -> Result<json> {
                     // The command answers without waiting for this thread, so its answer and the
                     // three events have no fixed order. `app` is held by reference and must
                     // outlive the last emit. The line feed in the text checks that an event's
                     // payload keeps it.
                     std::thread([&app] {
                       for (int n = 1; n <= 3; ++n) app.host.emit("ping", json{{"n", n}, {"text", "a\nb"}});
                     }).detach();
                     return json(nullptr);
                   }});
  table.push_back({"exit_with",
                   {{"code", ArgKind::Record}},
                   CommandKind::Sync,
                   [](app::App& app, const app::Args& args) -> Result<json> {
                     // The exit is requested first, and the command still returns an answer after
                     // it.
                     app.host.request_exit(args.record<nlohmann::ordered_json>("code").get<int>());
                     return json(nullptr);
                   }});
  table.push_back({"pick", {}, CommandKind::Async, [](app::App& app, const app::Args&) -> Result<json> {
                     // No folder picked is an ordinary null answer, not an error.
                     auto picked = app.host.pick_folder("Pick", std::nullopt);
                     return picked ? json(picked->string()) : json(nullptr);
                   }});
  table.push_back({"host_ops", {}, CommandKind::Sync, [](app::App& app, const app::Args&) -> Result<json> {
                     // Minimizing comes first so that the next two calls have a minimized window
                     // to restore and focus.
                     app.host.minimize();
                     app.host.unminimize();
                     app.host.focus();
                     return json(nullptr);
                   }});
  // A build child leading its own process group, as the setup worker's is.
  table.push_back({"start_child", {}, CommandKind::Sync, [](app::App& app, const app::Args&) -> Result<json> {
                     platform::SpawnOptions options;
                     // Sleeps for a minute, so a child that is gone sooner was ended by something
                     // else.
                     options.argv = {"/bin/sleep", "60"};
                     auto child = platform::spawn(options);
                     if (!child) return std::unexpected(child.error().message());
                     // The id and the tree are taken before `detach`. Setup then holds the tree
                     // through which the child can be ended, and the returned id lets the caller
                     // check whether it still runs.
                     const auto pid = child->id();
                     app.setup->set_engine(child->tree());
                     child->detach();
                     return json(pid);
                   }});
  return table;
}

}  // namespace

int main() {
  // The table is built inside the callback, once there is a bridge to wire it to.
  shell::run_bridge([](shell::Shell& bridge) { app::wire(bridge, probe_commands(), core::running_places()); });
}
