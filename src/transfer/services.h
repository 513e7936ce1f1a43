#pragma once
// Scheme and host of the outside services: the release service and the two
// vendors' download locations. They are settings of the build; the paths
// after them are fixed where each service is used. The test bridge hands the
// subsystems bases of its own in their place.

#include <string>

namespace transfer {

struct ServiceBases {
  std::string release;  // the release service's API address
  std::string vendor;   // the DLSS download location
  std::string fsr;      // the FidelityFX download location
};

// Each base without a trailing "/", so the paths joined to it keep one.
ServiceBases without_trailing_slashes(ServiceBases bases);

// The build's settings, each without a trailing "/".
ServiceBases build_service_bases();

}  // namespace transfer
