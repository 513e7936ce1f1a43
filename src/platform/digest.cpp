/*
 * Wraps an OpenSSL digest context, set up in the constructor, fed by update and turned into
 * hexadecimal text by finish_hex. A null m_state marks a failed setup: later calls then do nothing
 * or return an empty string.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

#include <array>

#include "platform/text.h"

namespace platform {

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
  if (!m_state->context || EVP_DigestInit_ex(m_state->context.get(), EVP_sha256(), nullptr) != 1) m_state.reset();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (m_state) EVP_DigestUpdate(m_state->context.get(), bytes.data(), bytes.size());
}

// Call it last and once: it finalises the context.
std::string Sha256::finish_hex() {
  if (!m_state) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(m_state->context.get(), digest.data(), &length) != 1) return {};
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

}  // namespace platform
