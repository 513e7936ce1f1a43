#pragma once
// A checkout of its own (both repository markers) in a temporary folder, with
// the test bridge installed in its build folder: the bridge takes its layout
// from where its executable sits and its settings from `config_home`.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/installed_bridge.h"
#include "common/layout_fixture.h"
#include "common/temp_dir.h"
#include "core/product.h"

namespace test_support {

class CheckoutBridgeTest : public ::testing::Test {
 protected:
  using json = nlohmann::ordered_json;

  TempDir tmp;
  // The bridge sees its own path with every link resolved.
  const std::filesystem::path root = std::filesystem::canonical(tmp.path());
  const std::filesystem::path repo = root / "repo";
  const std::filesystem::path bin = repo / "build";
  const std::filesystem::path config_home = root / "config";
  const std::filesystem::path settings = config_home / core::APP_IDENTIFIER / "launcher.json";
  InstalledBridge bridge;

  void SetUp() override { make_repo(repo); }

  // Starts the bridge with `env` added. Use under ASSERT_NO_FATAL_FAILURE.
  void start_bridge(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    bridge.start(bin, config_home, env);
  }

  std::pair<int, json> call(const std::string& command, const json& args = json::object(), int timeout_seconds = 30) {
    return bridge.call(command, args, timeout_seconds);
  }
};

}  // namespace test_support
