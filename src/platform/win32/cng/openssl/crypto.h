#pragma once
// A comparison whose time does not depend on where two byte strings differ.

#include <cstddef>

int CRYPTO_memcmp(const void* a, const void* b, std::size_t length);
