#pragma once
// The one way a subsystem speaks to the page: an event name and its JSON
// payload. The entries bind it to the shell around the page; a subsystem takes
// it by value and never sees the shell itself, so it can be built and tested
// without a window, and a second shell slots in without touching it.

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace core {

// Never blocks and never fails the sender; events reach the page in the
// order they were sent, from any thread.
using EventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// What other long jobs are doing as a command starts, decided once by the
// launcher and handed down as plain values to the work that must not run
// beside one of them.
struct Busy {
  bool game_running = false;
  bool setup_running = false;
};

}  // namespace core
