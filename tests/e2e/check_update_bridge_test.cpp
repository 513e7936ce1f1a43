// check_update through the real test bridge, with the release service's base
// taken from the bridge's environment and answered by a server on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/installed_bridge.h"
#include "common/loopback_server.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test_support::LoopbackServer;

// Runs check_update in a real bridge process and compares its answer, and the request that reached
// the loopback server, with fixed texts. The server has to exist before the bridge starts, because
// its base address is handed over in the bridge's environment. One test serves a release list, the
// other a body that is not JSON.
const std::string RELEASES = "/repos/Pelwick/qm4-va2-recomp/releases";

// The bridge in place, in a settings folder of its own, with `env` given.
class BridgeProcess {
 public:
  explicit BridgeProcess(const std::vector<std::pair<std::string, std::string>>& env) {
    m_bridge.start_program(fs::path(QM4_BUILD_DIR) / "qm4-launcher-bridge", m_config.path(), env);
  }
  std::pair<int, json> call(const std::string& command) const { return m_bridge.call(command, json::object(), 60); }

 private:
  // Declared before the bridge, so destroyed after it: the settings folder outlives the bridge
  // object that uses it.
  test_support::TempDir m_config;
  test_support::InstalledBridge m_bridge;
};

// The empty name, the CRLF in the notes and the upper-case digest are deliberate: the answer shows
// the tag as the name, a bare newline and lower-case hex.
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
  // The newest version is neither first nor the highest number: v2.0.0 is a draft and is passed
  // over, and 0.12.1 beats 0.3.0 only when 12 and 3 are compared as numbers.
  server.serve(RELEASES, json::array({release("v0.3.0"), release("v2.0.0", true), release("v0.12.1")}).dump());
  // Pinning the current version to 0.12.0 keeps "newer" true whatever version the build has.
  BridgeProcess bridge({{"QM4_BRIDGE_RELEASE_BASE", server.base()}, {"JORV_LAUNCHER_PRETEND_VERSION", "0.12.0"}});

  auto [status, answer] = bridge.call("check_update");
  ASSERT_EQ(status, 200) << answer.dump();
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
  // Status 200 lets the body reach the JSON parser, which stops at the "S" in column 1.
  server.serve(RELEASES, "Service Unavailable", 200, "text/plain");
  BridgeProcess bridge({{"QM4_BRIDGE_RELEASE_BASE", server.base()}});

  auto [status, answer] = bridge.call("check_update");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(answer,
            "Vantrel sent an unexpected answer: parse error at line 1, column 1: syntax error while parsing value - "
            "invalid literal; last read: 'S'");
}

}  // namespace
