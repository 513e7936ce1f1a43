#pragma once
// Scheme and host of the outside services: the release service and the two
// vendors' download locations. They are settings of the build; the paths
// after them are fixed where each service is used. Also the one timing of the
// release query that tests may shorten.

#include <string>

namespace transfer {

struct ServiceBases {
  std::string release;  // the release service's API address
  std::string vendor;   // the DLSS download location
  std::string fsr;      // the FidelityFX download location
};

// The bases in effect: the build's settings unless overridden below, each
// without a trailing "/".
ServiceBases service_bases();

// Replaces the bases for the rest of the process. Only the test bridge calls
// this, before any command runs, so its tests can point the launcher at a
// server on loopback; the launcher itself never does.
void set_service_bases(ServiceBases bases);

// Seconds curl waits between the release query's attempts; 0 (the launcher's
// setting) leaves curl its own growing waits of 1 s, then 2 s. Tests shorten
// them; the number of attempts never changes.
int query_retry_delay();
void set_query_retry_delay(int seconds);

}  // namespace transfer
