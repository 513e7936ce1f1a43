// Stands in for the build engine and for the interpreter that runs it: the
// tests install this program as the interpreter (a release's
// `tools/python/python.exe`, or the checkout's python) and it ignores the
// script it is handed. It records how it was started and plays the scenario
// named by FAKE_SCENARIO. Its step file works like the real one's:
// setup/status.json in the --install folder, read again on the next run.
//
// Environment:
//   FAKE_SCENARIO   done (default), steps, partial, error, fail, signal, burst
//   FAKE_RECORD     where the record of the start goes (JSON)
//   FAKE_GATE       a path; waiting stops once it exists
//   FAKE_PIDS       each process id it and its helpers had, appended one a line
//   FAKE_STOP_AFTER steps: wait at the gate after this many steps of this run
//   FAKE_GRANDCHILD steps: start a child that holds our output until the gate
//   FAKE_ESCAPE     steps: start two helpers that leave our tree holding our output
//   FAKE_LINES      burst: how many lines (default 10000)
//   FAKE_GAME       a program copied as the finished build's qm4.exe
//   FAKE_CONTROL    a JSON file whose keys replace the FAKE_ variables above
//                   (a test that keeps one launcher running across runs)
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

const std::vector<std::string> STEPS = {"tools",  "doctor", "sources", "quorle",     "runtime",
                                        "ingest", "lift",   "link",    "streamline", "done"};

// The FAKE_ variables, after FAKE_CONTROL has had its say.
std::map<std::string, std::string> g_vars;
std::vector<std::string> g_args;  // UTF-8, the program's name first

#ifdef _WIN32
std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}
#endif

std::optional<std::string> getenv_utf8(const std::string& name) {
#ifdef _WIN32
  const wchar_t* value = ::_wgetenv(wide(name).c_str());
  if (!value) return std::nullopt;
  return utf8(value);
#else
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

fs::path to_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string from_path(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<std::string> var(const std::string& name) {
  auto it = g_vars.find(name);
  if (it == g_vars.end()) return std::nullopt;
  return it->second;
}

// Set and not empty, as a shell or a script would test it.
bool flag(const std::string& name) {
  auto value = var(name);
  return value && !value->empty();
}

std::optional<std::string> arg(const std::string& name) {
  for (std::size_t i = 1; i + 1 < g_args.size(); ++i)
    if (g_args[i] == name) return g_args[i + 1];
  return std::nullopt;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(path, std::ios::binary | std::ios::out | mode) << text;
}

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void wait_for_gate(int poll_ms) {
  const fs::path gate = to_path(var("FAKE_GATE").value_or(""));
  std::error_code ec;
  while (!fs::exists(gate, ec)) sleep_ms(poll_ms);
}

std::uint64_t own_pid() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  return static_cast<std::uint64_t>(::getpid());
#endif
}

void note_pid(std::uint64_t pid) {
  if (auto path = var("FAKE_PIDS")) write_all(to_path(*path), std::to_string(pid) + "\n", std::ios::app);
}

fs::path self_path() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer);
#else
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
#endif
}

// The command line as the system handed it over, split as the system splits it.
std::vector<std::string> command_line() {
  std::vector<std::string> parts;
#ifdef _WIN32
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 0; split && i < count; ++i) parts.push_back(utf8(split[i]));
  if (split) ::LocalFree(split);
#else
  std::string text = read_all("/proc/self/cmdline");
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
#endif
  return parts;
}

void record() {
  auto path = var("FAKE_RECORD");
  if (!path) return;
  // What the script saw as its own arguments: the interpreter's options and
  // the interpreter itself are not among them.
  json argv = json::array();
  std::size_t first = 1;
  while (first < g_args.size() && g_args[first].starts_with("-")) ++first;
  for (std::size_t i = first; i < g_args.size(); ++i) argv.push_back(g_args[i]);
  json env = json::object();
  for (const char* key : {"PYTHONUNBUFFERED", "NINJA_STATUS", "QM4_AOC_DIR", "FAKE_SCENARIO"}) {
    auto value = key == std::string("FAKE_SCENARIO") ? var(key) : getenv_utf8(key);
    if (value) env[key] = *value;
  }
  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  std::error_code ec;
  json data = {{"argv", argv}, {"cmdline", command_line()}, {"cwd", from_path(fs::current_path(ec))}, {"env", env}};
#ifdef _WIN32
  DWORD priority = ::GetPriorityClass(::GetCurrentProcess());
  data["priority"] = priority == BELOW_NORMAL_PRIORITY_CLASS ? "below normal"
                     : priority == NORMAL_PRIORITY_CLASS     ? "normal"
                                                             : std::to_string(priority);
#else
  data["nice"] = ::getpriority(PRIO_PROCESS, 0);
#endif
  data["pid"] = own_pid();
  data["stdin"] = input;
  write_all(to_path(*path), data.dump());
}

#ifdef _WIN32
// Starts this program again in a helper's role with our standard handles.
std::uint64_t start_role(const std::string& role, DWORD flags) {
  std::wstring self = self_path().wstring();
  std::wstring line = L"\"" + self + L"\" --fake-role " + wide(role);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &info)) {
    err("could not start a helper");
    std::exit(4);
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}
#else
[[noreturn]] void exec_role(const std::string& role) {
  std::string self = from_path(self_path());
  std::string flag_name = "--fake-role";
  std::string role_name = role;
  char* argv[] = {self.data(), flag_name.data(), role_name.data(), nullptr};
  ::execv(self.c_str(), argv);
  ::_exit(127);
}
#endif

void start_grandchild() {
  // Inherits our stdout and stderr, so our pipes stay open while it lives.
#ifdef _WIN32
  note_pid(start_role("grandchild", 0));
#else
  pid_t child = ::fork();
  if (child == 0) exec_role("grandchild");
  note_pid(static_cast<std::uint64_t>(child));
#endif
}

void start_escaped_helpers() {
  // Two helpers that leave our tree while holding our stdout and stderr. Each
  // would wait for the gate, which a test never opens while they should be gone.
#ifdef _WIN32
  // One in a process group of its own, and one whose parent ends at once, so
  // no living process names it as a child.
  note_pid(start_role("helper", CREATE_NEW_PROCESS_GROUP));
  std::uint64_t parent_id = start_role("orphan-parent", 0);
  HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parent_id));
  if (parent) {
    ::WaitForSingleObject(parent, INFINITE);
    ::CloseHandle(parent);
  }
#else
  // One in a session of its own, and a daemon that forks twice (its parent
  // leaves a new session at once, so init adopts it).
  pid_t session = ::fork();
  if (session == 0) {
    ::setsid();
    exec_role("helper");
  }
  note_pid(static_cast<std::uint64_t>(session));
  int ready[2];
  if (::pipe(ready) != 0) std::exit(4);
  pid_t first = ::fork();
  if (first == 0) {
    ::setsid();
    if (::fork() == 0) {
      std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(ready[1], pid.data(), pid.size());
      ::close(ready[1]);
      ::close(ready[0]);
      exec_role("helper");
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char buffer[64] = {};
  (void)!::read(ready[0], buffer, sizeof buffer - 1);
  ::close(ready[0]);
  ::waitpid(first, nullptr, 0);
  note_pid(std::stoull(buffer));
#endif
}

fs::path status_path() { return to_path(arg("--install").value_or("")) / "setup" / "status.json"; }

json read_status() {
  json data = json::parse(read_all(status_path()), nullptr, false);
  if (!data.is_object()) return {{"state", ""}, {"steps", json::array()}};
  return data;
}

void write_status(const json& data) {
  std::error_code ec;
  fs::create_directories(status_path().parent_path(), ec);
  fs::path tmp = status_path();
  tmp += ".tmp";
  write_all(tmp, data.dump());
  fs::rename(tmp, status_path(), ec);
}

json status(const std::string& state, const std::string& step, const std::vector<std::string>& done) {
  json steps = json::array();
  for (const auto& name : done) steps.push_back({{"name", name}, {"state", "done"}});
  return {{"state", state}, {"step", step}, {"steps", steps}};
}

// Works through the steps not yet done; with stop_after, waits at the gate
// after that many steps of this run (a build in progress).
void run_steps(std::optional<int> stop_after) {
  json data = read_status();
  std::vector<std::string> done;
  if (data.contains("steps") && data["steps"].is_array())
    for (const auto& step : data["steps"])
      if (step.is_object() && step.value("state", "") == "done" && step.contains("name") && step["name"].is_string())
        done.push_back(step["name"].get<std::string>());
  if (!done.empty()) out("continuing after " + done.back());
  int ran = 0;
  for (std::size_t i = 0; i < STEPS.size(); ++i) {
    const std::string& step = STEPS[i];
    if (std::find(done.begin(), done.end(), step) != done.end()) continue;
    write_status(status("running", step, done));
    if (stop_after && ran == *stop_after) {
      out("waiting in " + step);
      wait_for_gate(10);
    }
    out("@progress " + std::to_string(i + 1) + " " + std::to_string(STEPS.size()) + " " + step + " Working on " + step);
    out("step " + step);
    done.push_back(step);
    ++ran;
    write_status(status("running", step, done));
  }
  write_status(status("done", "", done));
  if (auto game = var("FAKE_GAME")) {
    std::error_code ec;
    fs::copy_file(to_path(*game), to_path(arg("--install").value_or("")) / "qm4.exe",
                  fs::copy_options::overwrite_existing, ec);
  }
}

void load_vars() {
  for (const char* key : {"FAKE_SCENARIO", "FAKE_RECORD", "FAKE_GATE", "FAKE_PIDS", "FAKE_STOP_AFTER",
                          "FAKE_GRANDCHILD", "FAKE_ESCAPE", "FAKE_LINES", "FAKE_GAME", "FAKE_CONTROL"})
    if (auto value = getenv_utf8(key)) g_vars[key] = *value;
  auto control_file = var("FAKE_CONTROL");
  if (!control_file) return;
  std::error_code ec;
  if (!fs::exists(to_path(*control_file), ec)) return;
  json control = json::parse(read_all(to_path(*control_file)), nullptr, false);
  if (!control.is_object()) return;
  for (const char* key : {"FAKE_SCENARIO", "FAKE_STOP_AFTER", "FAKE_GRANDCHILD", "FAKE_ESCAPE"}) g_vars.erase(key);
  for (const auto& [key, value] : control.items())
    g_vars[key] = value.is_string() ? value.get<std::string>() : value.dump();
}

// The roles this program plays for itself: children that hold our output.
int play_role(const std::string& role) {
  if (role == "grandchild") {
    wait_for_gate(10);
    out("grandchild done");
    return 0;
  }
  if (role == "helper") {
    wait_for_gate(50);
    out("helper done");
    return 0;
  }
#ifdef _WIN32
  if (role == "orphan-parent") {
    note_pid(start_role("helper", 0));
    return 0;
  }
#endif
  return 2;
}

[[noreturn]] void crash() {
  out("about to crash");
#ifdef _WIN32
  // How a crashed program ends on Windows: an exception code as its exit code.
  ::TerminateProcess(::GetCurrentProcess(), 0xC0000005u);
#else
  ::kill(::getpid(), SIGKILL);
#endif
  std::abort();
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  for (int i = 0; i < argc; ++i) g_args.push_back(utf8(argv[i]));
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
#else
int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) g_args.push_back(argv[i]);
#endif
  load_vars();
  if (g_args.size() == 3 && g_args[1] == "--fake-role") return play_role(g_args[2]);
  record();
  note_pid(own_pid());
  const std::string scenario = var("FAKE_SCENARIO").value_or("done");
  if (scenario == "done") {
    out("scan: 120 5000 files");
    out("[12/340] Building CXX object lift.o");
    const std::string raw = "crlf line\r\nbad \xff byte\n\n";
    std::fwrite(raw.data(), 1, raw.size(), stdout);
    std::fflush(stdout);
    err("warning on stderr");
    run_steps(std::nullopt);
    std::fputs("last line without a line feed", stdout);
    std::fflush(stdout);
  } else if (scenario == "steps") {
    auto stop = var("FAKE_STOP_AFTER");
    if (flag("FAKE_GRANDCHILD")) start_grandchild();
    if (flag("FAKE_ESCAPE")) start_escaped_helpers();
    run_steps(stop && !stop->empty() ? std::optional<int>(std::stoi(*stop)) : std::nullopt);
  } else if (scenario == "partial") {
    out("@progress 1 6 doctor Checking");
    write_status(status("running", "ingest", {"doctor"}));
  } else if (scenario == "error") {
    err("@error first.");  // one stream: the order between the two is not kept
    err("@error The dump is damaged.\\nDump it again.");
    out("more output");
    return 2;
  } else if (scenario == "fail") {
    err("Traceback: something broke");
    return 3;
  } else if (scenario == "signal") {
    crash();
  } else if (scenario == "burst") {
    const long count = std::stol(var("FAKE_LINES").value_or("10000"));
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    for (long i = 0; i < count; ++i) std::printf("line %ld of the burst, as a compiler would print it\n", i);
    std::fflush(stdout);
    write_status(status("done", "", {}));
  }
  return 0;
}
