/*
 * Carries a page call from its name to its reply. dispatch finds the row, then run_body has
 * read_args check the arguments, asks the row's busy guard and calls the handler, which
 * with_layout may have wrapped in a layout lookup. Args is the handler's view of the call: it
 * points into the call's JSON for plain values and owns the records the readers made, so the call
 * must outlive it.
 */
#include "app/dispatch.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/fail.h"
#include "platform/path.h"
#include "platform/thread.h"

namespace app {

namespace {

// Why `value` cannot be read as `kind`, or nothing when it can.
// A record argument's reader puts what it made in `record`.
std::optional<std::string> check_arg(const ArgSpec& arg, const json& value, std::any& record) {
  switch (arg.kind) {
    // The path conversion is left to read_args, because its failure is answered without the
    // `invalid args` wording that a reason from here gets.
    case ArgKind::Text:
    case ArgKind::Path:
      if (!value.is_string()) return describe_mismatch(value, "a string");
      return std::nullopt;
    case ArgKind::OptionalPath:
      if (!value.is_string() && !value.is_null()) return describe_mismatch(value, "a string");
      return std::nullopt;
    case ArgKind::Boolean:
      if (!value.is_boolean()) return describe_mismatch(value, "a boolean");
      return std::nullopt;
    case ArgKind::TextList:
      if (!value.is_array()) return describe_mismatch(value, "a sequence");
      for (const auto& item : value)
        if (!item.is_string()) return describe_mismatch(item, "a string");
      return std::nullopt;
    case ArgKind::Record: {
      if (!arg.read) {
        record = value;
        return std::nullopt;
      }
      auto read = arg.read(value);
      if (!read) return read.error();
      // `*read` is a std::any already, so this moves it over without wrapping it again, and
      // Args::record can still cast it to the reader's type.
      record = std::move(*read);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The first repeated key at the top of the record argument `arg` that its
// reader refuses, with the reason.
std::optional<std::string> check_repeats(const ArgSpec& arg, const std::vector<shell::RepeatedKey>& repeated) {
  if (!arg.repeat) return std::nullopt;
  // The argument's pointer within the arguments; a key holding '~' or '/'
  // names no record argument.
  const std::string object = "/" + arg.key;
  // Only the argument's top level counts: for `config` the pointer must be "/config", so a repeat
  // in an object nested inside it passes.
  for (const auto& r : repeated)
    if (r.object == object)
      if (auto why = arg.repeat(r.key)) return why;
  return std::nullopt;
}

// Reads the arguments in the table's order; the first that cannot be read
// refuses the call.
Result<Records> read_args(const Command& command, const std::optional<json>& args,
                          const std::vector<shell::RepeatedKey>& repeated) {
  Records records;
  for (const auto& arg : command.args) {
    std::string reason;
    if (!args) {
      // Without JSON arguments even an optional one is refused: pick_nup accepts {} but not a
      // bytes payload.
      reason = fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command.name,
                           arg.key);
    } else {
      const json* value = nullptr;
      // Arguments that are JSON but not an object, such as [1], leave `value` null and read as a
      // missing key.
      if (args->is_object()) {
        auto it = args->find(arg.key);
        if (it != args->end()) value = &*it;
      }
      if (!value) {
        if (arg.kind == ArgKind::OptionalPath) continue;
        reason = fmt::format("command {} missing required key {}", command.name, arg.key);
      } else if (std::any record; auto why = check_arg(arg, *value, record)) {
        reason = *why;
      } else if (auto repeat = check_repeats(arg, repeated)) {
        reason = *repeat;
      } else if ((arg.kind == ArgKind::Path || arg.kind == ArgKind::OptionalPath) && value->is_string()) {
        // The path made here is dropped; Args::path converts the text again when the handler asks
        // for it.
        if (auto path = platform::path_from_text(value->get_ref<const std::string&>()); !path)
          return std::unexpected(path.error());
        continue;
      } else {
        // check_arg filled `record` in a condition above; a name declared there stays in scope
        // through the later else branches.
        if (arg.kind == ArgKind::Record) records.emplace_back(arg.key, std::move(record));
        continue;
      }
    }
    return fail("invalid args `{}` for command `{}`: {}", arg.key, command.name, reason);
  }
  return records;
}

Result<json> run_body(const Command& command, App& app, const shell::Call& call) {
  const std::optional<json>& args = call.args;
  auto records = read_args(command, args, call.repeated_keys);
  if (!records) return std::unexpected(records.error());
  // Static because Args keeps a pointer to it, not a copy.
  static const json no_args = json::object();
  Args view(args && args->is_object() ? &*args : &no_args, std::move(*records));
  if (command.busy)
    if (auto why = command.busy(app)) return fail_text(std::move(*why));
  // Caught here so that a call whose handler throws still gets its reply.
  try {
    return command.handler(app, view);
  } catch (const std::exception& e) {
    return fail("command {} failed: {}", command.name, e.what());
  } catch (...) {
    return fail("command {} failed", command.name);
  }
}

}  // namespace

const json* Args::find(std::string_view key) const {
  if (!m_object || !m_object->is_object()) return nullptr;
  auto it = m_object->find(key);
  return it == m_object->end() ? nullptr : &*it;
}

// Missing and wrong-typed values both give an empty string, so asking for a key the table does not
// declare shows no error.
std::string Args::text(std::string_view key) const {
  const json* v = find(key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

fs::path Args::path(std::string_view key) const {
  const json* v = find(key);
  if (!v || !v->is_string()) return {};
  return platform::path_from_text(v->get_ref<const std::string&>()).value_or(fs::path());
}

std::optional<fs::path> Args::optional_path(std::string_view key) const {
  const json* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return path(key);
}

bool Args::boolean(std::string_view key) const {
  const json* v = find(key);
  return v && v->is_boolean() && v->get<bool>();
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  std::vector<std::string> out;
  if (const json* v = find(key); v && v->is_array())
    for (const auto& item : *v)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

void Args::wrong_record_type(std::string_view key) {
  // A string_view need not end in a zero byte, so its length goes along, as the int that %.*s
  // requires.
  std::fprintf(stderr, "record argument %.*s is not of the handler's type\n", static_cast<int>(key.size()), key.data());
  std::abort();
}

const std::any* Args::find_record(std::string_view key) const {
  for (const auto& [name, record] : m_records)
    if (name == key) return &record;
  return nullptr;
}

Handler with_layout(LayoutHandler handler) {
  // The layout is resolved on each call, on the thread the handler runs on, so settings saved
  // since the last call count.
  return [handler](App& app, const Args& args) -> Result<json> {
    auto layout = app.layout();
    if (!layout) return std::unexpected(layout.error());
    return handler(app, args, *layout);
  };
}

Dispatcher::Dispatcher(CommandTable table, App& app) : m_table(std::move(table)), m_app(app) {}

void Dispatcher::dispatch(shell::Call call, shell::Reply reply) {
  const Command* command = nullptr;
  for (const auto& c : m_table)
    if (c.name == call.name) command = &c;
  if (!command || !command->handler) {
    reply(fail("Command {} not found", call.name));
    return;
  }
  if (command->kind == CommandKind::Sync) {
    reply(run_body(*command, m_app, call));
    return;
  }
  // Asynchronous: a task thread of its own, so calls can be pending together.
  // The table outlives every task (it lives until the process ends).
  platform::start_detached([command, &app = m_app, call = std::move(call), reply = std::move(reply)] {
    // `call` lives in this closure, so the JSON that Args points into stays alive until the body
    // is done.
    reply(run_body(*command, app, call));
  });
}

}  // namespace app
