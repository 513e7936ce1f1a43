#pragma once
// What the backend needs from the shell around the page, whichever shell it is
// (the GTK window, or the loopback test bridge).

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace shell {

using json = nlohmann::ordered_json;

// A key that occurs more than once in one object of a call's arguments: the
// object's JSON pointer within the arguments ("" for the arguments themselves,
// "/config" for the argument `config`) and the key. The parsed arguments keep
// only the last value, so a reader that refuses a repeat is told here.
struct RepeatedKey {
  std::string object;
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};

// One command call from the page. `args` is empty when the call carried raw
// bytes instead of JSON (our page never does that).
struct Call {
  std::string name;
  std::optional<json> args;
  std::vector<RepeatedKey> repeated_keys = {};
};

// The answer slot of one call: called exactly once, from any thread.
using Reply = std::function<void(Result<json>)>;

struct FileFilter {
  std::string name;                     // "Nup package"
  std::vector<std::string> extensions;  // {"nup"}
};

class Host {
 public:
  virtual ~Host() = default;

  // Sends an event to the page. Never blocks and never fails the sender;
  // events reach the page in the order they were sent, from any thread.
  virtual void emit(std::string_view event, const json& payload) = 0;

  // Asks the event loop to end; the process then exits with `code`.
  virtual void request_exit(int code) = 0;

  // Window operations on `main` used by the backend.
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;

  // Native dialogs. Called from a worker thread, never the main thread; they
  // block until the player has chosen, and answer nothing when cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                           const std::optional<std::filesystem::path>& start) = 0;
  virtual std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilter& filter,
                                                         const std::optional<std::filesystem::path>& start) = 0;
};

// A shell that can run: the launcher's window or the test bridge.
struct ShellConfig;

class Shell : public Host {
 public:
  // Every command call from the page (already policed by the shell) goes here,
  // on the main thread.
  virtual void set_command_handler(std::function<void(Call, Reply)> handler) = 0;
  // Called on the main thread when the window is destroyed (the bridge: on
  // SIGTERM or SIGINT).
  virtual void set_destroy_listener(std::function<void()> listener) = 0;
  // Runs the event loop until the window is gone; answers the exit code.
  virtual int run(const ShellConfig& config) = 0;
};

}  // namespace shell
