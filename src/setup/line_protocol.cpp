#include "setup/line_protocol.h"

#include <charconv>
#include <vector>

#include "platform/text.h"

namespace setup {

namespace {

constexpr std::string_view SETTING_UP = "Setting up...";

// The first `limit` words of `text`, separated by runs of Unicode white space.
std::vector<std::string_view> first_words(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> words;
  while (words.size() < limit) {
    text = platform::trim_white_space_start(text);
    if (text.empty()) break;
    // A continuation byte never starts a white-space character, so stepping
    // byte by byte finds the end of the word.
    std::size_t end = 0;
    while (end < text.size() && platform::white_space_at_start(text.substr(end)) == 0) ++end;
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// A plain unsigned decimal that fits in 64 bits, optionally after one "+".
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
  return counts(platform::trim_white_space(inside.substr(0, slash)),
                platform::trim_white_space(inside.substr(slash + 1)), std::string(SETTING_UP));
}

}  // namespace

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
