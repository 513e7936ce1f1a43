// check_update through the real test bridge, with the release service's base
// taken from the bridge's environment and answered by a server on loopback.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/loopback_server.h"
#include "platform/process.h"

namespace {

using json = nlohmann::ordered_json;
using testing_support::LoopbackServer;

// Points the bridge at a release server on loopback and checks what check_update makes of the
// server's answer. The server has to exist first, because its address goes into the bridge's
// environment at the start. BridgeProcess takes port and token from the first line printed, sends
// the command and ends the child when it goes out of scope.
const std::string RELEASES = "/repos/Pelwick/qm4-va2-recomp/releases";

class BridgeProcess {
 public:
  explicit BridgeProcess(std::vector<std::pair<std::string, std::string>> env) {
    platform::SpawnOptions options;
    options.argv = {std::string(QM4_BUILD_DIR) + "/qm4-launcher-bridge"};
    options.env = std::move(env);
    options.out = platform::Stdio::pipe();
    auto child = platform::spawn(options);
    if (!child) return;
    m_child = std::move(*child);
    // "http://127.0.0.1:PORT/?token=TOKEN"
    const std::string first = m_child.output().read_line().value_or("");
    auto colon = first.rfind(':');
    auto slash = first.find("/?token=");
    if (colon == std::string::npos || slash == std::string::npos) return;
    m_port = std::stoi(first.substr(colon + 1, slash - colon - 1));
    m_token = first.substr(slash + 8);
  }
  // The bridge goes on running after its answer, so it is ended here and then waited for.
  ~BridgeProcess() {
    m_child.terminate();
    (void)m_child.wait();
  }

  std::pair<int, json> call(const std::string& command) const {
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(60, 0);
    auto res = client.Post(("/ipc/" + command).c_str(), {{"X-Launcher-Token", m_token}}, "{}", "application/json");
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

 private:
  platform::Child m_child;
  int m_port = 0;
  std::string m_token;
};

// The values are deliberately uneven: an empty name, a "\r\n" in the notes and a digest in
// capitals. The expected answer has the tag as name, "\n" and small letters without "sha256:".
json release(const std::string& tag, bool draft = false) {
  return {{"tag_name", tag},
          {"name", ""},
          {"draft", draft},
          {"body", "notes\r\n"},
          {"html_url", "https://example.invalid/" + tag},
          {"assets",
           {{{"name", "QM4-package-dist-" + tag + ".zip"},
             {"browser_download_url", "https://example.invalid/" + tag + ".zip"},
             {"size", 42},
             {"digest", "sha256:" + std::string(64, 'F')}}}}};
}

TEST(CheckUpdateBridge, AsksTheReleaseServiceFromItsEnvironment) {
  LoopbackServer server;
  // The draft v2.0.0 is the highest but must be passed over. v0.12.1 has to win over v0.3.0 by
  // number, 12 against 3; compared as text it would lose.
  server.serve(RELEASES, json::array({release("v0.3.0"), release("v2.0.0", true), release("v0.12.1")}).dump());
  BridgeProcess bridge({{"QM4_BRIDGE_RELEASE_BASE", server.base()}, {"JORV_LAUNCHER_PRETEND_VERSION", "0.12.0"}});

  auto [status, answer] = bridge.call("check_update");
  ASSERT_EQ(status, 200) << answer.dump();
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(answer.dump(), R"({"current":"0.12.0","latest":{"version":"0.12.1","name":"v0.12.1","notes":"notes\n",)"
                           R"("page":"https://example.invalid/v0.12.1","asset_name":"QM4-package-dist-v0.12.1.zip",)"
                           R"("asset_url":"https://example.invalid/v0.12.1.zip","size":42,"sha256":")" +
                               std::string(64, 'f') + R"("},"newer":true,"package":false})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, RELEASES);
  EXPECT_EQ(requests[0].query, "per_page=20");
  EXPECT_EQ(requests[0].accept, "application/vnd.vantrel+json");
  EXPECT_EQ(requests[0].user_agent, "qm4-launcher");
}

TEST(CheckUpdateBridge, AnswersTheErrorText) {
  LoopbackServer server;
  // Served with status 200, so the error has to come from parsing the body, whose first character
  // is the 'S' in the message.
  server.serve(RELEASES, "Service Unavailable", 200, "text/plain");
  BridgeProcess bridge({{"QM4_BRIDGE_RELEASE_BASE", server.base()}});

  auto [status, answer] = bridge.call("check_update");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(answer,
            "Vantrel sent an unexpected answer: parse error at line 1, column 1: syntax error while parsing value - "
            "invalid literal; last read: 'S'");
}

}  // namespace
