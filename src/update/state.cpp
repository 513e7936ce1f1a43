/*
 * Writes an UpdateStatus as a JSON object with a fixed key order; an undecided rebuild becomes
 * null, so the key is still there.
 */
#include "update/state.h"

namespace update {

void to_json(nlohmann::ordered_json& j, const UpdateStatus& s) {
  j = nlohmann::ordered_json::object();
  j["state"] = s.state;
  j["phase"] = s.phase;
  j["done"] = s.done;
  j["total"] = s.total;
  j["message"] = s.message;
  j["version"] = s.version;
  j["rebuild"] = s.rebuild ? nlohmann::ordered_json(*s.rebuild) : nlohmann::ordered_json(nullptr);
  j["rebuild_reason"] = s.rebuild_reason;
}

}  // namespace update
