// The loopback test bridge, driven as a real child process over HTTP.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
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

// A raw connection, for clients that misbehave.
class RawClient {
 public:
  explicit RawClient(int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~RawClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(std::string_view bytes) { return m_fd >= 0 && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0; }
  // What arrives until `needle` is among it, the bridge closes, or `limit` passes.
  std::string receive(std::chrono::milliseconds limit, std::string_view needle = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_fd >= 0 && (needle.empty() || m_received.find(needle) == std::string::npos)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{m_fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        m_closed = true;
        break;
      }
      m_received.append(buffer, static_cast<std::size_t>(n));
    }
    return m_received;
  }
  bool closed() const { return m_closed; }
  // Nothing has arrived from the bridge, not even the end of the stream.
  bool untouched() {
    pollfd p{m_fd, POLLIN, 0};
    return m_fd >= 0 && m_received.empty() && !m_closed && ::poll(&p, 1, 0) == 0;
  }

 private:
  int m_fd;
  std::string m_received;
  bool m_closed = false;
};

TEST(Bridge, PrintsItsAddressAndServesThePageWithItsPolicy) {
  Bridge bridge(REAL_BRIDGE);
  ASSERT_GT(bridge.port(), 0) << bridge.first_line();
  EXPECT_EQ(bridge.token().size(), 48u);
  auto c = bridge.client();

  struct Case {
    std::string path, type;
  };
  // The document names the page's one script and one style sheet.
  auto document = c.Get("/index.html");
  ASSERT_TRUE(document);
  std::smatch script, style;
  ASSERT_TRUE(std::regex_search(document->body, script, std::regex(R"re(src="(/assets/index-\w{8}\.js)")re")));
  ASSERT_TRUE(std::regex_search(document->body, style, std::regex(R"re(href="(/assets/index-\w{8}\.css)")re")));
  for (const Case& file :
       {Case{"/", "text/html; charset=utf-8"}, Case{"/index.html", "text/html; charset=utf-8"},
        Case{script[1], "text/javascript; charset=utf-8"}, Case{"/assets/bridge.js", "text/javascript; charset=utf-8"},
        Case{style[1], "text/css; charset=utf-8"}}) {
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

// A client gets nothing for a body it is not allowed to send, and neither
// event streams nor slow or silent clients can take every thread from calls.
TEST(Bridge, RefusesBeforeTheBodyAndKeepsCallsAnswered) {
  Bridge bridge(REAL_BRIDGE);
  ASSERT_GT(bridge.port(), 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n";
  const std::string token = "X-Launcher-Token: " + bridge.token() + "\r\n";
  const auto soon = std::chrono::seconds(5);
  auto upload = [&](const std::string& headers, std::size_t size) {
    return "POST /ipc/game_status HTTP/1.1\r\n" + host + headers + "Content-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(size) + "\r\n\r\n{";
  };
  auto answered_soon = [&] {
    const auto asked = std::chrono::steady_clock::now();
    bool ok = bridge.call("game_status").first == 200;
    return ok && std::chrono::steady_clock::now() - asked < soon;
  };

  // A browser opens connections ahead of its requests and may leave them
  // unused for a minute: they hold no thread, and are served when their
  // request comes (checked at the end).
  std::vector<std::unique_ptr<RawClient>> ahead;
  const auto opened = std::chrono::steady_clock::now();
  for (int i = 0; i < 70; ++i) ahead.push_back(std::make_unique<RawClient>(bridge.port()));
  EXPECT_TRUE(answered_soon());

  // Seventy slow uploads without the token: each refused at once, from its
  // headers, and calls go on.
  std::vector<std::unique_ptr<RawClient>> uploads;
  for (int i = 0; i < 70; ++i) {
    uploads.push_back(std::make_unique<RawClient>(bridge.port()));
    ASSERT_TRUE(uploads.back()->send(upload("", 100'000'000)));
  }
  for (auto& client : uploads) EXPECT_TRUE(client->receive(soon, "\r\n").starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(answered_soon());

  // A body over 64 MiB is refused before it is read.
  RawClient large(bridge.port());
  ASSERT_TRUE(large.send(upload(token, (std::size_t{64} << 20) + 1)));
  EXPECT_TRUE(large.receive(soon, "\r\n").starts_with("HTTP/1.1 413 ")) << large.receive({});

  // Event streams: eight at once, the rest refused; calls still answered.
  std::vector<std::unique_ptr<RawClient>> streams;
  int served = 0, refused = 0;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(std::make_unique<RawClient>(bridge.port()));
    ASSERT_TRUE(streams.back()->send("GET /events?token=" + bridge.token() + " HTTP/1.1\r\n" + host + "\r\n"));
    std::string got = streams.back()->receive(soon, i < 8 ? ": open" : "\r\n");
    served += got.find(": open") != std::string::npos;
    refused += got.starts_with("HTTP/1.1 503 ");
  }
  EXPECT_EQ(served, 8);
  EXPECT_EQ(refused, 12);
  EXPECT_TRUE(answered_soon());
  streams.clear();

  // Clients that never finish their request are cut off after a while.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 70; ++i) {
    silent.push_back(std::make_unique<RawClient>(bridge.port()));
    ASSERT_TRUE(silent.back()->send("POST /ipc/game_status HTTP/1.1\r\n"));
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(bridge.call("game_status").first, 200);
  for (auto& client : silent) {
    client->receive(std::chrono::seconds(30));
    EXPECT_TRUE(client->closed());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // Longer after their opening than any request may take, the unused
  // connections are still open, and one that sends its request is answered.
  std::this_thread::sleep_until(opened + std::chrono::seconds(12));
  for (auto& client : ahead) {
    client->receive(std::chrono::milliseconds(20));
    EXPECT_FALSE(client->closed());
  }
  ASSERT_TRUE(ahead.front()->send("POST /ipc/game_status HTTP/1.1\r\n" + host + token + "Content-Length: 0\r\n\r\n"));
  EXPECT_TRUE(ahead.front()->receive(soon, "\r\n").starts_with("HTTP/1.1 200 ")) << ahead.front()->receive({});
}

// A call whose request is wholly in but waits for a thread, while slow
// clients hold every one, is answered once a thread frees: its deadline
// counts from when a thread takes it.
TEST(Bridge, ACallWaitingForAThreadIsAnsweredAfterSlowClientsAreCut) {
  Bridge bridge(REAL_BRIDGE);
  ASSERT_GT(bridge.port(), 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n";
  const std::string token = "X-Launcher-Token: " + bridge.token() + "\r\n";
  // One slow client per thread of the pool, each sending a byte of a header
  // every half second until it is cut off.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawClient>(bridge.port()));
    ASSERT_TRUE(slow.back()->send("POST /ipc/game_status HTTP/1.1\r\nX-Slow: "));
  }
  std::atomic<bool> answered{false};
  std::thread trickle([&] {
    while (!answered) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (auto& client : slow) client->send("a");
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient call(bridge.port());
  ASSERT_TRUE(call.send("POST /ipc/game_status HTTP/1.1\r\n" + host + token + "Content-Length: 0\r\n\r\n"));
  std::string got = call.receive(std::chrono::seconds(30), "\r\n");
  answered = true;
  trickle.join();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
}

// Clients that send the start of a head and then nothing hold no thread: a
// call made while two hundred of them are open is answered before the first
// of them is cut off (ten seconds after its byte).
TEST(Bridge, ClientsThatStopAfterOneByteHoldNoThread) {
  Bridge bridge(REAL_BRIDGE);
  ASSERT_GT(bridge.port(), 0);
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 200; ++i) {
    stalled.push_back(std::make_unique<RawClient>(bridge.port()));
    ASSERT_TRUE(stalled.back()->send("P"));
  }
  RawClient call(bridge.port());
  ASSERT_TRUE(call.send("POST /ipc/game_status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) +
                        "\r\nX-Launcher-Token: " + bridge.token() + "\r\nContent-Length: 0\r\n\r\n"));
  std::string got = call.receive(std::chrono::seconds(60), "\r\n");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
  // None of them has been answered (a server that gave them threads times
  // them out and answers them) or closed yet.
  int untouched = 0;
  for (auto& client : stalled) untouched += client->untouched();
  EXPECT_EQ(untouched, 200);
}

// A head over its limits, or with a wrong token, is answered and closed as
// soon as that shows, whether or not the rest of it ever comes.
TEST(Bridge, HeadsOverTheirLimitsOrWithAWrongTokenAreAnsweredAtOnce) {
  Bridge bridge(REAL_BRIDGE);
  ASSERT_GT(bridge.port(), 0);
  const std::string start = "POST /ipc/game_status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) +
                            "\r\nContent-Length: 0\r\n";
  const std::string token = "X-Launcher-Token: " + bridge.token() + "\r\n";
  std::string many_fields, long_fields;
  for (int i = 0; i < 101; ++i) many_fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  for (int i = 0; i < 8; ++i) long_fields += "X-Long-" + std::to_string(i) + ": " + std::string(5000, 'a') + "\r\n";
  struct Case {
    const char* name;
    std::string sent;
    const char* status;
  } cases[] = {
      {"too many fields", start + token + many_fields + "\r\n", "HTTP/1.1 431 "},
      {"too many fields, no end", start + token + many_fields, "HTTP/1.1 431 "},
      {"too many bytes", start + token + long_fields + "\r\n", "HTTP/1.1 431 "},
      {"a wrong token, no end", start + "X-Launcher-Token: " + std::string(48, '0') + "\r\n", "HTTP/1.1 403 "},
      {"a wrong token first", start + "x-launcher-token: wrong\r\nX-More: 1\r\n", "HTTP/1.1 403 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(bridge.port());
    ASSERT_TRUE(client.send(c.sent));
    // Past the ten seconds a head may take, a client that was never answered
    // is closed all the same: the status line tells the two apart.
    std::string got = client.receive(std::chrono::seconds(60));
    EXPECT_TRUE(got.starts_with(c.status)) << got.substr(0, 200);
    EXPECT_TRUE(client.closed());
  }
  EXPECT_EQ(bridge.call("game_status").first, 200);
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

TEST(Bridge, EmitsNestedPayloadsUpToTheCapAndRefusesDeeperOnes) {
  Bridge bridge(REAL_BRIDGE);
  ASSERT_GT(bridge.port(), 0);
  test_support::EventStream events(bridge.port(), bridge.token());
  auto emit = [&](std::size_t depth) {
    const std::string body = R"({"event":"deep","payload":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto res = bridge.client().Post(("/test/emit?token=" + bridge.token()).c_str(), body, "application/json");
    return res ? res->status : 0;
  };
  // The body's own object is one of the levels.
  EXPECT_EQ(emit(511), 200);
  events.wait_until([](const auto& seen) { return !seen.empty(); });
  EXPECT_NE(events.raw().find("event: deep\ndata: " + std::string(511, '[')), std::string::npos);
  EXPECT_EQ(emit(100'000), 400);
  EXPECT_EQ(bridge.call("game_status").first, 200);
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
