/*
 * Wraps the shell host as an event sink, keeping only a reference.
 */
#include "app/seam.h"

namespace app {

core::EventSink events_to(shell::Host& host) {
  return [&host](std::string_view event, const nlohmann::ordered_json& payload) { host.emit(event, payload); };
}

}  // namespace app
