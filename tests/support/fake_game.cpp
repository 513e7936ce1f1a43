// Stands in for the built game (`qm4.exe`) and for the release package's
// interpreter (`tools/python/python.exe`) in the play tests.
//
// The plan is a JSON file named by FAKE_GAME_PLAN, keyed by the name the
// program was started under. For that name:
//   "record_dir": the run's arguments, working folder and environment go to
//                 "<record_dir>/<name>.json";
//   "files":      {report name: contents}, written into the working folder;
//   "stdout", "stderr": text written to each stream;
//   "wait_for":   a path; the program waits until it exists;
//   "exit":       the exit code (default 0); "signal": die by this signal.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

json read_plan(const std::string& name) {
  const char* path = std::getenv("FAKE_GAME_PLAN");
  if (!path) return json::object();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  json plan = json::parse(text.str(), nullptr, false);
  return plan.is_object() && plan.contains(name) ? plan[name] : json::object();
}

void write_file(const fs::path& path, const std::string& text) {
  // Complete before it appears under its name: the tests read it while we run.
  fs::path part = path.string() + ".part";
  std::ofstream(part, std::ios::binary) << text;
  fs::rename(part, path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = fs::path(argv[0]).filename().string();
  json plan = read_plan(name);

  if (plan.contains("record_dir")) {
    json record = {{"argv", json::array()}, {"cwd", fs::current_path().string()}, {"env", json::object()}};
    for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      record["env"][entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    write_file(fs::path(plan["record_dir"].get<std::string>()) / (name + ".json"), record.dump(2));
  }
  if (plan.contains("files"))
    for (const auto& [file, text] : plan["files"].items()) write_file(file, text.get<std::string>());
  if (plan.contains("stdout")) std::fputs(plan["stdout"].get<std::string>().c_str(), stdout);
  std::fflush(stdout);
  if (plan.contains("stderr")) std::fputs(plan["stderr"].get<std::string>().c_str(), stderr);
  if (plan.contains("wait_for")) {
    const fs::path flag = plan["wait_for"].get<std::string>();
    while (!fs::exists(flag)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (plan.contains("signal")) {
    int sig = plan["signal"].get<int>();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  return plan.value("exit", 0);
}
