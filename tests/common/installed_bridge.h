#pragma once
// The test bridge installed where a test wants it (it takes its layout from
// where its executable sits) and started with its settings in a folder of the
// test's choice. Stopped, with everything it started, when destroyed.

#include <gtest/gtest.h>
#include <httplib.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/child_guard.h"
#include "platform/process.h"

namespace test_support {

class InstalledBridge {
 public:
  InstalledBridge() = default;
  InstalledBridge(const InstalledBridge&) = delete;
  InstalledBridge& operator=(const InstalledBridge&) = delete;
  // Ends the bridge's whole tree when it still runs: a failed test may leave
  // a child of the bridge (an engine, a game) behind.
  ~InstalledBridge() = default;

  // Copies the bridge into `bin` and starts it there in a cleared environment:
  // PATH, HOME and XDG_CONFIG_HOME at `config_home`, NO_PROXY for loopback,
  // and `env` added. Use under ASSERT_NO_FATAL_FAILURE.
  void start(const std::filesystem::path& bin, const std::filesystem::path& config_home,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::filesystem::create_directories(bin);
    // A second start in the same folder runs the copy already there.
    std::filesystem::copy_file(std::filesystem::path(QM4_BUILD_DIR) / "qm4-launcher-bridge",
                               bin / "qm4-launcher-bridge", std::filesystem::copy_options::skip_existing);
    start_program(bin / "qm4-launcher-bridge", config_home, env);
  }

  // Starts `program` where it lies (the bridge itself, or a bridge around a
  // test command table), otherwise as start() does.
  void start_program(const std::filesystem::path& program, const std::filesystem::path& config_home,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
    platform::SpawnOptions options;
    options.argv = {program.string()};
    // Nothing of the developer's environment (a forced processor fault, a
    // pretend version, a proxy) reaches the bridge: only the program search
    // path, a home of the test's own, and what the test gives.
    options.clear_env = true;
    const char* path = ::getenv("PATH");
    options.env = {{"PATH", path ? path : "/usr/local/bin:/usr/bin:/bin"},
                   {"HOME", config_home.string()},
                   {"XDG_CONFIG_HOME", config_home.string()},
                   {"NO_PROXY", "127.0.0.1,localhost"}};
#ifdef _WIN32
    // Without it Windows' sockets do not start.
    if (const char* root = ::getenv("SystemRoot")) options.env.emplace_back("SystemRoot", root);
#endif
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.out = platform::Stdio::pipe();
    auto started = platform::spawn(options);
    ASSERT_TRUE(started) << started.error();
    m_child = ChildGuard(std::move(*started));
    // "http://127.0.0.1:PORT/?token=TOKEN"
    const std::string first = m_first_line = m_child->output().read_line().value_or("");
    const std::string prefix = "http://127.0.0.1:";
    auto query = first.find("/?token=");
    ASSERT_TRUE(first.starts_with(prefix) && query != std::string::npos) << first;
    m_port = std::stoi(first.substr(prefix.size(), query - prefix.size()));
    m_token = first.substr(query + 8);
  }

#ifndef _WIN32
  // Ends the bridge as the window's closing would (SIGTERM) and waits for it:
  // its exit code (-1 when it could not be waited for), and from its last
  // line the window operations it recorded to its very end.
  std::pair<int, nlohmann::ordered_json> end() {
    ::kill(static_cast<pid_t>(m_child->id()), SIGTERM);
    auto status = m_child->wait();
    nlohmann::ordered_json ops;
    const std::string rest = m_child->output().read_to_end().value_or("");
    const std::string marker = "window-ops=";
    if (auto at = rest.rfind(marker); at != std::string::npos)
      ops = nlohmann::ordered_json::parse(rest.substr(at + marker.size()), nullptr, false);
    return {status ? status->code() : -1, ops};
  }
#endif

  // The running bridge, for a test that ends it itself.
  platform::Child& child() { return *m_child; }
  int port() const { return m_port; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  const std::string& first_line() const { return m_first_line; }
  const std::string& token() const { return m_token; }

  // POST /ipc/<command>: the status (0 when there was no answer) and the JSON body.
  std::pair<int, nlohmann::ordered_json> call(const std::string& command,
                                              const nlohmann::ordered_json& args = nlohmann::ordered_json::object(),
                                              int timeout_seconds = 30) const {
    return call_with_body(command, args.dump(), timeout_seconds);
  }
  // The same with the body's text as given (a value JSON cannot hold, such as
  // a repeated key).
  std::pair<int, nlohmann::ordered_json> call_with_body(const std::string& command, const std::string& body,
                                                        int timeout_seconds = 30) const {
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(timeout_seconds, 0);
    auto res = client.Post("/ipc/" + command, {{"X-Launcher-Token", m_token}}, body, "application/json");
    if (!res) return {0, nullptr};
    return {res->status, nlohmann::ordered_json::parse(res->body, nullptr, false)};
  }

 private:
  ChildGuard m_child;
  int m_port = 0;
  std::string m_token;
  std::string m_first_line;
};

}  // namespace test_support
