#pragma once
// What a child's process tree is here, shared by the process code and the
// tree kill.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/process.h"

namespace platform {

struct ProcessTree::State {
  std::mutex mutex;
  // The child, which leads the tree's process group; 0 once it is reaped, so
  // that its id, free again, is never signalled.
  pid_t leader = 0;
  // The inodes of the child's output pipes: whoever holds one belongs to the
  // tree, wherever it moved.
  std::vector<std::uint64_t> pipes;
};

}  // namespace platform
