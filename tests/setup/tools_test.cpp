/*
 * Checks how build tools are found, from an environment script to the final lookup. Running the
 * script yields a map of tool names to paths, or a note saying why there is none; find_tool_in
 * then tries that map, PATH and a list of candidates in turn. The Python lookups and the number of
 * build jobs are tested on their own. Several tests change PATH or QM4_PYTHON for the process, so
 * the order of those changes within a test matters.
 */
#include "setup/tools.h"

#include <gtest/gtest.h>

#include "common/game_files.h"
#include "common/scoped_env.h"
#include "platform/process.h"
#include "platform/tools.h"

namespace {

using namespace test_support;

TEST(EnvScriptOutput, ReadsToolLinesLastOneWins) {
  // Whitespace around the whole line is dropped, but spaces inside the name stay, as in " git ".
  // The first bar splits name from path, so "/c/clang|cl" survives whole. A line without a bar, or
  // with text before TOOL=, is skipped.
  auto tools = setup::parse_env_tool_lines(
      "noise\n"
      "  TOOL=cmake|/a/cmake  \r\n"
      "TOOL=ninja /no/bar\n"
      "TOOL=|/empty/name\n"
      "TOOL= git |  /g/git  \n"
      "xTOOL=uv|/uv\n"
      "TOOL=cmake|/b/cmake\n"
      "TOOL=clang-cl|/c/clang|cl");
  EXPECT_EQ(tools, (std::map<std::string, std::string>{
                       {"", "/empty/name"}, {" git ", "/g/git"}, {"clang-cl", "/c/clang|cl"}, {"cmake", "/b/cmake"}}));
}

class EnvScript : public ::testing::Test {
 protected:
  TempDir dir;
  // A folder of fake tools and a script that puts it on PATH.
  fs::path make_script(const fs::path& where, const std::string& body) {
    write_text(where, body);
    return where;
  }
};

TEST_F(EnvScript, SourcedScriptSetsThePathTheLookupsUse) {
  // The apostrophe and space here and in the script's name would break a command line that pasted
  // the paths in unquoted.
  fs::path bin = dir.path() / "it's tools";
  write_script(bin / "cmake", "");
  write_script(bin / "ninja", "");
  fs::path script = make_script(dir.path() / "it's env.sh",
                                "echo this output is dropped\nPATH=\"" + bin.string() + "\"\nexport PATH\n");
  auto env = setup::run_env_script(platform::SCRIPT_SHELL, script.string());
  EXPECT_EQ(env.tools, (std::map<std::string, std::string>{{"cmake", (bin / "cmake").string()},
                                                           {"ninja", (bin / "ninja").string()}}));
  EXPECT_EQ(env.note, std::nullopt);
}

TEST_F(EnvScript, ProblemsBecomeTheNote) {
  fs::path failing = make_script(dir.path() / "fail.sh", "for i in 1 2 3 4; do echo line$i >&2; done\nexit 3\n");
  fs::path empty = make_script(dir.path() / "empty.sh", "PATH=/nonexistent\n");
  struct Case {
    std::string shell, script, note;
  };
  // The failing script writes four lines to its error output and the note keeps the last three,
  // joined by " / ". The second script runs without error, so its note blames the empty result
  // instead.
  const Case cases[] = {
      {"/bin/sh", failing.string(), "/bin/sh could not read " + failing.string() + ": line2 / line3 / line4"},
      {"/bin/sh", empty.string(), "/bin/sh read " + empty.string() + " but found no tool on its PATH"},
      {"/bin/sh", (dir.path() / "missing.sh").string(),
       "/bin/sh could not read " + (dir.path() / "missing.sh").string() + ": "},
      {(dir.path() / "no-shell").string(), empty.string(),
       "could not run " + (dir.path() / "no-shell").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto env = setup::run_env_script(c.shell, c.script);
    EXPECT_TRUE(env.tools.empty());
    ASSERT_TRUE(env.note);
    // Just the start is compared, because the shell's own words about the missing script follow
    // it.
    EXPECT_TRUE(env.note->starts_with(c.note)) << *env.note;
  }
}

TEST_F(EnvScript, ScriptNameWithoutSlashIsNotSearchedOnPath) {
  ScopedEnv env;
  fs::path bin = dir.path() / "bin";
  // A POSIX shell's dot command searches PATH for a name without a slash. If the bare name reached
  // it unchanged, this file would run and its message would turn up in the note.
  write_script(bin / "env.sh", "echo found-on-path >&2\n");
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  auto result = setup::run_env_script(platform::SCRIPT_SHELL, "env.sh");
  ASSERT_TRUE(result.note);
  EXPECT_EQ(result.note->find("found-on-path"), std::string::npos) << *result.note;
}

TEST(FindTool, MapFirstNameThenPathThenCandidates) {
  TempDir dir;
  ScopedEnv env;
  fs::path mapped = dir.path() / "mapped" / "cmake";
  fs::path on_path = dir.path() / "bin" / "cmake";
  fs::path other = dir.path() / "bin" / "clang++";
  fs::path candidate = dir.path() / "opt" / "cmake";
  for (const auto& p : {mapped, on_path, other, candidate}) write_script(p, "");
  fs::create_directories(dir.path() / "bin" / "ninja");  // a folder is not a tool
  write_text(dir.path() / "bin" / "make", "");           // nor is a file that cannot be run
  // The lookup has to get past a missing folder and an empty entry before it reaches bin.
  env.set("PATH", "/nonexistent::" + (dir.path() / "bin").string());
  setup::EnvTools tools{{{"cmake", mapped.string()}, {"clang++", "/gone/clang++"}, {"ninja", mapped.string()}}, {}};
  setup::EnvTools stale{{{"cmake", "/gone/cmake"}}, {}};
  struct Case {
    const setup::EnvTools* env;
    std::vector<std::string> names;
    std::vector<fs::path> candidates;
    std::optional<fs::path> found;
  };
  // A mapped path that no longer exists falls through to PATH, as the stale row shows. In the
  // ninja-build row the map's entry for the second name is ignored and bin/ninja is a folder, so
  // the candidate wins.
  const Case cases[] = {
      {&tools, {"cmake"}, {candidate}, mapped},
      {&stale, {"cmake"}, {candidate}, on_path},
      {&tools, {"clang-cl", "clang++"}, {}, other},  // only the first name is looked up in the map
      {&tools, {"ninja-build", "ninja"}, {candidate}, candidate},
      {&tools, {}, {dir.path() / "opt", candidate}, candidate},
      {&tools, {"git"}, {}, std::nullopt},
      {&tools, {"make"}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(setup::find_tool_in(*c.env, c.names, c.candidates), c.found);
  env.set("PATH", std::nullopt);
  EXPECT_EQ(platform::find_program("cmake"), std::nullopt);
}

TEST(Python, QM4PythonVenvPathAndFallbackByLayout) {
  TempDir dir;
  ScopedEnv env;
  env.set("QM4_ENV", std::nullopt);
  fs::path repo = dir.path() / "repo";
  fs::path path_python = dir.path() / "bin" / "python3";
  write_script(path_python, "");
  env.set("PATH", (dir.path() / "bin").string());
  // The two contexts differ in layout.tools alone: when it is set, the engine's Python comes from
  // that folder, whatever QM4_PYTHON says and whether or not the file exists.
  setup::BuildContext checkout{core::Layout{{}, {}, std::nullopt, repo, {}}, {}, {}, {}};
  setup::BuildContext release = checkout;
  release.layout.tools = dir.path() / "tools";
  const std::string missing = (dir.path() / "missing-python").string();

  env.set("QM4_PYTHON", missing);
  EXPECT_EQ(setup::find_python(), path_python);             // a missing QM4_PYTHON is ignored here...
  EXPECT_EQ(setup::engine_python_path(checkout), missing);  // ...but taken as given for the engine
  EXPECT_EQ(setup::engine_python_path(release), dir.path() / "tools" / "python" / "python.exe");
  env.set("QM4_PYTHON", "");
  EXPECT_EQ(setup::engine_python_path(checkout), "");

  env.set("QM4_PYTHON", std::nullopt);
  EXPECT_EQ(setup::engine_python_path(checkout), path_python);
  // Once the repository has its own virtual environment, that Python wins over the one on PATH.
  write_script(repo / "tools" / ".venv" / "bin" / "python", "");
  EXPECT_EQ(setup::engine_python_path(checkout), repo / "tools" / ".venv" / "bin" / "python");
  // With both gone, find_python reports nothing while the engine path falls back to the bare name
  // python3.
  fs::remove_all(repo);
  fs::remove(path_python);
  EXPECT_EQ(setup::find_python(), std::nullopt);
  EXPECT_EQ(setup::engine_python_path(checkout), "python3");

  fs::path own = dir.path() / "own python";
  write_script(own, "");
  env.set("QM4_PYTHON", own.string());
  EXPECT_EQ(setup::find_python(), own);
}

TEST(BuildJobs, ConfiguredOrOneLessThanTheProcessors) {
  struct Case {
    std::uint32_t configured;
    std::optional<unsigned> cpus;
    std::uint32_t jobs;
  };
  // With nothing configured, one processor is left free but the result stays at least 1: 16 gives
  // 15, while 1 and 0 both give 1. An unknown count gives 2, and a configured 3 is used as it is.
  const Case cases[] = {{0, 16, 15}, {0, 1, 1}, {0, 0, 1}, {0, std::nullopt, 2}, {3, 16, 3}, {3, std::nullopt, 3}};
  for (const auto& c : cases) EXPECT_EQ(setup::build_jobs_for(c.configured, c.cpus), c.jobs);
  EXPECT_GE(setup::build_jobs(0), 1u);
}

}  // namespace
