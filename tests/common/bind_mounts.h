#pragma once
// Bind mounts for tests that check a walk or a removal never crosses a mount
// point. Mounting needs root (as CI has): a test asks `bind` and skips when
// it answers false. Every mount is detached when the holder goes, last first,
// so declare the holder after the temporary folder the mounts live in.

#include <sys/mount.h>

#include <filesystem>
#include <vector>

namespace test_support {

class BindMounts {
 public:
  BindMounts() = default;
  BindMounts(const BindMounts&) = delete;
  BindMounts& operator=(const BindMounts&) = delete;
  ~BindMounts() { detach_all(); }

  // Shows the folder `source` (made when missing) at `target` (made when
  // missing); false when this machine allows no mounting.
  bool bind(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(target);
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    m_targets.push_back(target);
    return true;
  }

  void detach_all() {
    for (auto it = m_targets.rbegin(); it != m_targets.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    m_targets.clear();
  }

 private:
  std::vector<std::filesystem::path> m_targets;
};

}  // namespace test_support
