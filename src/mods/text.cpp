/*
 * Cuts and compares text for the mod readers. The white-space splitter returns views into the
 * caller's text, which must outlive them, while the comma splitter returns trimmed copies.
 */
#include "mods/text.h"

#include <algorithm>

#include "platform/text.h"

namespace mods {

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0, at = 0;
  while (at < text.size()) {
    std::size_t space = platform::white_space_at_start(text.substr(at));
    if (space == 0) {
      ++at;
      continue;
    }
    // Adjacent white space leaves `start` equal to `at`, so no empty token is stored.
    if (at > start) tokens.push_back(text.substr(start, at - start));
    at += space;
    start = at;
  }
  if (at > start) tokens.push_back(text.substr(start, at - start));
  return tokens;
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    auto comma = text.find(',');
    // Without a further comma, substr(0, npos) takes the whole rest, so the last item is stored
    // before the return.
    std::string_view item = platform::trim_white_space(text.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

bool less_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
  auto lower = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) < lower(y); });
}

bool all_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), platform::is_hex_digit); }

}  // namespace mods
