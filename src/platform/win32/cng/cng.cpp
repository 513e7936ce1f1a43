/*
 * Carries the SHA-256, comparison and random-byte calls declared in the openssl headers over to
 * Windows CNG. A context owns one CNG hash handle: EVP_DigestInit_ex creates it, and the update
 * and final calls work on it, so they need a successful init first. EVP_Digest runs that whole
 * sequence for a single buffer.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
//
#include <bcrypt.h>

#include <cstring>
#include <new>

#include "openssl/crypto.h"
#include "openssl/evp.h"
#include "openssl/rand.h"

// Holds nothing: the address of the one object in EVP_sha256 identifies the algorithm.
struct evp_md_st {};
struct evp_md_ctx_st {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {
constexpr unsigned SHA256_BYTES = 32;

// Opened once and kept: every hash of the process uses it.
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    // A failed open is kept as null too, and EVP_DigestInit_ex then answers 0.
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) opened = nullptr;
    return opened;
  }();
  return provider;
}
}  // namespace

const EVP_MD* EVP_sha256() {
  static const evp_md_st sha256;
  return &sha256;
}

EVP_MD_CTX* EVP_MD_CTX_new() { return new (std::nothrow) evp_md_ctx_st; }

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
  if (!context) return;
  if (context->hash) ::BCryptDestroyHash(context->hash);
  delete context;
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE*) {
  if (!context || type != EVP_sha256()) return 0;
  // A finished CNG hash takes no more data, so reusing a context means a new handle.
  if (context->hash) ::BCryptDestroyHash(context->hash);
  context->hash = nullptr;
  BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (!provider) return 0;
  return BCRYPT_SUCCESS(::BCryptCreateHash(provider, &context->hash, nullptr, 0, nullptr, 0, 0)) ? 1 : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, std::size_t count) {
  auto bytes = static_cast<const unsigned char*>(data);
  while (count > 0) {
    // CNG takes a 32-bit length: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    ULONG chunk = static_cast<ULONG>(count > (1u << 30) ? (1u << 30) : count);
    if (!BCRYPT_SUCCESS(::BCryptHashData(context->hash, const_cast<PUCHAR>(bytes), chunk, 0))) return 0;
    bytes += chunk;
    count -= chunk;
  }
  return 1;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* length) {
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(context->hash, digest, SHA256_BYTES, 0))) return 0;
  if (length) *length = SHA256_BYTES;
  return 1;
}

int EVP_Digest(const void* data, std::size_t count, unsigned char* digest, unsigned int* length, const EVP_MD* type,
               ENGINE* engine) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // A failed allocation stops at init, which refuses null, and the free below accepts it.
  int done = EVP_DigestInit_ex(context, type, engine) && EVP_DigestUpdate(context, data, count) &&
             EVP_DigestFinal_ex(context, digest, length);
  EVP_MD_CTX_free(context);
  return done;
}

int CRYPTO_memcmp(const void* a, const void* b, std::size_t length) {
  auto x = static_cast<const volatile unsigned char*>(a);
  auto y = static_cast<const volatile unsigned char*>(b);
  unsigned char difference = 0;
  // No early exit; differing bits pile up, so 0x0F against 0x0C leaves 0x03.
  for (std::size_t i = 0; i < length; ++i) difference |= static_cast<unsigned char>(x[i] ^ y[i]);
  return difference;
}

int RAND_bytes(unsigned char* buffer, int count) {
  // Cast to ULONG, -1 would ask for 4294967295 bytes.
  if (count < 0) return 0;
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG))
             ? 1
             : 0;
}
