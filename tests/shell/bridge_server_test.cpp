// The test bridge's server on its own (a probe with a command table of its
// own, no launcher behind it), driven as a real child over loopback: the
// same contract on every system the shell builds for.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
// clang-format off
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/installed_bridge.h"
#include "common/temp_dir.h"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::string PROBE = std::string(QM4_SUPPORT_DIR) + "/shell_bridge_probe" + QM4_EXE_SUFFIX;

#ifdef _WIN32
using socket_type = SOCKET;
constexpr socket_type NO_SOCKET = INVALID_SOCKET;
void close_socket(socket_type s) { ::closesocket(s); }
int wait_readable(socket_type s, int ms) {
  WSAPOLLFD p{s, POLLIN, 0};
  return ::WSAPoll(&p, 1, ms);
}
#else
using socket_type = int;
constexpr socket_type NO_SOCKET = -1;
void close_socket(socket_type s) { ::close(s); }
int wait_readable(socket_type s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms);
}
#endif

// A raw connection, for heads the HTTP client would never send.
class RawClient {
 public:
  explicit RawClient(int port) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_socket != NO_SOCKET && ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close_socket(m_socket);
      m_socket = NO_SOCKET;
    }
  }
  ~RawClient() {
    if (m_socket != NO_SOCKET) close_socket(m_socket);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool send(const std::string& bytes) {
    return m_socket != NO_SOCKET && ::send(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0) > 0;
  }
  // What arrives until the bridge closes or `limit` passes.
  std::string receive(std::chrono::milliseconds limit) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_socket != NO_SOCKET) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || wait_readable(m_socket, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      auto n = ::recv(m_socket, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }

 private:
  socket_type m_socket;
};

// The rest of the bridge's standard output, lines ended by "\n" (Windows
// programs end theirs by "\r\n").
std::string rest_of_output(platform::Child& child) {
  std::string text = child.output().read_to_end().value_or("");
  std::erase(text, '\r');
  return text;
}

// Whether this runs under wine. Its process teardown sometimes deadlocks in
// its own system library when a process with many threads ends itself: a
// thread it killed still holds one of its locks, and the process, its work
// done and its last words said, never ends. Windows itself does not.
bool under_wine() {
#ifdef _WIN32
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// How a bridge ended: its exit code (none when it had to be ended from
// outside) and the rest of its standard output.
struct Ending {
  std::optional<int> code;
  std::string output;
};

class BridgeServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_bridge.start_program(PROBE, m_config.path())); }

  // The whole answer to one request on a connection of its own.
  std::string raw(const std::string& request) {
    RawClient client(m_bridge.port());
    EXPECT_TRUE(client.send(request));
    return client.receive(30s);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(m_bridge.port()); }

  // Waits for the bridge to end after it was asked to. A minute is far more
  // than any ending takes; past it the bridge is ended from outside.
  Ending ending() {
    platform::Child& child = m_bridge.child();
    child.wait_exit_for(std::chrono::minutes(1));
    Ending ended;
    if (auto status = child.try_wait(); status && *status) {
      ended.code = (*status)->code();
    } else {
      child.terminate();
      (void)child.wait();
    }
    ended.output = rest_of_output(child);
    return ended;
  }

  // Sends `command`, which ends the bridge, and answers how it ended. A
  // bridge that said all of `last_words` but never ended is, under wine, the
  // teardown deadlock above: the bridge is started again for its exit code,
  // up to three times in all.
  Ending end_with(const std::string& command, const json& args, const std::string& last_words) {
    for (int attempt = 1;; ++attempt) {
      Ending ended;
      {
        auto connection = send_ending_call(command, args);
        ended = ending();
      }
      if (ended.code || !under_wine() || ended.output != last_words || attempt == 3) return ended;
      std::fprintf(stderr, "the bridge said its last words but never ended (wine): starting it again\n");
      [&] { ASSERT_NO_FATAL_FAILURE(m_bridge.start_program(PROBE, m_config.path())); }();
      if (::testing::Test::HasFatalFailure()) return ended;
    }
  }

  // Sends a call that ends the bridge, on a connection kept open until the
  // bridge has ended: its answer may never come, and under wine a connection
  // may outlive the process that ended (the server keeps it), so nothing
  // waits for one.
  std::unique_ptr<RawClient> send_ending_call(const std::string& command, const json& args) {
    const std::string body = args.dump();
    auto client = std::make_unique<RawClient>(m_bridge.port());
    EXPECT_TRUE(client->send(
        "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + host() + "\r\nX-Launcher-Token: " + m_bridge.token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    return client;
  }

  test_support::TempDir m_config;
  test_support::InstalledBridge m_bridge;
};

TEST_F(BridgeServer, AnswersCallsAndRefusesWhatIsNotOurs) {
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
    json body;
  };
  const std::string token = m_bridge.token();
  const Case cases[] = {
      {"a call", "/ipc/echo", {{"X-Launcher-Token", token}}, 200, {{"a", {1, "b"}}}},
      {"an unknown command", "/ipc/nothing", {{"X-Launcher-Token", token}}, 400, "Command nothing not found"},
      {"no token", "/ipc/echo", {}, 403, "forbidden"},
      {"a wrong token", "/ipc/echo", {{"X-Launcher-Token", token + "0"}}, 403, "forbidden"},
      {"another site", "/ipc/echo", {{"X-Launcher-Token", token}, {"Origin", "http://example.test"}}, 403, "forbidden"},
      {"another host name", "/ipc/echo", {{"X-Launcher-Token", token}, {"Host", "localhost"}}, 403, "forbidden"},
      {"the version", "/shell/version", {{"X-Launcher-Token", token}}, 200, QM4_VERSION},
      {"a window operation", "/shell/toggle_maximize", {{"X-Launcher-Token", token}}, 200, nullptr},
      {"another operation",
       "/shell/set_size",
       {{"X-Launcher-Token", token}},
       400,
       "window operation set_size is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Client client("127.0.0.1", m_bridge.port());
    client.set_read_timeout(30, 0);
    auto res = client.Post(c.path, c.headers, R"({"a": [1, "b"]})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(json::parse(res->body, nullptr, false), c.body);
  }

  // The page needs no token, and comes with the policy naming this bridge.
  httplib::Client client("127.0.0.1", m_bridge.port());
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(page->get_header_value("Content-Security-Policy").ends_with("connect-src ipc: http://" + host()));
}

// Answered from the head alone, at once, while the client keeps its
// connection open: nothing waits for a body or the rest of a head.
TEST_F(BridgeServer, RefusesHeadsAndBodiesOverTheirLimitsFromTheHead) {
  std::string many_fields = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n";
  for (int i = 0; i < 101; ++i) many_fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* what;
    std::string head;
    const char* status_line;
  };
  const Case cases[] = {
      {"a body over 64 MiB",
       "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nX-Launcher-Token: " + m_bridge.token() +
           "\r\nContent-Length: 67108865\r\n\r\n{",
       "HTTP/1.1 413"},
      {"more than 100 fields, the head unfinished", many_fields, "HTTP/1.1 431"},
      {"a wrong token, the head unfinished",
       "POST /ipc/echo HTTP/1.1\r\nX-Launcher-Token: wrong\r\nHost: ", "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(raw(c.head).starts_with(c.status_line));
  }
}

// The call may go unanswered: the bridge ends meanwhile.
TEST_F(BridgeServer, AnExitRequestEndsAsTheWindowsDestructionWithItsCode) {
  const std::string last_words = "destroyed\nwindow-ops=[\"exit 3\"]\n";
  Ending ended = end_with("exit", {{"code", 3}}, last_words);
  EXPECT_EQ(ended.code, 3);
  EXPECT_EQ(ended.output, last_words);
}

#ifdef _WIN32
// Ctrl+C and the console's closing, as the system delivers them (the call
// itself may go unanswered: the bridge ends meanwhile).
TEST_F(BridgeServer, ConsoleControlEventsEndAsTheWindowsDestruction) {
  for (int event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT}) {
    SCOPED_TRACE(event);
    if (event != CTRL_C_EVENT) {
      ASSERT_NO_FATAL_FAILURE(m_bridge.start_program(PROBE, m_config.path()));
    }
    const std::string last_words = "destroyed\nwindow-ops=[]\n";
    Ending ended = end_with("console_event", {{"event", event}}, last_words);
    EXPECT_EQ(ended.code, 0);
    EXPECT_EQ(ended.output, last_words);
  }
}
#else
TEST_F(BridgeServer, TerminationEndsAsTheWindowsDestruction) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    if (signal != SIGTERM) {
      ASSERT_NO_FATAL_FAILURE(m_bridge.start_program(PROBE, m_config.path()));
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(m_bridge.child().id()), signal), 0);
    auto ended = m_bridge.child().wait();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code(), 0);
    EXPECT_EQ(rest_of_output(m_bridge.child()), "destroyed\nwindow-ops=[]\n");
  }
}
#endif

}  // namespace
