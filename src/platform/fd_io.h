#pragma once
// Reading and writing descriptors we own (a child's pipe, a log file opened
// with open_append_cloexec).

#include <cstddef>
#include <string_view>

namespace platform {

// One read(2), retried while interrupted. Bytes read, 0 at end of stream,
// -1 on any other error.
long read_some(int fd, char* buffer, std::size_t size);

// Writes all of `bytes`, retrying short and interrupted writes; false on error.
bool write_all(int fd, std::string_view bytes);

// Closes a descriptor; -1 is ignored.
void close_fd(int fd);

}  // namespace platform
