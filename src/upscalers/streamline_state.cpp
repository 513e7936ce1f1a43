/*
 * Writes a download job's status as a JSON object with its keys in fixed order.
 */
#include "upscalers/streamline_state.h"

namespace streamline {

void to_json(nlohmann::ordered_json& j, const DownloadStatus& s) {
  j = nlohmann::ordered_json{
      {"state", s.state}, {"phase", s.phase}, {"done", s.done}, {"total", s.total}, {"message", s.message}};
}

}  // namespace streamline
