/*
 * Writes a setup run's progress as a JSON object, replacing whatever `j` held.
 */
#include "setup/state.h"

namespace setup {

void to_json(nlohmann::ordered_json& j, const SetupProgress& p) {
  j = nlohmann::ordered_json{
      {"state", p.state}, {"step", p.step}, {"done", p.done}, {"total", p.total}, {"message", p.message}};
}

}  // namespace setup
