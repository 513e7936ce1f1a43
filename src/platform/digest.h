#pragma once
// SHA-256 through the system's own cryptography library, so that every digest
// the launcher checks or records is computed one way.

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A digest fed piece by piece (a large download read in blocks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the library cannot compute SHA-256 at all.
  bool ready() const { return m_state != nullptr; }
  void update(std::string_view bytes);
  // The digest of everything fed, as 64 lowercase hexadecimal digits; empty
  // when not ready.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// The digest of `bytes` as 64 lowercase hexadecimal digits; empty when the
// library cannot compute it.
std::string sha256_hex(std::string_view bytes);

}  // namespace platform
