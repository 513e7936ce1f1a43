// The real window under a virtual display: a test page and command table
// (tests/support/window_probe.cpp) report what reached them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/loopback_server.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Ending {
  const char* mode;  // the probe's argument
  int code;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.mode; }

class Window : public testing::TestWithParam<Ending> {};

// The page closes the window (code 0), the backend asks for the exit with
// code 5, or the process is sent SIGTERM (code 0); either way the window is
// destroyed and its listener runs.
TEST_P(Window, OpensRunsCallsAndEventsAndEnds) {
  test_support::TempDir temp;
  const fs::path& home = temp.path();
  // The "foreign" origin the page tries to reach: it counts every request.
  test_support::LoopbackServer foreign;
  const std::string picked_folder = fs::canonical(home).string();  // the probe's dialog starts there
  // WebKit keeps its data and cache under the XDG folders: a fresh one per run.
  std::string command = "cd '" + home.string() + "' && XDG_DATA_HOME='" + home.string() + "' XDG_CACHE_HOME='" +
                        home.string() + "' XDG_CONFIG_HOME='" + home.string() + "' QM4_PROBE_FOREIGN='" +
                        foreign.base() +
                        "' WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a '" QM4_SUPPORT_DIR "/window_probe' " +
                        GetParam().mode + " 2>'" + (home / "stderr").string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::multimap<std::string, std::string> seen;
  std::string all;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    all += line;
    if (line.ends_with("\n")) line.pop_back();
    auto eq = line.find('=');
    if (eq != std::string::npos) seen.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  int status = pclose(pipe);
  std::ifstream err(home / "stderr");
  std::stringstream errors;
  errors << err.rdbuf();
  SCOPED_TRACE("stdout:\n" + all + "\nstderr:\n" + errors.str());

  auto one = [&](const std::string& key) {
    auto it = seen.find(key);
    return it == seen.end() ? std::string("<none>") : it->second;
  };
  auto has = [&](const std::string& key, const std::string& value) {
    auto [from, to] = seen.equal_range(key);
    for (auto it = from; it != to; ++it)
      if (it->second == value) return true;
    return false;
  };

  EXPECT_EQ(one("failure"), "<none>");
  EXPECT_EQ(one("error"), "<none>");
  EXPECT_EQ(one("version"), "\"" QM4_VERSION "\"");
  EXPECT_EQ(one("deep"), R"({"err":"the message nests deeper than 512 levels"})");
  EXPECT_EQ(one("large"), R"({"err":"the message is larger than 16 MiB"})");
  EXPECT_EQ(one("echo"), R"("a \"quoted\" </script> é")");
  EXPECT_EQ(one("async"), R"("later!")");
  EXPECT_EQ(one("unknown"), R"("Command nope not found")");
  EXPECT_EQ(one("minimize"), "null");
  EXPECT_EQ(one("resize"), R"({"err":"window operation set_size is not allowed"})");
  EXPECT_EQ(one("events"), R"([{"n":1,"text":"x\"</script>"},{"n":2,"text":"x\"</script>"},)"
                           R"({"n":3,"text":"x\"</script>"}])");

  EXPECT_EQ(one("picked"), "\"" + picked_folder + "\"");
  EXPECT_EQ(one("cancelled"), "null");

  // An inline script in the document or added later, a foreign frame, a new
  // window and a move to another origin: none had any effect, and nothing
  // reached the other origin.
  EXPECT_EQ(one("blocked"), R"({"inline":false,"added":false,"opened":false,"stayed":true})");
  EXPECT_TRUE(foreign.requests().empty()) << foreign.requests().front().path;

  EXPECT_EQ(one("title"), "QM4 VA2 recomp launcher");
  EXPECT_EQ(one("size"), "980x660");
  EXPECT_EQ(one("decorated"), "no");
  EXPECT_EQ(one("icon"), "512");
  EXPECT_TRUE(has("x11", "Width: 980"));
  EXPECT_TRUE(has("x11", "Height: 660"));
  EXPECT_TRUE(has("x11", "Program supplied minimum size: 860 by 600"));

  EXPECT_EQ(one("destroyed"), "yes");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Endings, Window, testing::Values(Ending{"close", 0}, Ending{"exit", 5}, Ending{"term", 0}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(Launcher, WithoutADisplayTheLauncherStopsWithItsMessage) {
  FILE* pipe = popen("env -u DISPLAY -u WAYLAND_DISPLAY '" QM4_BUILD_DIR "/qm4-launcher' 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  int status = pclose(pipe);
  EXPECT_TRUE(out.starts_with("error while running the launcher: ")) << out;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
}

}  // namespace
