#include "setup/line_protocol.h"

#include <charconv>
#include <vector>

#include "main/layout.h"

namespace setup {

namespace {

constexpr std::string_view SETTING_UP = "Setting up...";

// The engine writes UTF-8 (our reader has already replaced invalid bytes);
// word breaks follow Unicode's White_Space property, not just ASCII spaces.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point at `pos` of valid UTF-8; answers it and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (pos + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return {c, len};
}

// The first `limit` white-space separated words of `text`.
std::vector<std::string_view> first_words(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size() && words.size() < limit) {
    auto [c, len] = code_point_at(text, pos);
    if (is_unicode_space(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos && words.size() < limit) words.push_back(text.substr(start));
  return words;
}

std::optional<ProgressUpdate> counts(std::string_view done, std::string_view total, std::string message) {
  auto d = parse_count(done);
  auto t = parse_count(total);
  if (!d || !t) return std::nullopt;
  return ProgressUpdate{*d, *t, std::move(message)};
}

std::optional<ProgressUpdate> progress_line(std::string_view rest) {
  auto words = first_words(rest, 2);
  if (words.size() < 2) return std::nullopt;
  // The message is what follows the third single space: a third word (the
  // engine's step id) is skipped, and spaces inside the message are kept.
  std::string message(SETTING_UP);
  std::size_t pos = 0;
  int spaces = 0;
  for (; spaces < 3; ++spaces) {
    pos = rest.find(' ', pos);
    if (pos == std::string_view::npos) break;
    ++pos;
  }
  if (spaces == 3) message = std::string(rest.substr(pos));
  return counts(words[0], words[1], std::move(message));
}

std::optional<ProgressUpdate> build_tool_line(std::string_view line) {
  auto close = line.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = line.substr(1, close - 1);
  auto slash = inside.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return counts(app::trim_setting(inside.substr(0, slash)), app::trim_setting(inside.substr(slash + 1)),
                std::string(SETTING_UP));
}

}  // namespace

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

LineEffect read_engine_line(std::string_view line) {
  constexpr std::string_view PROGRESS = "@progress ";
  constexpr std::string_view SCAN = "scan: ";
  constexpr std::string_view ERROR = "@error ";
  LineEffect effect;
  if (line.starts_with(PROGRESS)) {
    effect.progress = progress_line(line.substr(PROGRESS.size()));
    effect.logged = false;
    return effect;
  }
  if (line.starts_with(SCAN)) {
    auto words = first_words(line.substr(SCAN.size()), 2);
    if (words.size() == 2) effect.progress = counts(words[0], words[1], std::string(SETTING_UP));
  } else if (line.starts_with('[')) {
    effect.progress = build_tool_line(line);
  }
  if (line.starts_with(ERROR)) {
    std::string text;
    std::string_view rest = line.substr(ERROR.size());
    text.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == 'n') {
        text += '\n';
        ++i;
      } else {
        text += rest[i];
      }
    }
    effect.error = std::move(text);
  }
  return effect;
}

}  // namespace setup
