#include "transfer/services.h"

#include <atomic>
#include <mutex>
#include <string_view>

namespace transfer {

namespace {

std::string without_trailing_slash(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::atomic<int> g_query_retry_delay{0};
std::mutex g_mutex;
ServiceBases g_bases{QM4_RELEASE_BASE, QM4_VENDOR_BASE, QM4_FSR_BASE};

}  // namespace

ServiceBases service_bases() {
  std::lock_guard lock(g_mutex);
  return {without_trailing_slash(g_bases.release), without_trailing_slash(g_bases.vendor),
          without_trailing_slash(g_bases.fsr)};
}

void set_service_bases(ServiceBases bases) {
  std::lock_guard lock(g_mutex);
  g_bases = std::move(bases);
}

int query_retry_delay() { return g_query_retry_delay.load(); }

void set_query_retry_delay(int seconds) { g_query_retry_delay = seconds; }

}  // namespace transfer
