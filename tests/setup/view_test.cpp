/*
 * Checks how setup progress on disk and in memory becomes the data a setup page shows. A step file
 * is parsed into a state, a current step and per-step states; those are mapped onto the step list
 * of a checkout or a release; tool rows are added from PATH and environment variables; and the
 * status view joins them with the run state held in Shared. The fixtures replace PATH and clear
 * the variables first, so programs and settings of the machine running the tests do not change the
 * results.
 */
#include "setup/view.h"

#include <gtest/gtest.h>

#include "common/game_files.h"
#include "common/scoped_env.h"
#include "setup/cpu.h"

namespace {

using namespace test_support;

// Flattens the list into one string, so a single comparison covers ids, states and order. Each
// entry ends with a space, which is why the expected strings end with one too.
std::string states(const std::vector<setup::SetupStep>& steps) {
  std::string out;
  for (const auto& s : steps) out += s.id + "=" + s.state + " ";
  return out;
}

// Text that is not a JSON object yields nothing at all, while inside an object each unusable part
// is dropped on its own.
TEST(StepFile, ValidPartsCountAndEverythingElseIsAbsent) {
  struct Case {
    std::string content;
    std::string state, step;
    std::map<std::string, std::string> steps;
  };
  const std::string good = R"({"state":"done","step":"lift","steps":[{"name":"a","state":"done"}]})";
  // A byte order mark or a trailing comma voids the whole text. In the long case the numeric state
  // and null step read as empty, the second "a" replaces the first (failed becomes done), "b"
  // without a state, "c" with a number and the bare "d" are skipped, and "e" survives with an
  // unknown state and an extra key.
  const Case cases[] = {
      {good, "done", "lift", {{"a", "done"}}},
      {"\xEF\xBB\xBF" + good, "", "", {}},
      {good + ",", "", "", {}},
      {"", "", "", {}},
      {"[1]", "", "", {}},
      {R"({"state":1,"step":null,"steps":[{"name":"a","state":"failed"},{"name":"a","state":"done"},)"
       R"({"name":"b"},{"name":"c","state":2},"d",{"name":"e","state":"x","more":1}]})",
       "",
       "",
       {{"a", "done"}, {"e", "x"}}},
      {R"({"state":"running","steps":{"name":"a","state":"done"}})", "running", "", {}},
  };
  for (const auto& c : cases) {
    auto file = setup::parse_step_file(c.content);
    EXPECT_EQ(file.state, c.state) << c.content;
    EXPECT_EQ(file.step, c.step) << c.content;
    EXPECT_EQ(file.steps, c.steps) << c.content;
  }
}

// The top-level state decides. A missing file, a folder of that name and a step that happens to be
// called "done" must each leave setup unfinished.
TEST(StepFile, FinishedOnlyWhenTheWholeBuildIsDone) {
  TempDir game;
  EXPECT_FALSE(setup::setup_finished(game.path()));
  fs::create_directories(game.path() / "setup" / "status.json");  // a folder in the file's place
  EXPECT_FALSE(setup::setup_finished(game.path()));
  // The folder has to go first, because a file cannot be written at a path a folder occupies.
  fs::remove(game.path() / "setup" / "status.json");
  write_text(game.path() / "setup" / "status.json", R"({"state":"running","steps":[{"name":"done","state":"done"}]})");
  EXPECT_FALSE(setup::setup_finished(game.path()));
  write_text(game.path() / "setup" / "status.json", R"({"state":"done"})");
  EXPECT_TRUE(setup::setup_finished(game.path()));
}

TEST(SetupSteps, StateByTheFirstRuleThatApplies) {
  struct Case {
    std::string content;
    bool release;
    std::string expected;
  };
  // The flag picks the list: seven steps for a release, nine for a checkout. Names outside the
  // chosen list are ignored, so the second case loses both "tools" and "unknown".
  const Case cases[] = {
      {R"({"state":"running","step":"lift","steps":[{"name":"doctor","state":"done"},{"name":"ingest","state":"done"},)"
       R"({"name":"lift","state":"failed"}]})",
       true, "tools=todo doctor=done ingest=done lift=error link=todo streamline=todo done=todo "},
      {R"({"step":"quorle","steps":[{"name":"tools","state":"done"},{"name":"sources","state":"done"},)"
       R"({"name":"unknown","state":"done"}]})",
       false,
       "doctor=todo sources=done quorle=running runtime=todo ingest=todo lift=todo link=todo streamline=todo "
       "done=todo "},
      {R"({"step":"link","steps":[{"name":"link","state":"done"}]})", true,
       "tools=todo doctor=todo ingest=todo lift=todo link=done streamline=todo done=todo "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(states(setup::setup_steps(setup::parse_step_file(c.content), c.release)), c.expected);
  // An empty step file still gives the full checkout list, so a page has rows to show before the
  // first run. Comparing the dumped text also fixes the order of the JSON keys.
  auto steps = setup::setup_steps({}, false);
  ASSERT_EQ(steps.size(), 9u);
  EXPECT_EQ(nlohmann::ordered_json(steps[0]).dump(),
            R"({"id":"doctor","title":"Check this machine","state":"todo","detail":""})");
  EXPECT_EQ(steps[2].title, "Get the Quorle renderer");
}

// Starts each test with an empty folder as the whole PATH, so a program is found there only if the
// test wrote it. The folder is declared after dir because its path is built from it.
class ToolRows : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv env;
  fs::path bin = dir.path() / "bin";
  void SetUp() override {
    fs::create_directories(bin);
    env.set("PATH", bin.string());
    for (const char* name : {"QM4_ENV", "QM4_PYTHON", "ZB_LLVM", "ZB_TOOLCHAIN"}) env.set(name, std::nullopt);
  }
  // Turns rows into "name=path" text, with "-" for a program that was not found, so a failure
  // prints readable differences.
  std::vector<std::string> found(const std::vector<setup::ToolCheck>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name + "=" + (r.found ? r.found->string() : "-"));
    return out;
  }
};

// The labels keep their Windows wording while the lookup uses Linux program names: c++ fills the
// Visual Studio row and clang++ the LLVM row. Ninja and Git are left out on purpose to show the
// missing form.
TEST_F(ToolRows, SixRowsLookingUpTheLinuxPrograms) {
  for (const char* name : {"c++", "clang++", "cmake", "python3"}) write_script(bin / name, "");
  auto rows = setup::tool_checks({});
  EXPECT_EQ(found(rows), (std::vector<std::string>{
                             "Visual Studio C++ tools=" + (bin / "c++").string(),
                             "LLVM (clang-cl)=" + (bin / "clang++").string(),
                             "CMake=" + (bin / "cmake").string(),
                             "Ninja=-",
                             "Python 3.12 (lz4, capstone, zstandard)=" + (bin / "python3").string(),
                             "Git=-",
                         }));
  // A missing tool keeps its "found" key with null and carries the install hint.
  EXPECT_EQ(nlohmann::ordered_json(rows[3]).dump(),
            R"({"name":"Ninja","ok":false,"found":null,"hint":"winget install Ninja-build.Ninja"})");
  EXPECT_TRUE(rows[0].ok);
  EXPECT_EQ(rows[1].hint,
            "LLVM 23 or newer from https://github.com/llvm/llvm-project/releases (or set ZB_LLVM to its bin folder, "
            "or ZB_TOOLCHAIN to a folder with llvm\\bin).");
}

TEST_F(ToolRows, LlvmFromTheConfiguredFoldersWhenNotOnPath) {
  fs::path tc = dir.path() / "tc";
  write_script(tc / "llvm" / "bin" / "clang-cl", "");
  env.set("ZB_TOOLCHAIN", tc.string());
  // This folder does not exist yet, so the lookup has to fall through to the toolchain folder.
  // Once clang++ is written into it below, ZB_LLVM wins over ZB_TOOLCHAIN.
  env.set("ZB_LLVM", (dir.path() / "empty").string());
  EXPECT_EQ(setup::tool_checks({})[1].found, tc / "llvm" / "bin" / "clang-cl");
  write_script(dir.path() / "empty" / "clang++", "");
  EXPECT_EQ(setup::tool_checks({})[1].found, dir.path() / "empty" / "clang++");
}

// Setting QM4_ENV puts one row in front of the usual six, so CMake moves from index 2 to 3. Its
// program lies outside PATH, which proves the path came from the EnvTools passed in.
TEST_F(ToolRows, EnvironmentScriptRowComesFirst) {
  fs::path cmake = dir.path() / "env" / "cmake";
  write_script(cmake, "");
  env.set("QM4_ENV", "/dev/env.sh");
  setup::EnvTools good{{{"cmake", cmake.string()}}, {}};
  auto rows = setup::tool_checks(good);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(nlohmann::ordered_json(rows[0]).dump(), R"({"name":"QM4_ENV toolchain","ok":true,"found":"/dev/env.sh",)"
                                                    R"("hint":"The build tools below come from this script."})");
  EXPECT_EQ(rows[3].found, cmake);
  // A note marks the script as failed: the row turns not ok and the note replaces its usual hint.
  setup::EnvTools bad{{}, "/bin/sh read /dev/env.sh but found no tool on its PATH"};
  rows = setup::tool_checks(bad);
  EXPECT_FALSE(rows[0].ok);
  EXPECT_EQ(rows[0].hint, *bad.note);
  env.set("QM4_ENV", "/dev/\xff.sh");  // not UTF-8: shown as empty text, never null
  EXPECT_EQ(nlohmann::ordered_json(setup::tool_checks(good)[0])["found"], "");
}

// Prepares a checkout with usable game files and a PATH naming a folder that does not exist.
// Release tests add their layout on top.
class SetupStatus : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv env;
  fs::path launcher = dir.path() / "bin";
  fs::path repo = dir.path() / "repo";
  setup::Shared shared;
  core::Config config;
  void SetUp() override {
    for (const char* name : {"QM4_ENV", "JORV_BUILD_CPU", "JORV_CPU_FORCE_MISSING"}) env.set(name, std::nullopt);
    env.set("PATH", (dir.path() / "nothing").string());
    fs::create_directories(launcher);
    make_repo(repo);
    make_game_files(dir.path() / "dump", std::string(40, 'A'));
    config.repo_dir = repo.string();
    config.dump_dir = (dir.path() / "dump").string();
    config.jobs = 3;
  }
  int env_asks = 0;
  setup::EnvTools no_tools;
  // Builds the view and counts how often it asks for the environment script's tools. The written
  // return type matters: without it the lambda would return a copy instead of a reference to the
  // member.
  nlohmann::ordered_json view() {
    return setup::setup_status(shared, launcher, config, [this]() -> const setup::EnvTools& {
      ++env_asks;
      return no_tools;
    });
  }
};

TEST_F(SetupStatus, CheckoutViewFromSharedStateStepFileAndTools) {
  shared.log = {"first", "second"};
  write_text(repo / "work" / "play" / "setup" / "status.json", R"({"state":"running","step":"ingest"})");
  auto j = view();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"progress", "steps", "complete", "tools", "log", "jobs", "package",
                                            "cpu_problem", "cpu_note"}));
  // Progress comes from Shared, not from the step file: the file says running, yet no run was
  // started here. The file shows up in the steps instead, where index 4 is ingest.
  EXPECT_EQ(j["progress"]["state"], "idle");
  EXPECT_EQ(j["steps"].size(), 9u);
  EXPECT_EQ(j["steps"][4]["state"], "running");
  EXPECT_EQ(j["complete"], false);
  EXPECT_EQ(j["tools"].size(), 6u);
  EXPECT_EQ(env_asks, 1);
  EXPECT_EQ(j["log"], nlohmann::ordered_json({"first", "second"}));
  EXPECT_EQ(j["jobs"], 3);
  EXPECT_EQ(j["package"], false);
  EXPECT_EQ(j["cpu_problem"], nullptr);

  // The next view must pick up the changed state and variables, with nothing kept from the first
  // one.
  shared.set_status({core::RunState::cancelled, "setup", "Paused.", 1, 2});
  env.set("JORV_BUILD_CPU", "compat");
  j = view();
  EXPECT_EQ(j["progress"]["state"], "cancelled");
  EXPECT_EQ(j["cpu_note"], setup::CPU_COMPAT_NOTE);
  env.set("JORV_CPU_FORCE_MISSING", "sse42");
  EXPECT_TRUE(view()["cpu_problem"].is_string());
}

TEST_F(SetupStatus, ReleaseLayoutAndUnusableGameFiles) {
  make_release(launcher);
  std::string all_done = R"({"state":"done","steps":[)";
  for (const char* id : {"tools", "doctor", "ingest", "lift", "link", "streamline", "done"})
    all_done += std::string(R"({"name":")") + id + R"(","state":"done"},)";
  // Replaces the last comma with the closing bracket, which makes the list valid JSON; the brace
  // is added when the file is written.
  all_done.back() = ']';
  write_text(launcher / "setup" / "status.json", all_done + "}");
  auto j = view();
  EXPECT_EQ(j["steps"].size(), 7u);
  EXPECT_EQ(j["complete"], true);
  EXPECT_EQ(j["tools"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["package"], true);
  EXPECT_EQ(env_asks, 0);  // the environment script is for a checkout's tools only

  // Without a dump folder the view reports no steps and not complete, even though the finished
  // step file is still on disk.
  config.dump_dir = "";
  j = view();
  EXPECT_EQ(j["steps"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["complete"], false);
}

}  // namespace
