// The game-file and setup commands through the test bridge installed in a
// generated checkout, so that it finds its repository.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/checkout_bridge.h"
#include "common/file_bytes.h"
#include "common/game_files.h"

namespace {

using namespace test_support;
using json = nlohmann::ordered_json;

// Checks how the bridge judges a folder of game files, stores the choice and reports on setup, in
// one pass through a single bridge process. The fixture builds a dump whose update is not a
// supported build and whose base is, so the answers have to tell the two apart. The environment
// script must be written before `start`, which passes its path on. The expected records are built
// by `candidate` and compared as text, key order included.
const std::string GOOD = build_id('A');

class SetupCommands : public CheckoutBridgeTest {
 protected:
  // The space in the name shows that only white space around a path is trimmed, not what is inside
  // it.
  fs::path dump = root / "my dump";

  void SetUp() override {
    CheckoutBridgeTest::SetUp();
    // Only the base's id is listed. The update made with `build_id('B')` is complete but fails the
    // version check.
    write_supported_builds(repo, GOOD + " 3.0.1\n");
    make_game_files(dump / "updates" / "2", build_id('B'));
    make_game_files(dump / "base", GOOD);
    // Written in lower case on disk; the answer gives the same id in upper case.
    fs::create_directories(dump / "dlc" / "0100aaaa0000b001" / "romfs");
    // The environment script: counts its runs, and puts a folder with a fake
    // cmake on the PATH of the lookups that follow it.
    write_script(root / "tools" / "cmake", "");
    // Each run of the script appends one line, so the length of the file is the number of runs.
    write_text(root / "env.sh",
               "echo run >> \"" + (root / "env-runs").string() + "\"\nPATH=\"" + (root / "tools").string() + "\"\n");
  }

  void start() {
    // Nothing creates `no-python`, so the bridge is pointed at an interpreter that does not exist.
    start_bridge({{"QM4_ENV", (root / "env.sh").string()}, {"QM4_PYTHON", (root / "no-python").string()}});
  }

  std::string stored_dump_dir() {
    auto j = json::parse(read_bytes(settings), nullptr, false);
    return j.is_object() && j.contains("dump_dir") ? j["dump_dir"].get<std::string>() : "<none>";
  }
};

json candidate(const std::string& kind, const std::string& version, const fs::path& path, bool ok,
               const std::string& last_label, bool last_ok) {
  // The checks stand in a fixed order: one per module, then romfs, decryption and version. Only
  // the last can fail here, so the caller passes its result.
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
  ASSERT_NO_FATAL_FAILURE(start());

  // Before any game files: the steps are empty, the tools are listed, the
  // environment script ran once for the whole process.
  auto [status_code, before] = call("setup_status");
  ASSERT_EQ(status_code, 200) << before;
  EXPECT_EQ(before["steps"], json::array());
  EXPECT_EQ(before["progress"].dump(), R"({"state":"idle","step":"","done":0,"total":0,"message":""})");
  ASSERT_EQ(before["tools"].size(), 7u);
  EXPECT_EQ(before["tools"][0]["name"], "QM4_ENV toolchain");
  EXPECT_EQ(before["tools"][0]["ok"], true);
  // This path can only come from the PATH the script set, so the lookup ran after the script and
  // with its result.
  EXPECT_EQ(before["tools"][3]["found"], (root / "tools" / "cmake").string());

  auto update = candidate("update", "2", dump / "updates" / "2", false, "supported version (3.0.1)", false);
  auto base = candidate("base", "", dump / "base", true, "supported version (3.0.1)", true);
  // The update is listed first and still not chosen: the choice goes to the candidate whose checks
  // all pass.
  json expected = {{"path", dump.string()},        {"exists", true}, {"errors", json::array()},
                   {"candidates", {update, base}}, {"chosen", base}, {"dlc_dir", (dump / "dlc").string()},
                   {"dlc", {"0100AAAA0000B001"}}};
  auto [validated_code, validated] = call("validate_dump", {{"path", " " + dump.string() + "\n"}});
  EXPECT_EQ(validated_code, 200);
  EXPECT_EQ(validated.dump(), expected.dump());
  // Validating only answers; nothing is stored until `save_dump` accepts the folder.
  EXPECT_EQ(stored_dump_dir(), "<none>");

  auto [refused_code, refused] = call("save_dump", {{"path", (root / "missing").string()}});
  EXPECT_EQ(refused_code, 400);
  EXPECT_EQ(refused, "That folder does not exist or cannot be read.");

  auto [saved_code, saved] = call("save_dump", {{"path", "  " + dump.string()}});
  EXPECT_EQ(saved_code, 200);
  EXPECT_EQ(saved.dump(), expected.dump());
  EXPECT_EQ(stored_dump_dir(), dump.string());

  // The file lists a single step, yet the view has all nine. "lift" is not in that list and shows
  // as running because the `step` entry names it.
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
  // Still one run after two status calls, a validation and two saves.
  EXPECT_EQ(read_bytes(root / "env-runs"), "run\n");
}

}  // namespace
