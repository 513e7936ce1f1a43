#include "platform/process.h"

#include <fmt/format.h>
#include <io.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/command_line.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/system_calls.h"
#include "platform/thread.h"
#include "platform/tools.h"
#include "platform/win32/native.h"

namespace platform {

namespace {

using win32::widen;

// The child's handle as the system's HANDLE.
HANDLE process_of(const UniqueHandle& handle) { return win32::win_handle(handle.get()); }

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool has_extension(const std::wstring& name) {
  auto dot = name.rfind(L'.');
  return dot != std::wstring::npos &&
         std::none_of(name.begin() + static_cast<std::ptrdiff_t>(dot), name.end(), is_separator);
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

bool is_file(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The extensions a bare name is tried with, PATHEXT's order.
std::vector<std::wstring> program_extensions() {
  std::wstring value = widen(env_var("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    auto end = value.find(L';', start);
    if (end == std::wstring::npos) end = value.size();
    if (end > start) out.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The file a name stands for in one folder: the name itself when it has an
// extension, else the name with each of PATHEXT's.
std::optional<std::wstring> program_in(const std::wstring& dir, const std::wstring& name) {
  std::wstring base = dir.empty() ? name : (is_separator(dir.back()) ? dir + name : dir + L'\\' + name);
  if (has_extension(name)) {
    if (is_file(base)) return base;
    return std::nullopt;
  }
  for (const auto& extension : program_extensions())
    if (is_file(base + extension)) return base + extension;
  return std::nullopt;
}

// A bare name is looked up in PATH's folders only: never in the current
// folder or the launcher's own first, as the system's own search would.
std::optional<std::wstring> search_path(const std::wstring& name) {
  std::wstring path = widen(env_var("PATH").value_or(""));
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty())
      if (auto found = program_in(dir, name)) return found;
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<std::wstring, DWORD> resolve_program(const std::string& name) {
  std::wstring wide = widen(name);
  if (wide.empty()) return std::unexpected(DWORD{ERROR_FILE_NOT_FOUND});
  if (std::any_of(wide.begin(), wide.end(), is_separator) || (wide.size() >= 2 && wide[1] == L':')) {
    if (auto found = program_in(L"", wide)) return *found;
    return std::unexpected(DWORD{ERROR_FILE_NOT_FOUND});
  }
  if (auto found = search_path(wide)) return *found;
  return std::unexpected(DWORD{ERROR_FILE_NOT_FOUND});
}

bool is_batch(const std::wstring& program) {
  std::wstring name = lower(program);
  return name.ends_with(L".cmd") || name.ends_with(L".bat");
}

// Our environment (or none) with the added variables laid over it, one entry
// per name (names compare without case, as Windows' do), in the block form
// CreateProcessW takes, sorted as the system keeps it.
std::wstring environment_block(const SpawnOptions& options) {
  std::map<std::wstring, std::wstring> entries;  // by upper-case name
  auto put = [&](const std::wstring& name, std::wstring entry) {
    std::wstring key = name;
    for (auto& c : key) c = static_cast<wchar_t>(std::towupper(c));
    entries[key] = std::move(entry);
  };
  if (!options.clear_env) {
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) {
      std::wstring_view entry = e;
      // The drive entries ("=C:=C:\\") name no variable but keep their place.
      auto eq = entry.find(L'=', 1);
      if (eq == std::wstring_view::npos) continue;
      put(std::wstring(entry.substr(0, eq)), std::wstring(entry));
    }
    if (block) ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : options.env) put(widen(name), widen(name) + L'=' + widen(value));
  std::wstring out;
  for (const auto& [key, entry] : entries) {
    out += entry;
    out += L'\0';
  }
  if (out.empty()) out += L'\0';
  out += L'\0';
  return out;
}

// One standard stream: the handle the child inherits and, for a pipe, the
// end we keep (as a descriptor).
struct StreamEnds {
  HANDLE child = nullptr;
  UniqueHandle ours;
  bool owned = false;  // the child's handle was made for it and is closed after the start
};

void close_ends(StreamEnds& ends) {
  if (ends.owned && ends.child) ::CloseHandle(ends.child);
  ends.child = nullptr;
  ends.ours.reset();
}

std::expected<StreamEnds, std::string> open_stream(const Stdio& stdio, DWORD standard, bool input) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  StreamEnds ends;
  switch (stdio.kind) {
    case Stdio::Kind::SameAsOut:
      return ends;
    case Stdio::Kind::Inherit: {
      HANDLE ours = ::GetStdHandle(standard);
      if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return ends;
      // Our own handle may not be inheritable: the child gets a copy that is.
      if (::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &ends.child, 0, TRUE,
                            DUPLICATE_SAME_ACCESS))
        ends.owned = true;
      else
        ends.child = nullptr;
      return ends;
    }
    case Stdio::Kind::Null:
      ends.child = ::CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
      if (ends.child == INVALID_HANDLE_VALUE)
        return std::unexpected(
            fmt::format("cannot open NUL: {}", system_error_text(static_cast<int>(::GetLastError()))));
      ends.owned = true;
      return ends;
    case Stdio::Kind::File: {
      DWORD access = input ? GENERIC_READ : (stdio.append ? FILE_APPEND_DATA : GENERIC_WRITE);
      DWORD disposition = input ? OPEN_EXISTING : (stdio.append ? OPEN_ALWAYS : CREATE_ALWAYS);
      ends.child = ::CreateFileW(win32::api_path(stdio.file).c_str(), access | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, disposition,
                                 FILE_ATTRIBUTE_NORMAL | (input ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
      if (ends.child == INVALID_HANDLE_VALUE)
        return std::unexpected(fmt::format("cannot open {}: {}", to_utf8(stdio.file),
                                           system_error_text(static_cast<int>(::GetLastError()))));
      ends.owned = true;
      BY_HANDLE_FILE_INFORMATION info{};
      // An output file is never written through a link at its name.
      if (!input && ::GetFileInformationByHandle(ends.child, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        close_ends(ends);
        return std::unexpected(
            fmt::format("cannot open {}: {}", to_utf8(stdio.file), system_error_text(ERROR_CANT_RESOLVE_FILENAME)));
      }
      return ends;
    }
    case Stdio::Kind::Pipe: {
      HANDLE read_end = nullptr, write_end = nullptr;
      if (!::CreatePipe(&read_end, &write_end, nullptr, 0))
        return std::unexpected(
            fmt::format("cannot create a pipe: {}", system_error_text(static_cast<int>(::GetLastError()))));
      HANDLE child_end = input ? read_end : write_end;
      HANDLE our_end = input ? write_end : read_end;
      // Only the child's end is inheritable.
      (void)::SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      ends.child = child_end;
      ends.owned = true;
      ends.ours = win32::own(our_end);
      return ends;
    }
  }
  return ends;
}

// What a start failure says: the system's text, or the folder it was to run in.
Error start_error(const std::string& name, const SpawnOptions& options, DWORD err) {
  if (!options.cwd.empty() && (err == ERROR_DIRECTORY || err == ERROR_PATH_NOT_FOUND) &&
      ::GetFileAttributesW(win32::api_path(options.cwd).c_str()) == INVALID_FILE_ATTRIBUTES)
    return Error{
        "start", fmt::format("{} in {}", name, to_utf8(options.cwd)), ErrorKind::System, static_cast<int>(err), {}};
  return Error{"start", name, ErrorKind::System, static_cast<int>(err), {}};
}

// A started process: its id and our ends of its pipes (descriptors, -1 for none).
struct Started {
  ProcessId pid = 0;
  UniqueHandle process, in, out, err;
  UniqueHandle job;  // empty when the child runs in no job of ours
};

Outcome<Started> start(const SpawnOptions& options, bool in_job);

}  // namespace

// The child's tree: the Job Object it and everything it starts run in (a
// helper that left its parent included), and the child's own handle for
// when no job could be made.
struct ProcessTree::State {
  std::mutex mutex;
  DWORD root = 0;  // 0 once the child has been reaped
  UniqueHandle process;
  UniqueHandle job;
};

namespace {

// Every process of the job has ended, or `limit` has passed.
bool wait_job_empty(HANDLE job, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr))
      return false;
    if (accounting.ActiveProcesses == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The job's count is the only sign of its last member's end.
    ::Sleep(5);
  }
}

Error no_child() { return detail_error({}, {}, "no child process to wait for"); }

Error wait_error(ProcessId pid, DWORD err) {
  return Error{"wait for", fmt::format("process {}", pid), ErrorKind::System, static_cast<int>(err), {}};
}

}  // namespace

// Ending the job ends the tree, as taskkill /T /F would; the exit code of
// each ended process is 1, as taskkill's.
void ProcessTree::kill_tree() const {
  if (!m_state) return;
  std::lock_guard lock(m_state->mutex);
  if (m_state->root == 0) return;
  if (m_state->job.valid()) {
    HANDLE job = win32::win_handle(m_state->job.get());
    (void)::TerminateJobObject(job, 1);
    (void)wait_job_empty(job, std::chrono::seconds(5));
  }
  HANDLE process = win32::win_handle(m_state->process.get());
  (void)::TerminateProcess(process, 1);
  (void)::WaitForSingleObject(process, 5000);
}

ProcessId ProcessTree::root() const {
  if (!m_state) return 0;
  std::lock_guard lock(m_state->mutex);
  return m_state->root;
}

ReadStop::ReadStop() : m_wake(win32::own(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

ReadStop::~ReadStop() = default;

void ReadStop::stop() {
  m_stopped.store(true);
  if (m_wake.valid()) ::SetEvent(win32::win_handle(m_wake.get()));
}

long OutputPipe::read_some(char* buffer, std::size_t size) {
  if (!m_handle.valid()) return -1;
  DWORD got = 0;
  if (!::ReadFile(win32::win_handle(m_handle.get()), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)),
                  &got, nullptr)) {
    // Every writer has gone: the end of the stream.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return -1;
  }
  return static_cast<long>(got);
}

long OutputPipe::read_some(char* buffer, std::size_t size, const ReadStop& stop) {
  if (!m_handle.valid()) return -1;
  // An anonymous pipe cannot be waited on: what it holds is looked at, and
  // the stop between looks (at once when it is signalled).
  for (;;) {
    if (stop.stopped()) return 0;
    DWORD available = 0;
    if (!::PeekNamedPipe(win32::win_handle(m_handle.get()), nullptr, 0, nullptr, &available, nullptr))
      return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    if (available > 0) return read_some(buffer, std::min<std::size_t>(size, available));
    if (stop.m_wake.valid())
      (void)::WaitForSingleObject(win32::win_handle(stop.m_wake.get()), 10);
    else
      ::Sleep(10);
  }
}

// Windows programs end their lines with CR LF.
void sys::end_line(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool Child::write_input(std::string_view bytes) {
  if (!m_in.valid()) return false;
  HANDLE handle = win32::win_handle(m_in.get());
  while (!bytes.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30)), &wrote,
                     nullptr))
      return false;
    bytes.remove_prefix(wrote);
  }
  return true;
}

Outcome<ExitStatus> Child::wait() {
  if (m_reaped) return m_status;
  if (auto waited = wait_exit_no_reap(); !waited) return std::unexpected(waited.error());
  // From here on the id may pass to another process: the tree forgets it.
  if (m_tree.m_state) {
    std::lock_guard lock(m_tree.m_state->mutex);
    m_tree.m_state->root = 0;
  }
  DWORD code = 0;
  (void)::GetExitCodeProcess(process_of(m_process), &code);
  m_status = ExitStatus{static_cast<int>(code), 0};
  m_process.reset();
  m_reaped = true;
  return m_status;
}

Outcome<std::optional<ExitStatus>> Child::try_wait() {
  if (m_reaped) return std::optional<ExitStatus>(m_status);
  auto ended = has_exited_no_reap();
  if (!ended) return std::unexpected(ended.error());
  if (!*ended) return std::optional<ExitStatus>();
  auto status = wait();
  if (!status) return std::unexpected(status.error());
  return std::optional<ExitStatus>(*status);
}

Outcome<void> Child::wait_exit_no_reap() {
  if (m_reaped) return {};
  if (!m_process.valid()) return std::unexpected(no_child());
  if (::WaitForSingleObject(process_of(m_process), INFINITE) == WAIT_FAILED)
    return std::unexpected(wait_error(m_pid, ::GetLastError()));
  return {};
}

Outcome<bool> Child::has_exited_no_reap() {
  if (m_reaped) return true;
  if (!m_process.valid()) return std::unexpected(no_child());
  DWORD r = ::WaitForSingleObject(process_of(m_process), 0);
  if (r == WAIT_FAILED) return std::unexpected(wait_error(m_pid, ::GetLastError()));
  return r == WAIT_OBJECT_0;
}

void Child::wait_exit_for(std::chrono::milliseconds limit) {
  if (m_reaped || !m_process.valid()) return;
  (void)::WaitForSingleObject(process_of(m_process), static_cast<DWORD>(std::max<std::int64_t>(limit.count(), 0)));
}

void Child::terminate() {
  if (m_reaped || !m_process.valid()) return;
  (void)::TerminateProcess(process_of(m_process), 1);
}

void Child::detach() {
  close_streams();
  m_pid = 0;
  m_tree = {};
  m_reaped = false;
  // Nothing is left to reap on Windows: the handle is let go.
  m_process.reset();
}

namespace {

Outcome<Started> start(const SpawnOptions& options, bool in_job) {
  if (options.argv.empty()) return std::unexpected(detail_error("start", "a program", "no program given"));
  const std::string& name = options.argv[0];
  auto program = resolve_program(name);
  if (!program) return std::unexpected(start_error(name, {}, program.error()));

  // A batch script runs in cmd.exe, its path the first word of the line.
  std::wstring application = *program;
  std::wstring line;
  if (is_batch(*program)) {
    std::vector<std::string> words = options.argv;
    words[0] = win32::narrow(*program);
    application = system_program_dir().native() + L"\\cmd.exe";
    line = L"cmd.exe " + widen(batch_command_line(words));
  } else {
    line = widen(windows_command_line(options.argv));
  }
  std::wstring environment = environment_block(options);

  StreamEnds streams[3];
  auto close_streams = [&] {
    for (auto& s : streams) close_ends(s);
  };
  const Stdio* wanted[3] = {&options.in, &options.out, &options.err};
  const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    auto ends = open_stream(*wanted[i], standard[i], i == 0);
    if (!ends) {
      close_streams();
      return std::unexpected(detail_error("start", name, ends.error()));
    }
    streams[i] = std::move(*ends);
  }
  HANDLE err_handle = options.err.kind == Stdio::Kind::SameAsOut ? streams[1].child : streams[2].child;

  // The child inherits its three streams and nothing else, even while other
  // threads start children with inheritable handles of their own.
  std::vector<HANDLE> inherited;
  for (HANDLE h : {streams[0].child, streams[1].child, err_handle})
    if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
  SIZE_T attribute_size = 0;
  (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<char> attribute_buffer(attribute_size);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
  bool have_list = ::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) &&
                   (inherited.empty() ||
                    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                                inherited.size() * sizeof(HANDLE), nullptr, nullptr));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams[0].child;
  startup.StartupInfo.hStdOutput = streams[1].child;
  startup.StartupInfo.hStdError = err_handle;
  if (have_list) startup.lpAttributeList = attributes;

  // No console window; suspended until it is in its job, so nothing it
  // starts can run outside.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                (options.below_normal_priority ? BELOW_NORMAL_PRIORITY_CLASS : 0);
  std::wstring cwd = options.cwd.empty() ? std::wstring() : win32::api_path(options.cwd);
  PROCESS_INFORMATION info{};
  BOOL created = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, !inherited.empty(), flags,
                                  environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup.StartupInfo, &info);
  DWORD start_failure = created ? 0 : ::GetLastError();
  if (have_list) ::DeleteProcThreadAttributeList(attributes);
  for (auto& s : streams) {
    if (s.owned && s.child) ::CloseHandle(s.child);
    s.child = nullptr;
  }
  if (!created) {
    close_streams();
    return std::unexpected(start_error(name, options, start_failure));
  }

  Started started{info.dwProcessId,           win32::own(info.hProcess),  std::move(streams[0].ours),
                  std::move(streams[1].ours), std::move(streams[2].ours), {}};
  if (in_job) {
    started.job = win32::own(::CreateJobObjectW(nullptr, nullptr));
    if (started.job.valid() && !::AssignProcessToJobObject(win32::win_handle(started.job.get()), info.hProcess))
      started.job.reset();
  }
  // Asked again of the process itself: not every system (wine) takes the
  // class from the creation flags.
  if (options.below_normal_priority) (void)::SetPriorityClass(info.hProcess, BELOW_NORMAL_PRIORITY_CLASS);
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  return started;
}

}  // namespace

Outcome<Child> spawn(const SpawnOptions& options) {
  auto started = start(options, true);
  if (!started) return std::unexpected(started.error());
  Child child;
  child.m_pid = started->pid;
  child.m_in = std::move(started->in);
  child.m_out = OutputPipe(std::move(started->out));
  child.m_err = OutputPipe(std::move(started->err));
  child.m_tree.m_state = std::make_shared<ProcessTree::State>();
  child.m_tree.m_state->root = started->pid;
  child.m_tree.m_state->job = std::move(started->job);
  HANDLE copy = nullptr;
  // The tree keeps a handle of its own: it may be ended from another thread
  // while the child is moved or waited for.
  if (::DuplicateHandle(::GetCurrentProcess(), win32::win_handle(started->process.get()), ::GetCurrentProcess(), &copy,
                        0, FALSE, DUPLICATE_SAME_ACCESS))
    child.m_tree.m_state->process = win32::own(copy);
  child.m_process = std::move(started->process);
  return child;
}

Outcome<Output> run_capture(SpawnOptions options, std::size_t cap) {
  auto child = sys::spawn_capturing(options);
  if (!child) return std::unexpected(child.error());

  Output output;
  std::mutex guard;
  std::string read_error;
  // Both streams are read at once, so a chatty child never blocks on one.
  auto drain = [&](OutputPipe pipe, std::string& sink) {
    char buf[65536];
    for (;;) {
      long n = pipe.read_some(buf, sizeof buf);
      if (n == 0) return;
      if (n < 0) {
        std::lock_guard lock(guard);
        if (read_error.empty()) read_error = system_error_text(static_cast<int>(::GetLastError()));
        return;
      }
      std::lock_guard lock(guard);
      if (output.over_cap) return;
      const std::size_t room = cap - std::min(cap, sink.size());
      sink.append(buf, std::min(room, static_cast<std::size_t>(n)));
      if (static_cast<std::size_t>(n) > room) {
        output.over_cap = true;
        child->terminate();
        return;
      }
    }
  };
  std::thread errors(drain, child->take_errors(), std::ref(output.err));
  drain(child->take_output(), output.out);
  errors.join();
  return sys::capture_ended(*child, std::move(output), read_error, options);
}

// Nobody waits for these, nor ends their tree: they run outside any job of
// ours (a restarted launcher outlives this one).
Outcome<void> spawn_detached(const SpawnOptions& options) {
  auto started = start(options, false);
  if (!started) return std::unexpected(started.error());
  return {};
}

// A process known by its id alone: it is ended, not what it started.
void kill_process_tree(ProcessId id) {
  if (id == 0) return;
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  if (!process) return;
  (void)::TerminateProcess(process, 1);
  (void)::WaitForSingleObject(process, 5000);
  ::CloseHandle(process);
}

ProcessId current_process_id() { return ::GetCurrentProcessId(); }

bool process_running(ProcessId id) {
  if (id == 0) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!process) return false;
  bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  auto found = search_path(widen(name));
  if (!found) return std::nullopt;
  return std::filesystem::path(*found);
}

}  // namespace platform
