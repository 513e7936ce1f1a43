#pragma once
// The command dispatcher: selects a command by its exact name, reads its
// arguments in the table's order, runs its body on the main thread
// (synchronous) or on a task thread (asynchronous) and answers once.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "core/json_text.h"
#include "platform/result.h"
#include "shell/host.h"

namespace app {

using core::describe_mismatch;

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Path and OptionalPath are text the dispatcher turns into a path once, through
// platform::path_from_text; text it refuses is answered with its reason alone.
// Only OptionalPath may be left out of a call.
enum class ArgKind { Text, Path, OptionalPath, Boolean, TextList, Record };

// Checks a record argument by its own reader; answers the reason it cannot be
// read, or nothing.
using RecordCheck = std::function<std::optional<std::string>(const json&)>;

// Why a key that occurs twice at the top of a record argument refuses it, or
// nothing when the record's reader lets the last one stand.
using RepeatCheck = std::function<std::optional<std::string>(std::string_view key)>;

struct ArgSpec {
  std::string key;
  ArgKind kind;
  RecordCheck check = nullptr;   // ArgKind::Record only
  RepeatCheck repeat = nullptr;  // ArgKind::Record only
};

// The arguments of one call, already checked against the command's ArgSpecs.
class Args {
 public:
  explicit Args(const json* object) : m_object(object) {}
  std::string text(std::string_view key) const;
  fs::path path(std::string_view key) const;
  std::optional<fs::path> optional_path(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  // The raw JSON of a record argument (read it with the record's from_json).
  const json& record(std::string_view key) const;

 private:
  const json* m_object;  // null when the call's arguments are not an object
  const json* find(std::string_view key) const;
};

enum class CommandKind { Sync, Async };

using Handler = std::function<Result<json>(App&, const Args&)>;

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  CommandKind kind = CommandKind::Sync;
  Handler handler;  // empty: the command is answered as unknown
};

using CommandTable = std::vector<Command>;

class Dispatcher {
 public:
  Dispatcher(CommandTable table, App& app);

  // Call on the main thread. Synchronous bodies run before this returns;
  // asynchronous ones on a thread of their own. `reply` is called once.
  void dispatch(shell::Call call, shell::Reply reply);

 private:
  CommandTable m_table;
  App& m_app;
};

// The product's table: all 54 commands of the page's interface.
CommandTable product_commands();

}  // namespace app
