/*
 * Decides equality in stages, cheapest first: both files must open, then their sizes at opening
 * must match, and only then are the bytes compared, one piece from each file per round.
 */
#include "platform/compare.h"

#include <cstring>

#include "platform/file.h"

namespace platform {

namespace {

constexpr std::size_t PIECE = 64 * 1024;

}  // namespace

ContentComparison compare_contents(const std::filesystem::path& first, const std::filesystem::path& second) {
  auto a = File::open_read(first);
  auto b = File::open_read(second);
  if (!a || !b) return {a.has_value(), b.has_value(), false};
  if (a->opened_size() != b->opened_size()) return {true, true, false};
  char left[PIECE];
  char right[PIECE];
  // Two equal files of exactly 64 KiB take two rounds: the second reads 0 bytes from each and
  // reports them the same.
  for (;;) {
    auto n = a->read(left, PIECE);
    auto m = b->read(right, PIECE);
    if (!n || !m) return {n.has_value(), m.has_value(), false};
    if (*n != *m || std::memcmp(left, right, *n) != 0) return {true, true, false};
    // A piece is filled unless its file has ended.
    if (*n < PIECE) return {true, true, true};
  }
}

}  // namespace platform
