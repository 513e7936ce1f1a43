/*
 * Normalizes service base addresses, whether from build macros or a caller, through one helper.
 */
#include "transfer/services.h"

namespace transfer {

namespace {

// Drops every trailing slash: "host//" gives "host", and "/" gives an empty string.
std::string without_trailing_slash(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace

ServiceBases without_trailing_slashes(ServiceBases bases) {
  return {without_trailing_slash(std::move(bases.release)), without_trailing_slash(std::move(bases.vendor)),
          without_trailing_slash(std::move(bases.fsr))};
}

ServiceBases build_service_bases() {
  // Filled by position, so the order must match the fields of ServiceBases.
  return without_trailing_slashes({QM4_RELEASE_BASE, QM4_VENDOR_BASE, QM4_FSR_BASE});
}

}  // namespace transfer
