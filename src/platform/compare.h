#pragma once
// Whether two files hold the same bytes (a build input before and after an
// update), in as few system calls as the question allows.

#include <filesystem>

namespace platform {

struct ContentComparison {
  bool first_read = false;   // opened as a regular file (links followed) and read to its end
  bool second_read = false;  // the same for the second file
  bool same = false;         // both read and byte for byte equal
};

// Files of different sizes differ without being read. Anything but a regular
// file (a folder, a FIFO, a device) counts as unreadable and is never read.
ContentComparison compare_contents(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace platform
