// The loopback test bridge, driven as a real child process over HTTP.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/event_stream.h"
#include "common/installed_bridge.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

const std::string REAL_BRIDGE = std::string(QM4_BUILD_DIR) + "/qm4-launcher-bridge";
const std::string PROBE_BRIDGE = std::string(QM4_SUPPORT_DIR) + "/bridge_probe";

// One running bridge in a settings folder of its own.
class Bridge {
 public:
  explicit Bridge(const std::string& program) { m_bridge.start_program(program, m_config.path()); }

  int port() const { return m_bridge.port(); }
  const std::string& token() const { return m_bridge.token(); }
  const std::string& first_line() const { return m_bridge.first_line(); }
  std::string origin() const { return m_bridge.origin(); }
  pid_t pid() { return static_cast<pid_t>(m_bridge.child().id()); }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(30, 0);
    return c;
  }

  // POSTs a command with `body` as it stands; answers the status and the parsed body.
  std::pair<int, json> call(const std::string& command, const std::string& body = "{}") const {
    auto c = client();
    auto res = c.Post(("/ipc/" + command).c_str(), {{"X-Launcher-Token", token()}}, body, "application/json");
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  // The exit code, or 128 + signal.
  int wait() {
    auto status = m_bridge.child().wait();
    return status ? status->code() : -1;
  }

 private:
  test_support::TempDir m_config;
  test_support::InstalledBridge m_bridge;
};

TEST(Bridge, PrintsItsAddressAndServesThePageWithItsPolicy) {
  Bridge bridge(REAL_BRIDGE);
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();
  EXPECT_EQ(bridge.token().size(), 48u);
  auto c = bridge.client();

  struct Case {
    std::string path, type;
  };
  for (const Case& file : {Case{"/", "text/html; charset=utf-8"}, Case{"/index.html", "text/html; charset=utf-8"},
                           Case{"/assets/index.js", "text/javascript; charset=utf-8"},
                           Case{"/assets/bridge.js", "text/javascript; charset=utf-8"},
                           Case{"/assets/index.css", "text/css; charset=utf-8"}}) {
    SCOPED_TRACE(file.path);
    auto res = c.Get(file.path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), file.type);
    // The whole policy: no inline script, nothing from elsewhere, calls only to the bridge.
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data:; media-src 'self'; style-src 'self' 'unsafe-inline'; "
              "connect-src ipc: " +
                  bridge.origin());
    EXPECT_FALSE(res->body.empty());
  }
  auto missing = c.Get("/assets/none.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // A second run has its own token.
  Bridge other(REAL_BRIDGE);
  EXPECT_NE(other.token(), bridge.token());
}

TEST(Bridge, RefusesWrongTokenHostAndOrigin) {
  Bridge bridge(REAL_BRIDGE);
  ASSERT_GT(bridge.port(), 0);
  const std::string own_host = "127.0.0.1:" + std::to_string(bridge.port());
  const std::string token = bridge.token();
  struct Case {
    std::string name, method, path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "POST", "/ipc/game_status", {}, 403},
      {"wrong token", "POST", "/ipc/game_status", {{"X-Launcher-Token", token + "0"}}, 403},
      {"token in the query only", "POST", "/ipc/game_status?token=" + token, {}, 403},
      {"foreign host", "POST", "/ipc/game_status", {{"X-Launcher-Token", token}, {"Host", "evil.example"}}, 403},
      {"localhost by name",
       "POST",
       "/ipc/game_status",
       {{"X-Launcher-Token", token}, {"Host", "localhost:" + std::to_string(bridge.port())}},
       403},
      {"foreign origin",
       "POST",
       "/ipc/game_status",
       {{"X-Launcher-Token", token}, {"Origin", "http://evil.example"}},
       403},
      {"null origin", "POST", "/ipc/game_status", {{"X-Launcher-Token", token}, {"Origin", "null"}}, 403},
      {"own origin", "POST", "/ipc/game_status", {{"X-Launcher-Token", token}, {"Origin", bridge.origin()}}, 200},
      {"window op without token", "POST", "/shell/close", {}, 403},
      {"events without token", "GET", "/events", {}, 403},
      {"events with wrong token", "GET", "/events?token=x", {}, 403},
      {"recorded ops without token", "GET", "/test/window-ops", {}, 403},
      {"page from a foreign host", "GET", "/", {{"Host", "evil.example:" + std::to_string(bridge.port())}}, 403},
      {"page from a foreign origin", "GET", "/", {{"Origin", "http://evil.example"}}, 403},
  };
  auto c = bridge.client();
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    auto res = one.method == "GET" ? c.Get(one.path.c_str(), one.headers)
                                   : c.Post(one.path.c_str(), one.headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, one.status);
  }
}

TEST(Bridge, AnswersCommandsShellOpsAndErrors) {
  Bridge bridge(REAL_BRIDGE);
  ASSERT_GT(bridge.port(), 0);

  auto [status, body] = bridge.call("game_status");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body.dump(), R"({"state":"idle","code":null,"crashed":false,"files":[],"message":""})");

  struct Case {
    std::string command, body;
    json answer;
  };
  for (const Case& refused : {
           Case{"x", "{}", "Command x not found"},
           Case{"Play", "{}", "Command Play not found"},
           Case{"play%20", "{}", "Command play  not found"},
           Case{"game_status", "{not json", "the call's body is not JSON"},
           Case{"game_status", std::string(1'000'000, '[') + std::string(1'000'000, ']'),
                "the call's body nests deeper than 512 levels"},
           Case{"game_status", "{\"a\":" + std::string(512, '[') + std::string(512, ']') + "}",
                "the call's body nests deeper than 512 levels"},
       }) {
    SCOPED_TRACE(refused.command);
    auto [code, answer] = bridge.call(refused.command, refused.body);
    EXPECT_EQ(code, 400);
    EXPECT_EQ(answer, refused.answer);
  }
  // Brackets inside strings are text, not nesting.
  const std::string brackets = "{\"text\":\"" + std::string(100'000, '[') + "\\\"\"}";
  EXPECT_EQ(bridge.call("game_status", brackets).first, 200);

  auto c = bridge.client();
  httplib::Headers with_token = {{"X-Launcher-Token", bridge.token()}};
  auto version = c.Post("/shell/version", with_token, "{}", "application/json");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->body, "\"" QM4_VERSION "\"");
  for (const char* op : {"minimize", "toggle_maximize", "start_dragging", "close"}) {
    auto res = c.Post((std::string("/shell/") + op).c_str(), with_token, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << op;
  }
  auto resize = c.Post("/shell/set_size", with_token, "{}", "application/json");
  ASSERT_TRUE(resize);
  EXPECT_EQ(resize->status, 400);
  EXPECT_EQ(resize->body, R"("window operation set_size is not allowed")");

  auto ops = c.Get(("/test/window-ops?token=" + bridge.token()).c_str());
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->body, R"(["minimize","toggle_maximize","start_dragging","close"])");
}

TEST(Bridge, StreamsEventsInOrderAndRunsSyncCommandsOnOneThread) {
  Bridge bridge(PROBE_BRIDGE);
  ASSERT_GT(bridge.port(), 0);

  test_support::EventStream events(bridge.port(), bridge.token());
  EXPECT_EQ(bridge.call("send_events").first, 200);
  events.wait_until([](const auto& seen) { return seen.size() >= 3; });
  // Each event as one frame, in order, its payload on one line.
  const std::string stream = events.raw();
  EXPECT_NE(stream.find("event: ping\ndata: {\"n\":1,\"text\":\"a\\nb\"}\n\n"
                        "event: ping\ndata: {\"n\":2,\"text\":\"a\\nb\"}\n\n"
                        "event: ping\ndata: {\"n\":3,\"text\":\"a\\nb\"}\n\n"),
            std::string::npos)
      << stream;

  // Synchronous commands from two connections at once share one thread;
  // asynchronous ones leave it.
  std::string first, second;
  std::thread other([&] { first = bridge.call("thread").second.get<std::string>(); });
  second = bridge.call("thread").second.get<std::string>();
  other.join();
  EXPECT_EQ(first, second);
  EXPECT_NE(bridge.call("async_thread").second.get<std::string>(), first);

  EXPECT_EQ(bridge.call("pick"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(bridge.call("exit_with", "{}"),
            std::make_pair(400, json("invalid args `code` for command `exit_with`: command exit_with missing "
                                     "required key code")));
  EXPECT_EQ(bridge.call("host_ops").first, 200);
  auto ops = bridge.client().Get(("/test/window-ops?token=" + bridge.token()).c_str());
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->body, R"(["backend:minimize","backend:unminimize","backend:focus"])");
}

TEST(Bridge, ExitRequestEndsWithItsCode) {
  Bridge bridge(PROBE_BRIDGE);
  ASSERT_GT(bridge.port(), 0);
  (void)bridge.call("exit_with", R"({"code":7})");  // the answer may or may not get out
  EXPECT_EQ(bridge.wait(), 7);
}

TEST(Bridge, TerminationActsAsTheWindowsDestruction) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Bridge bridge(PROBE_BRIDGE);
    ASSERT_GT(bridge.port(), 0);
    auto [status, child] = bridge.call("start_child");
    ASSERT_EQ(status, 200);
    pid_t build = child.get<pid_t>();
    ASSERT_EQ(kill(build, 0), 0);
    kill(bridge.pid(), sig);
    EXPECT_EQ(bridge.wait(), 0);
    // The build child was killed before the bridge ended; once its parent is
    // gone it is reaped (or at most a zombie).
    std::string state;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(build) + "/stat").c_str(), "r")) {
      char buffer[512] = {};
      if (std::fgets(buffer, sizeof buffer, f)) state = buffer;
      std::fclose(f);
    }
    auto close_paren = state.rfind(')');
    if (close_paren != std::string::npos) {
      EXPECT_EQ(state.substr(close_paren + 2, 1), "Z") << state;
    }
  }

  Bridge real(REAL_BRIDGE);
  ASSERT_GT(real.port(), 0);
  kill(real.pid(), SIGTERM);
  EXPECT_EQ(real.wait(), 0);
}

}  // namespace
