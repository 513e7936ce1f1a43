#pragma once
// The command dispatcher: selects a command by its exact name, reads its
// arguments in the table's order, runs its body on the main thread
// (synchronous) or on a task thread (asynchronous) and answers once.

#include <any>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Reads a record argument by its own reader: the record, or the reason it
// cannot be read. The dispatcher keeps the record for the handler, so the
// argument is read once.
using RecordReader = std::function<Result<std::any>(const json&)>;

// The RecordReader of a record type's own reader (`config_from_json`, ...).
template <typename T>
RecordReader record_reader(Result<T> (*read)(const json&)) {
  return [read](const json& value) -> Result<std::any> {
    auto record = read(value);
    if (!record) return std::unexpected(record.error());
    return std::any(std::move(*record));
  };
}

// Why a key that occurs twice at the top of a record argument refuses it, or
// nothing when the record's reader lets the last one stand.
using RepeatCheck = std::function<std::optional<std::string>(std::string_view key)>;

struct ArgSpec {
  std::string key;
  ArgKind kind;
  RecordReader read = nullptr;   // ArgKind::Record only; none: the JSON as it came
  RepeatCheck repeat = nullptr;  // ArgKind::Record only
};

// What the readers of a call's record arguments made, by key.
using Records = std::vector<std::pair<std::string, std::any>>;

// The arguments of one call, already checked against the command's ArgSpecs.
class Args {
 public:
  explicit Args(const json* object, Records records = {}) : m_object(object), m_records(std::move(records)) {}
  std::string text(std::string_view key) const;
  fs::path path(std::string_view key) const;
  std::optional<fs::path> optional_path(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  // The record its argument's reader made (the `json` as it came when the
  // argument has no reader).
  template <typename T>
  const T& record(std::string_view key) const {
    const T* record = std::any_cast<T>(find_record(key));
    if (!record) wrong_record_type(key);
    return *record;
  }

 private:
  const json* m_object;  // null when the call's arguments are not an object
  Records m_records;
  const json* find(std::string_view key) const;
  const std::any* find_record(std::string_view key) const;
  // The table and the handler disagree about a record's type: a bug, which
  // ends the launcher with the argument's name rather than reading a wrong type.
  [[noreturn]] static void wrong_record_type(std::string_view key);
};

enum class CommandKind { Sync, Async };

using Handler = std::function<Result<json>(App&, const Args&)>;

// Why another job keeps the command from running now, or nothing.
using BusyGuard = std::optional<std::string> (*)(const App&);

struct Command {
  std::string name;
  std::vector<ArgSpec> args;
  CommandKind kind = CommandKind::Sync;
  Handler handler;  // a row without one answers as an unknown command
  // Asked once the arguments are read and before the handler runs, so a
  // busy launcher refuses before the layout's own failure; its reason alone
  // is the answer.
  BusyGuard busy = nullptr;
};

// The handler of a command that works on the command's layout: the layout is
// resolved first, and its failure is the answer unchanged.
using LayoutHandler = Result<json> (*)(App&, const Args&, const core::Layout&);
Handler with_layout(LayoutHandler handler);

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
