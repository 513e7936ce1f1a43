// The game-file and setup commands through the test bridge, with a copy of the
// bridge placed inside a generated checkout so that it finds its repository.

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common/game_files.h"
#include "core/product.h"
#include "platform/process.h"

namespace {

using namespace test_support;
using json = nlohmann::ordered_json;

const std::string GOOD = build_id('A');

class SetupCommands : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path repo = dir.path() / "repo";
  fs::path launcher = repo / "bin";
  fs::path dump = dir.path() / "my dump";
  fs::path config = dir.path() / "config";
  platform::Child child;
  int port = 0;
  std::string token;

  void SetUp() override {
    make_repo(repo);
    write_supported_builds(repo, GOOD + " 3.0.1\n");
    fs::create_directories(launcher);
    fs::copy_file(std::string(QM4_BUILD_DIR) + "/qm4-launcher-bridge", launcher / "qm4-launcher-bridge");
    make_game_files(dump / "updates" / "2", build_id('B'));
    make_game_files(dump / "base", GOOD);
    fs::create_directories(dump / "dlc" / "0100aaaa0000b001" / "romfs");
    // The environment script: counts its runs, and puts a folder with a fake
    // cmake on the PATH of the lookups that follow it.
    write_script(dir.path() / "tools" / "cmake", "");
    write_text(dir.path() / "env.sh", "echo run >> \"" + (dir.path() / "env-runs").string() + "\"\nPATH=\"" +
                                          (dir.path() / "tools").string() + "\"\n");
  }
  void TearDown() override {
    if (child.id() > 0) {
      child.terminate();
      (void)child.wait();
    }
  }

  void start() {
    platform::SpawnOptions o;
    o.argv = {(launcher / "qm4-launcher-bridge").string()};
    o.env = {{"XDG_CONFIG_HOME", config.string()},
             {"QM4_ENV", (dir.path() / "env.sh").string()},
             {"PATH", "/usr/bin:/bin"},
             {"JORV_BUILD_CPU", ""},
             {"JORV_CPU_FORCE_MISSING", ""},
             {"QM4_PYTHON", (dir.path() / "no-python").string()}};
    o.out = platform::Stdio::pipe();
    auto started = platform::spawn(o);
    ASSERT_TRUE(started) << started.error();
    child = std::move(*started);
    const std::string first = child.output().read_line().value_or("");
    // "http://127.0.0.1:PORT/?token=TOKEN"
    auto colon = first.rfind(':');
    auto slash = first.find("/?token=");
    ASSERT_NE(slash, std::string::npos) << first;
    port = std::stoi(first.substr(colon + 1, slash - colon - 1));
    token = first.substr(slash + 8);
  }

  std::pair<int, json> call(const std::string& command, const json& args = json::object()) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    auto res = c.Post(("/ipc/" + command).c_str(), {{"X-Launcher-Token", token}}, args.dump(), "application/json");
    if (!res) return {0, nullptr};
    return {res->status, json::parse(res->body, nullptr, false)};
  }

  std::string stored_dump_dir() {
    std::ifstream in(config / core::APP_IDENTIFIER / "launcher.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto j = json::parse(text, nullptr, false);
    return j.is_object() && j.contains("dump_dir") ? j["dump_dir"].get<std::string>() : "<none>";
  }
};

json candidate(const std::string& kind, const std::string& version, const fs::path& path, bool ok,
               const std::string& last_label, bool last_ok) {
  json checks = json::array();
  for (const char* m : ALL_MODULES) checks.push_back({{"label", std::string("exefs/") + m}, {"ok", true}});
  checks.push_back({{"label", "romfs/"}, {"ok", true}});
  checks.push_back({{"label", "exefs/main is decrypted"}, {"ok", true}});
  checks.push_back({{"label", last_label}, {"ok", last_ok}});
  return {{"kind", kind},
          {"version", version},
          {"path", path.string()},
          {"exefs", (path / "exefs").string()},
          {"romfs", (path / "romfs").string()},
          {"ok", ok},
          {"checks", checks}};
}

TEST_F(SetupCommands, ValidateSaveAndStatusAnswerTheirRecords) {
  start();
  ASSERT_GT(port, 0);

  // Before any game files: the steps are empty, the tools are listed, the
  // environment script ran once for the whole process.
  auto [status_code, before] = call("setup_status");
  ASSERT_EQ(status_code, 200) << before;
  EXPECT_EQ(before["steps"], json::array());
  EXPECT_EQ(before["progress"].dump(), R"({"state":"idle","step":"","done":0,"total":0,"message":""})");
  ASSERT_EQ(before["tools"].size(), 7u);
  EXPECT_EQ(before["tools"][0]["name"], "QM4_ENV toolchain");
  EXPECT_EQ(before["tools"][0]["ok"], true);
  EXPECT_EQ(before["tools"][3]["found"], (dir.path() / "tools" / "cmake").string());

  auto update = candidate("update", "2", dump / "updates" / "2", false, "supported version (3.0.1)", false);
  auto base = candidate("base", "", dump / "base", true, "supported version (3.0.1)", true);
  json expected = {{"path", dump.string()},        {"exists", true}, {"errors", json::array()},
                   {"candidates", {update, base}}, {"chosen", base}, {"dlc_dir", (dump / "dlc").string()},
                   {"dlc", {"0100AAAA0000B001"}}};
  auto [validated_code, validated] = call("validate_dump", {{"path", " " + dump.string() + "\n"}});
  EXPECT_EQ(validated_code, 200);
  EXPECT_EQ(validated.dump(), expected.dump());
  EXPECT_EQ(stored_dump_dir(), "<none>");

  auto [refused_code, refused] = call("save_dump", {{"path", (dir.path() / "missing").string()}});
  EXPECT_EQ(refused_code, 400);
  EXPECT_EQ(refused, "That folder does not exist or cannot be read.");

  auto [saved_code, saved] = call("save_dump", {{"path", "  " + dump.string()}});
  EXPECT_EQ(saved_code, 200);
  EXPECT_EQ(saved.dump(), expected.dump());
  EXPECT_EQ(stored_dump_dir(), dump.string());

  write_text(repo / "work" / "play" / "setup" / "status.json",
             R"({"state":"running","step":"lift","steps":[{"name":"doctor","state":"done"}]})");
  auto [after_code, after] = call("setup_status");
  EXPECT_EQ(after_code, 200);
  ASSERT_EQ(after["steps"].size(), 9u);
  EXPECT_EQ(after["steps"][0].dump(), R"({"id":"doctor","title":"Check this machine","state":"done","detail":""})");
  EXPECT_EQ(after["steps"][5]["state"], "running");
  EXPECT_EQ(after["complete"], false);
  EXPECT_EQ(after["package"], false);
  EXPECT_EQ(after["cpu_problem"], nullptr);
  std::ifstream runs(dir.path() / "env-runs");
  std::string all((std::istreambuf_iterator<char>(runs)), {});
  EXPECT_EQ(all, "run\n");
}

}  // namespace
