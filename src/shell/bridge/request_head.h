#pragma once
// Judges the head of a request (its request line and header fields) while it
// arrives, before any thread serves the connection: a head over its limits is
// refused as soon as it is over them, and a wrong token as soon as its field
// is in, so a client can hold neither a thread nor much memory with a head
// that never ends.

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

struct HeadRules {
  // The most bytes a head may take, the blank line that ends it included.
  std::size_t bytes;
  // The most header fields after the request line.
  std::size_t fields;
  // Calls and window operations ("/ipc/...", "/shell/...") carry it in
  // X-Launcher-Token.
  std::string token;
};

struct HeadCheck {
  enum class Verdict {
    incomplete,  // may still become a good head: wait for more
    complete,    // wholly in and within the rules (the server judges the rest)
    refused,     // answer `status` with `reason` and close
  };
  Verdict verdict = Verdict::incomplete;
  int status = 0;
  std::string reason;
};

// `received`: every byte of the connection so far, from its first.
HeadCheck check_request_head(std::string_view received, const HeadRules& rules);

// The whole answer to a refused head: the status line, the reason as a JSON
// text, and "Connection: close".
std::string refusal_answer(int status, std::string_view reason);

}  // namespace shell
