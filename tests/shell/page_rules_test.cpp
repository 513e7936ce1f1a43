#include "shell/page_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/message.h"

namespace {

using shell::PageAnswer;
using shell::WindowOp;

// No trailing slash: the rule itself has to demand the slash that follows the host.
constexpr std::string_view ORIGIN = "https://qm4.localhost";
constexpr std::string_view CSP = "default-src 'self'; connect-src ipc: https://qm4.localhost";

TEST(PageRules, OnlyAddressesWithinTheOriginAreThePages) {
  struct Case {
    std::string_view address;
    bool within;
  };
  // A plain prefix test would pass several of the refused rows. The `.other.test`, `:8443` and
  // `@other.test` addresses all begin with ORIGIN, and in the last one `qm4.localhost` is only the
  // user part while the host is `other.test`. What decides is that the next character is a slash.
  const Case cases[] = {
      {"https://qm4.localhost/index.html", true},
      {"https://qm4.localhost/", true},
      {"https://qm4.localhost/assets/a.js?x=1#y", true},
      {"https://qm4.localhost", false},  // no path: never a document's address
      {"https://qm4.localhost.other.test/index.html", false},
      {"https://qm4.localhost:8443/index.html", false},
      {"https://qm4.localhost@other.test/index.html", false},
      {"http://qm4.localhost/index.html", false},
      {"https://other.test/https://qm4.localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::within_origin(c.address, ORIGIN), c.within) << c.address;
}

TEST(PageRules, AnswersPageFilesWithTheirTypeAndPolicyAndNothingElse) {
  const auto assets = shell::embedded_assets();
  // A missing asset turns into an empty string, so the assertions below stop the test before an
  // empty page could pass as the expected body.
  const std::string index = shell::load_asset(assets, "/index.html").value_or("");
  const std::string icon = shell::load_asset(assets, "/icon.png").value_or("");
  ASSERT_FALSE(index.empty());
  ASSERT_FALSE(icon.empty());
  // Headers are compared as one string, so this order and the line ending after each header, the
  // last included, must match exactly.
  const std::string policy_and_cache =
      "Content-Security-Policy: " + std::string(CSP) + "\r\nCache-Control: no-store\r\n";
  const PageAnswer not_found{404, "Not Found", "", ""};
  struct Case {
    std::string_view address;
    PageAnswer answer;
  };
  // The query and fragment are dropped before the lookup, so `/icon.png?v=2#top` finds
  // `/icon.png`. Dot segments are not resolved: `/assets/../index.html` is not found although
  // `/index.html` exists. A foreign origin gets the same bare 404 as a missing file.
  const Case cases[] = {
      {"https://qm4.localhost/index.html",
       {200, "OK", "Content-Type: text/html; charset=utf-8\r\n" + policy_and_cache, index}},
      {"https://qm4.localhost/icon.png?v=2#top", {200, "OK", "Content-Type: image/png\r\n" + policy_and_cache, icon}},
      {"https://qm4.localhost/missing.html", not_found},
      {"https://qm4.localhost/assets/../index.html", not_found},
      {"https://other.test/index.html", not_found},
      {"https://qm4.localhost.other.test/index.html", not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    PageAnswer answer = shell::answer_page_request(assets, c.address, ORIGIN, CSP);
    EXPECT_EQ(answer.status, c.answer.status);
    EXPECT_EQ(answer.reason, c.answer.reason);
    EXPECT_EQ(answer.headers, c.answer.headers);
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not the bytes of a whole
    // image.
    EXPECT_TRUE(answer.body == c.answer.body) << answer.body.size() << " bytes";
  }
}

TEST(PageRules, GrantsTheFiveWindowOperationsAndRefusesTheRest) {
  struct Case {
    std::string_view op;
    std::optional<WindowOp> granted;
  };
  // Names match whole and by case: `Minimize` is refused beside `minimize`, and `maximize` is
  // refused although `toggle_maximize` is granted.
  const Case cases[] = {
      {"version", WindowOp::version},
      {"minimize", WindowOp::minimize},
      {"close", WindowOp::close},
      {"toggle_maximize", WindowOp::toggle_maximize},
      {"start_dragging", WindowOp::start_dragging},
      {"maximize", std::nullopt},
      {"set_size", std::nullopt},
      {"Minimize", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto op = shell::allowed_window_op(c.op);
    if (c.granted)
      EXPECT_EQ(op, *c.granted) << c.op;
    else
      EXPECT_EQ(op.error(), "window operation " + std::string(c.op) + " is not allowed");
  }
}

// Each granted operation reaches the window's own action, once, and nothing
// else does; the version needs no window, the rest do.
TEST(PageRules, RunsEachWindowOperationThroughTheWindowsOwnAction) {
  // Each override appends the name of its own operation, so comparing `done` with the requested
  // name shows both which action ran and how often.
  struct Recorder : shell::WindowActions {
    std::vector<std::string> done;
    void minimize_window() override { done.push_back("minimize"); }
    void close_window() override { done.push_back("close"); }
    void toggle_maximized() override { done.push_back("toggle_maximize"); }
    void start_window_drag() override { done.push_back("start_dragging"); }
  };
  for (std::string op : {"minimize", "close", "toggle_maximize", "start_dragging"}) {
    // A fresh recorder for each operation, so one entry means exactly one action in this pass.
    Recorder window;
    EXPECT_EQ(shell::run_window_op(op, "1.2.3", &window), shell::json(nullptr)) << op;
    EXPECT_EQ(window.done, std::vector<std::string>{op});
    EXPECT_EQ(shell::run_window_op(op, "1.2.3", nullptr).error(), "the window is gone") << op;
  }
  // Shared by the calls below: if the version or the refused operation touched the window, `done`
  // would not be empty at the end.
  Recorder window;
  EXPECT_EQ(shell::run_window_op("version", "1.2.3", &window), shell::json("1.2.3"));
  EXPECT_EQ(shell::run_window_op("version", "1.2.3", nullptr), shell::json("1.2.3"));
  EXPECT_EQ(shell::run_window_op("maximize", "1.2.3", &window).error(), "window operation maximize is not allowed");
  EXPECT_TRUE(window.done.empty());
}

TEST(PageRules, ReadsCallsAndWindowOperationsAndRefusesOtherMessages) {
  // The key `a` comes twice: the later value, 2, wins, and the repeat is reported beside the
  // arguments instead of being lost in parsing.
  auto call = shell::read_page_message(R"({"kind": "invoke", "cmd": "save", "args": {"a": 1, "a": 2}})");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->is_call);
  EXPECT_EQ(call->call.name, "save");
  EXPECT_EQ(call->call.args, shell::json({{"a", 2}}));
  EXPECT_EQ(call->call.repeated_keys, (std::vector<shell::RepeatedKey>{{"", "a"}}));
  // A call without `args` gets an empty object, not null.
  auto bare = shell::read_page_message(R"({"kind": "invoke", "cmd": "list"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->call.args, shell::json::object());
  auto op = shell::read_page_message(R"({"kind": "shell", "op": "minimize"})");
  ASSERT_TRUE(op);
  EXPECT_FALSE(op->is_call);
  EXPECT_EQ(op->op, "minimize");

  struct Case {
    std::string text;
    std::string error;
  };
  // The last two rows fix which error wins. 600 nested arrays are well-formed JSON but pass the
  // limit of 512, and a text of spaces one byte over the cap is reported by its size, not as a
  // message that is no call.
  const Case refused[] = {
      {"not json", "the message is not a call"},
      {R"(["invoke"])", "the message is not a call"},
      {R"({"kind": 1})", "the message is not a call"},
      {R"({"kind": "invoke", "cmd": 7})", "the call names no command"},
      {R"({"kind": "emit"})", "unknown message kind emit"},
      {std::string(600, '[') + std::string(600, ']'), "the message nests deeper than 512 levels"},
      {std::string(shell::MESSAGE_SIZE_CAP + 1, ' '), "the message is larger than 16 MiB"},
  };
  for (const auto& c : refused) {
    auto message = shell::read_page_message(c.text);
    // Stops here if a message was accepted, since the next line reads the error. The text is cut
    // to 40 characters because one row is over 16 MiB.
    ASSERT_FALSE(message) << c.text.substr(0, 40);
    EXPECT_EQ(message.error(), c.error);
  }
}

TEST(PageRules, AnswersCarryTheValueOrTheErrorTextUnchanged) {
  // `b` stays ahead of `a`: members keep the order they were inserted in, not alphabetical order.
  EXPECT_EQ(shell::answer_text(shell::json{{"b", 1}, {"a", nullptr}}), R"({"ok":{"b":1,"a":null}})");
  EXPECT_EQ(shell::answer_text(shell::json()), R"({"ok":null})");
  // The quotes are escaped only for the JSON text; a reader that parses the answer gets the
  // original message back.
  EXPECT_EQ(shell::answer_text(std::unexpected(std::string("Could not open \"C:/x\": gone"))),
            R"({"err":"Could not open \"C:/x\": gone"})");
}

TEST(PageRules, TheDialogFilterListsEachUsableExtension) {
  struct Case {
    std::vector<std::string> extensions;
    std::string patterns;
  };
  // In the third row only `nup` survives. A semicolon separates patterns, so `a;b` would read as
  // two; `*` and `x?` hold wildcards, and an empty extension names nothing. With no extensions at
  // all the filter shows every file.
  const Case cases[] = {
      {{"nup"}, "*.nup"},
      {{"nup", "zip"}, "*.nup;*.zip"},
      {{"nup", "a;b", "", "*", "x?"}, "*.nup"},
      {{}, "*.*"},
  };
  for (const auto& c : cases) {
    auto filter = shell::dialog_filter({"NUP package", c.extensions});
    EXPECT_EQ(filter, (shell::DialogFilter{"NUP package", c.patterns}));
  }
}

}  // namespace
