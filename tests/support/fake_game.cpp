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
//   "exit":       the exit code (default 0); "signal": die by this signal (on
//                 Windows, where there are none, end as a crash does).
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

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
  fs::path part = path;
  part += ".part";
  std::ofstream(part, std::ios::binary) << text;
  fs::rename(part, path);
}

std::string from_path(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path to_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

#ifdef _WIN32
std::string utf8(const wchar_t* wide) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  return text;
}
#endif

// The environment as NAME=value entries, UTF-8.
std::vector<std::string> environment() {
  std::vector<std::string> entries;
#ifdef _WIN32
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1)
    if (*e != L'=') entries.push_back(utf8(e));  // not the per-drive folders ("=C:=C:\\...")
  if (block) ::FreeEnvironmentStringsW(block);
#else
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
#endif
  return entries;
}

int run(const std::vector<std::string>& args) {
  const std::string name = from_path(to_path(args[0]).filename());
  json plan = read_plan(name);

  if (plan.contains("record_dir")) {
    json record = {{"argv", args}, {"cwd", from_path(fs::current_path())}, {"env", json::object()}};
    for (const auto& entry : environment()) {
      auto eq = entry.find('=');
      record["env"][entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    write_file(to_path(plan["record_dir"].get<std::string>()) / to_path(name + ".json"), record.dump(2));
  }
  if (plan.contains("files"))
    for (const auto& [file, text] : plan["files"].items()) write_file(to_path(file), text.get<std::string>());
  if (plan.contains("stdout")) std::fputs(plan["stdout"].get<std::string>().c_str(), stdout);
  std::fflush(stdout);
  if (plan.contains("stderr")) std::fputs(plan["stderr"].get<std::string>().c_str(), stderr);
  if (plan.contains("wait_for")) {
    const fs::path flag = to_path(plan["wait_for"].get<std::string>());
    while (!fs::exists(flag)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (plan.contains("signal")) {
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), 0xC0000005u);
#else
    int sig = plan["signal"].get<int>();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
#endif
  }
  return plan.value("exit", 0);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // The plan's texts go out as they are, line feeds unchanged.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
