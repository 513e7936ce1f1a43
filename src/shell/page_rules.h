#pragma once
// What a window shell decides about its page without a window: which
// addresses are the page's own, what a page request is answered with, which
// window operations the page may ask for, how a page message becomes a call,
// and the file dialog's filter. Pure, so the same rules hold (and are tested)
// on every system, whichever window shows the page.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/config.h"
#include "shell/host.h"

namespace shell {

// Whether `address` (a document's or a request's, as the browser reports it)
// lies within `origin` ("https://host", no trailing slash): the same scheme,
// host and port, followed by its path.
[[nodiscard]] bool within_origin(std::string_view address, std::string_view origin);

// The answer to a request for `address` from the page.
struct PageAnswer {
  int status = 404;
  std::string reason;  // "OK", "Not Found"
  // Header lines, each ended by "\r\n".
  std::string headers;
  std::string body;
  bool operator==(const PageAnswer&) const = default;
};

// A file of the asset table when `address` is within `origin` (its query and
// fragment ignored), with its content type, the content security policy and
// no caching; "Not Found" without a body for any other address.
[[nodiscard]] PageAnswer answer_page_request(std::span<const Asset> assets, std::string_view address,
                                             std::string_view origin, std::string_view csp);

// The window operations the page may ask for; anything else is refused with
// "window operation {} is not allowed".
enum class WindowOp { version, minimize, close, toggle_maximize, start_dragging };
Result<WindowOp> allowed_window_op(std::string_view op);

// What a shown window does for the page's window operations; each system's
// shell implements it.
class WindowActions {
 public:
  virtual ~WindowActions() = default;
  virtual void minimize_window() = 0;
  // close_window and start_window_drag act once the reply has gone out:
  // closing destroys the view, and a drag holds the system's move loop until
  // the button is released.
  virtual void close_window() = 0;
  virtual void toggle_maximized() = 0;
  virtual void start_window_drag() = 0;
};

// Answers the page's window operation `op`: "version" with `version`; the
// others, done by `window`, with null, or "the window is gone" when there is
// no window (null). Refused as allowed_window_op refuses.
Result<json> run_window_op(std::string_view op, const std::string& version, WindowActions* window);

// One page message, read and checked: a command call, or a window operation
// named in `op`.
struct PageMessage {
  bool is_call = false;
  Call call;
  std::string op;
};
// Refuses a message over the size or nesting limits, one that is not a call
// or a window operation, and a call that names no command.
Result<PageMessage> read_page_message(std::string_view text);

// The answer to a call as the page reads it: {"ok": value} or {"err": text}.
[[nodiscard]] std::string answer_text(const Result<json>& result);

// A native file dialog's one filter: the name shown and the pattern list
// ("*.nup", several joined by ';'). An extension that would break the list
// (empty, or holding ';', '*' or '?') is left out; with none left the
// pattern is "*.*".
struct DialogFilter {
  std::string name;
  std::string patterns;
  bool operator==(const DialogFilter&) const = default;
};
[[nodiscard]] DialogFilter dialog_filter(const FileFilter& filter);

}  // namespace shell
