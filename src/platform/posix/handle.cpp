#include "platform/handle.h"

#include <unistd.h>

#include "platform/posix/native.h"

namespace platform {

// Not retried on EINTR: the descriptor is released whatever close answers.
void close_handle(NativeHandle handle) {
  if (handle.valid()) ::close(fd_of(handle));
}

}  // namespace platform
