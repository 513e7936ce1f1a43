#include "setup/setup_log.h"

namespace setup {

std::vector<std::string> LogBatcher::take_due(SteadyTime now) {
  if (m_waiting.empty()) return {};
  if (now - m_last_sent <= INTERVAL && m_waiting.size() <= MAX_WAITING) return {};
  m_last_sent = now;
  return take_all();
}

std::vector<std::string> LogBatcher::take_all() {
  std::vector<std::string> batch;
  batch.swap(m_waiting);
  return batch;
}

void append_to_ring(std::deque<std::string>& ring, const std::vector<std::string>& lines, std::size_t limit) {
  // Only the newest `limit` of a long batch can stay; skip copying the rest.
  std::size_t skip = lines.size() > limit ? lines.size() - limit : 0;
  for (std::size_t i = skip; i < lines.size(); ++i) ring.push_back(lines[i]);
  while (ring.size() > limit) ring.pop_front();
}

}  // namespace setup
