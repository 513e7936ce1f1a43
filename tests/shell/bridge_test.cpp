// The loopback test bridge, driven as a real child process over HTTP.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Starts a bridge program as a child process and checks, over HTTP, what it answers and how it
// ends. A Bridge forks the program, reads the address and token from the first line it prints and
// builds requests from them. A port of 0 marks a failed start, so tests check the port before they
// send a request. Tests that expect the child to end call wait(), which reaps it and leaves the
// destructor nothing to kill.
const std::string REAL_BRIDGE = std::string(QM4_BUILD_DIR) + "/qm4-launcher-bridge";
const std::string PROBE_BRIDGE = std::string(QM4_SUPPORT_DIR) + "/bridge_probe";

// One running bridge: its address, token and process.
class Bridge {
 public:
  // Blocks until the program has printed one line or closed its output. When the pipe can't be
  // made or the line has another form, the port stays 0 and the token empty.
  explicit Bridge(const std::string& program) {
    static int count = 0;
    // The process id keeps test programs running side by side apart, the counter the bridges
    // within one: the second bridge of process 4711 gets a name ending in "-4711-2".
    m_config =
        fs::temp_directory_path() / ("qm4-bridge-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    fs::create_directories(m_config);
    // Prepared before fork: the child only calls what is safe there.
    std::vector<std::string> env;
    // An inherited XDG_CONFIG_HOME is left out, not just followed by the new one: with two entries
    // of one name, the child could read the user's own configuration.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + m_config.string());
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must stay unchanged from here until the
    // child has called execle.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    // With O_CLOEXEC both pipe ends close in the child at exec. The copy that dup2 puts on
    // standard output doesn't inherit the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      execle(program.c_str(), program.c_str(), static_cast<char*>(nullptr), envp.data());
      // Reached only when exec failed. _exit skips the exit handlers and buffered output copied
      // from the test process; the pipe closes without a line, and the port stays 0.
      _exit(127);
    }
    // The parent's copy of the write end has to go before the read: while it is open, a child that
    // died silently would never show as end of output.
    close(out[1]);
    std::string first;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') first += c;
    close(out[0]);
    m_first_line = first;
    // "http://127.0.0.1:PORT/?token=TOKEN"
    const std::string prefix = "http://127.0.0.1:";
    auto slash = first.find("/?token=");
    if (first.rfind(prefix, 0) != 0 || slash == std::string::npos) return;
    m_port = std::stoi(first.substr(prefix.size(), slash - prefix.size()));
    m_token = first.substr(slash + 8);
  }
  ~Bridge() {
    // Without a child m_pid is -1, and kill(-1) would signal every process the user may signal.
    // After wait() the id is free again and may belong to another process.
    if (m_pid > 0 && !m_waited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_config, ec);
  }

  int port() const { return m_port; }
  const std::string& token() const { return m_token; }
  const std::string& first_line() const { return m_first_line; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  pid_t pid() const { return m_pid; }

  // A new client for each caller, so a test's threads don't share a connection. A read that gets
  // nothing for 30 seconds fails instead of hanging the test.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", m_port);
    c.set_read_timeout(30, 0);
    return c;
  }

  // POSTs a command; answers the status and the parsed body.
  std::pair<int, json> call(const std::string& command, const std::string& body = "{}") const {
    auto c = client();
    auto res = c.Post(("/ipc/" + command).c_str(), {{"X-Launcher-Token", m_token}}, body, "application/json");
    // Status 0 stands for no HTTP answer at all, which no real status can be mistaken for.
    if (!res) return {0, nullptr};
    // With exceptions off, a body that isn't JSON becomes a discarded value, so the test fails at
    // its comparison and not by a throw.
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  // The exit code, or 128 + signal.
  int wait() {
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_waited = true;
    // An exit with 7 gives 7; an end by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  fs::path m_config;
  pid_t m_pid = -1;
  bool m_waited = false;
  int m_port = 0;
  std::string m_token, m_first_line;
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
    std::string csp = res->get_header_value("Content-Security-Policy");
    EXPECT_TRUE(csp.starts_with("default-src 'self'; ")) << csp;
    // The policy has to name the port of this very run, or the browser would block the page's
    // calls to its own bridge.
    EXPECT_TRUE(csp.ends_with("connect-src ipc: " + bridge.origin())) << csp;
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
  // The "own origin" row is the counterpart to the refusals: the same call with the right token
  // and origin must pass. The wrong token is the right one plus "0", so comparing only the
  // beginning would let it through.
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
           // "play%20" is decoded before the lookup, hence the two spaces in its answer. In the
           // last row the object adds a level to the 512 arrays, which makes 513, one over the
           // limit.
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
  // Counted as nesting, the 100,000 opening brackets would be far past 512 levels.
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

  // The list holds the four accepted operations in call order; the refused set_size must leave no
  // trace. This path takes the token from the query, which the /ipc paths refuse.
  auto ops = c.Get(("/test/window-ops?token=" + bridge.token()).c_str());
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->body, R"(["minimize","toggle_maximize","start_dragging","close"])");
}

TEST(Bridge, StreamsEventsInOrderAndRunsSyncCommandsOnOneThread) {
  Bridge bridge(PROBE_BRIDGE);
  ASSERT_GT(bridge.port(), 0);

  std::atomic<bool> open{false};
  std::string stream;
  // Get returns only when the stream ends or the callback stops it, so it needs a thread of its
  // own while the main thread sends the events.
  std::thread reader([&] {
    auto c = bridge.client();
    c.Get(("/events?token=" + bridge.token()).c_str(), [&](const char* data, size_t size) {
      stream.append(data, size);
      // Chunks may split the text anywhere, so the search covers all that has arrived. The main
      // thread holds back send_events until this flag is set, so the events don't go out before
      // the stream is open.
      if (stream.find(": open") != std::string::npos) open = true;
      // Three events, each ending in a blank line.
      std::size_t events = 0;
      for (auto at = stream.find("event: ping"); at != std::string::npos; at = stream.find("event: ping", at + 1))
        ++events;
      // Returning false ends the Get. The third "event: ping" may arrive ahead of its data, so the
      // blank line after it is awaited too.
      return events < 3 || !stream.ends_with("\n\n");
    });
    open = true;  // also when the stream failed: the assertions below tell
  });
  while (!open) std::this_thread::yield();
  EXPECT_EQ(bridge.call("send_events").first, 200);
  // The stream text has no lock; it may be read here only once its writer has ended.
  reader.join();
  // The line break in the text must stay escaped as \n: a real one would end the data line and
  // split the event.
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
  // Operations asked for by a command are recorded with "backend:" in front, those of the /shell
  // paths by their bare name.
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
    // Signal 0 delivers nothing and only checks that the process exists, so its later absence
    // means something.
    ASSERT_EQ(kill(build, 0), 0);
    kill(bridge.pid(), sig);
    // Exit code 0 shows that the bridge handled the signal itself; killed by it, wait() would give
    // 143 for SIGTERM or 130 for SIGINT.
    EXPECT_EQ(bridge.wait(), 0);
    // The build child was killed before the bridge ended; once its parent is
    // gone it is reaped (or at most a zombie).
    std::string state;
    // If the process is already gone the file can't be opened, state stays empty and the check
    // below is skipped.
    if (FILE* f = std::fopen(("/proc/" + std::to_string(build) + "/stat").c_str(), "r")) {
      char buffer[512] = {};
      if (std::fgets(buffer, sizeof buffer, f)) state = buffer;
      std::fclose(f);
    }
    // The program name stands in parentheses and may hold some itself, so the last one counts. In
    // "4711 (sh) Z 1" it is at 8 and the state letter at 10.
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
