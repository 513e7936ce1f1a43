/*
 * Holds the decisions about what the page may load and ask for, with no toolkit calls and no state
 * kept between calls. An address becomes a complete answer, a message text becomes either a
 * command call or a window operation name, and a result becomes reply text. The operation name
 * from read_page_message is still unchecked; run_window_op matches it against the allowed list
 * before touching the window.
 */
#include "shell/page_rules.h"

#include <fmt/format.h>

#include <utility>

#include "platform/fail.h"
#include "shell/message.h"

namespace shell {

bool within_origin(std::string_view address, std::string_view origin) {
  // The slash ends the host and port: "https://host.other" and
  // "https://host:1" are other origins, "https://host@other/" another host.
  return address.size() > origin.size() && address.starts_with(origin) && address[origin.size()] == '/';
}

PageAnswer answer_page_request(std::span<const Asset> assets, std::string_view address, std::string_view origin,
                               std::string_view csp) {
  // A foreign origin and an unknown asset both get this 404, with no headers or body.
  PageAnswer answer{404, "Not Found", "", ""};
  if (!within_origin(address, origin)) return answer;
  std::string_view path = address.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  auto bytes = load_asset(assets, path);
  if (!bytes) return answer;
  answer.status = 200;
  answer.reason = "OK";
  answer.headers = fmt::format("Content-Type: {}\r\nContent-Security-Policy: {}\r\nCache-Control: no-store\r\n",
                               content_type(path), csp);
  answer.body = std::move(*bytes);
  return answer;
}

Result<WindowOp> allowed_window_op(std::string_view op) {
  static constexpr std::pair<std::string_view, WindowOp> ALLOWED[] = {
      {"version", WindowOp::version},
      {"minimize", WindowOp::minimize},
      {"close", WindowOp::close},
      {"toggle_maximize", WindowOp::toggle_maximize},
      {"start_dragging", WindowOp::start_dragging},
  };
  for (const auto& [name, value] : ALLOWED)
    if (name == op) return value;
  return fail("window operation {} is not allowed", op);
}

Result<json> run_window_op(std::string_view op, const std::string& version, WindowActions* window) {
  Result<WindowOp> allowed = allowed_window_op(op);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  // Answered before the window check, so it works with a null window.
  if (*allowed == WindowOp::version) return json(version);
  if (!window) return fail("the window is gone");
  switch (*allowed) {
    case WindowOp::minimize:
      window->minimize_window();
      break;
    case WindowOp::close:
      window->close_window();
      break;
    case WindowOp::toggle_maximize:
      window->toggle_maximized();
      break;
    case WindowOp::start_dragging:
      window->start_window_drag();
      break;
    // Already answered above; listed so that the switch names each operation.
    case WindowOp::version:
      break;
  }
  return json(nullptr);
}

Result<PageMessage> read_page_message(std::string_view text) {
  if (text.size() > MESSAGE_SIZE_CAP) return fail("the message is larger than {} MiB", MESSAGE_SIZE_CAP >> 20);
  if (nests_deeper_than(text, MESSAGE_DEPTH_CAP))
    return fail("the message nests deeper than {} levels", MESSAGE_DEPTH_CAP);
  ParsedMessage parsed = parse_message(text);
  json& message = parsed.value;
  // Text that is not JSON also ends here, since a discarded value is not an object. The object
  // test must come first: indexing another type by key throws.
  if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string())
    return fail("the message is not a call");
  const std::string kind = message["kind"].get<std::string>();
  PageMessage out;
  if (kind == "invoke") {
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return fail("the call names no command");
    out.is_call = true;
    // A repeat noted in "/args/config" is passed on as "/config"; one outside the arguments, such
    // as a second "cmd", is left out.
    out.call = Call{cmd->get<std::string>(), std::nullopt, repeats_under(parsed.repeated, "/args")};
    auto args = message.find("args");
    // Moved, never copied: a copy recurses once per level of nesting.
    out.call.args = args == message.end() ? json::object() : std::move(*args);
    return out;
  }
  if (kind == "shell") {
    auto op = message.find("op");
    // A missing or non-string operation becomes an empty name, which run_window_op refuses.
    out.op = op != message.end() && op->is_string() ? op->get<std::string>() : std::string();
    return out;
  }
  return fail("unknown message kind {}", kind);
}

std::string answer_text(const Result<json>& result) {
  json out = json::object();
  if (result)
    out["ok"] = *result;
  else
    out["err"] = result.error();
  // By default dump throws on invalid UTF-8; here the bad bytes are replaced, so a reply still
  // goes out.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

DialogFilter dialog_filter(const FileFilter& filter) {
  DialogFilter out{filter.name, ""};
  for (const auto& extension : filter.extensions) {
    // ';' joins the patterns, so {"nup", "a;b", "zip"} gives "*.nup;*.zip".
    if (extension.empty() || extension.find_first_of(";*?") != std::string::npos) continue;
    if (!out.patterns.empty()) out.patterns += ';';
    out.patterns += "*." + extension;
  }
  if (out.patterns.empty()) out.patterns = "*.*";
  return out;
}

}  // namespace shell
