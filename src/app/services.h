#pragma once
// The outside services the commands reach, in one record the entry builds
// once: the launcher's is the build's settings and the system's own
// programs; the test bridge points each at something of its tests' own. The
// handlers hand each subsystem its piece as a plain value.

#include <filesystem>
#include <map>
#include <string>

#include "platform/fs.h"
#include "platform/opener.h"
#include "platform/tools.h"
#include "transfer/services.h"
#include "update/release.h"
#include "update/worker.h"
#include "upscalers/streamline_download.h"

namespace app {

struct Services {
  transfer::ServiceBases bases = transfer::build_service_bases();  // each without a trailing "/"
  // Seconds curl waits between the release query's attempts; 0 leaves curl
  // its own.
  int query_retry_delay = 0;
  // Published sizes and digests of the upscaler files replaced, by file name.
  std::map<std::string, streamline::VendorOverride> vendor_overrides{};
  // Where curl and bsdtar are looked for first.
  std::filesystem::path system_program_dir = platform::system_program_dir();
  // What opens a folder or file for the player; empty: the desktop's opener.
  platform::Opener opener{};
  // Where the disk checks read free space; tests answer figures of their own.
  platform::FreeSpaceProbe free_space = platform::free_space;

  update::ReleaseService release_service() const { return {bases.release, query_retry_delay, system_program_dir}; }
  update::Outside update_outside() const { return {system_program_dir, free_space}; }
  streamline::Vendors vendors() const { return {bases.vendor, bases.fsr, vendor_overrides, system_program_dir}; }
};

}  // namespace app
