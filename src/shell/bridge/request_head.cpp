/*
 * Decides from the bytes received so far whether a request's head may go on, is complete or is
 * refused, and formats the answer to a refused one. Nothing is kept between calls: the head is
 * scanned from its first byte each time, so a verdict rests on the bytes and the rules alone. The
 * request line comes first and settles whether a token field is compared at all.
 */
#include "shell/bridge/request_head.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace shell {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool wants_header_token(std::string_view request_line) {
  auto space = request_line.find(' ');
  if (space == std::string_view::npos) return false;
  // The rest of the line keeps the HTTP version, as in "/ipc/x HTTP/1.1"; only its start is
  // tested.
  std::string_view target = request_line.substr(space + 1);
  return target.starts_with("/ipc/") || target.starts_with("/shell/");
}

HeadCheck refused(int status, std::string reason) { return {HeadCheck::Verdict::refused, status, std::move(reason)}; }

}  // namespace

HeadCheck check_request_head(std::string_view received, const HeadRules& rules) {
  auto too_large = [&] {
    return refused(
        431, fmt::format("a request's head is at most {} header fields and {} KiB", rules.fields, rules.bytes >> 10));
  };
  std::string_view rest = received;
  std::string_view request_line;
  bool first = true;
  bool check_token = false;
  std::size_t fields = 0;
  for (;;) {
    auto end = rest.find('\n');
    if (end == std::string_view::npos) break;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (first) {
      first = false;
      request_line = line;
      check_token = wants_header_token(request_line);
      continue;
    }
    if (line == "\r" || line.empty()) {
      // Counts up to and including the blank line, so body bytes that came along with the head are
      // not held against it.
      if (received.size() - rest.size() > rules.bytes) return too_large();
      return {HeadCheck::Verdict::complete, 0, ""};
    }
    if (++fields > rules.fields) return too_large();
    auto colon = line.find(':');
    if (check_token && colon != std::string_view::npos && same_name(line.substr(0, colon), "X-Launcher-Token")) {
      std::string_view value = trimmed(line.substr(colon + 1));
      // The sizes must match first, as CRYPTO_memcmp reads that many bytes from both; its time
      // does not tell where they differ.
      bool same =
          value.size() == rules.token.size() && CRYPTO_memcmp(value.data(), rules.token.data(), value.size()) == 0;
      if (!same) return refused(403, "forbidden");
    }
  }
  // No blank line yet, so all of it is head, an unended last line included.
  if (received.size() > rules.bytes) return too_large();
  return {};
}

std::string refusal_answer(int status, std::string_view reason) {
  std::string_view status_text = status == 403   ? "Forbidden"
                                 : status == 431 ? "Request Header Fields Too Large"
                                                 : "Bad Request";
  // Invalid UTF-8 is replaced instead of making dump throw.
  std::string body = nlohmann::json(reason).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      status_text, body.size(), body);
}

}  // namespace shell
