/*
 * Reads a child's output pipes by line or to the end, hands ownership of a child from one object
 * to another, and supplies the two ends of a captured run. spawn_capturing starts the child with
 * both outputs piped; once its output has been collected, capture_ended waits for it and adds the
 * exit status.
 */
#include "platform/process.h"

#include <utility>

#include "platform/system_calls.h"

namespace platform {

void OutputPipe::close() { m_handle.reset(); }

std::optional<std::string> OutputPipe::read_line() {
  std::string line;
  char c = 0;
  // One byte per read, so nothing after the newline is taken from the pipe and a later read
  // continues there.
  long n = 0;
  while ((n = read_some(&c, 1)) == 1 && c != '\n') line += c;
  // "a\nb" gives "a", then "b", then nothing; a blank line is an empty string, not the end.
  if (n != 1 && line.empty()) return std::nullopt;
  sys::end_line(line);
  return line;
}

Result<std::string> OutputPipe::read_to_end() {
  std::string all;
  char buffer[65536];
  for (;;) {
    long n = read_some(buffer, sizeof buffer);
    if (n == 0) return all;
    // A closed pipe made no system call that could have set the last error.
    if (n < 0) return std::unexpected(sys::error_text(m_handle.valid() ? sys::last_error() : sys::BAD_HANDLE));
    all.append(buffer, static_cast<std::size_t>(n));
  }
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this == &other) return *this;
  close_streams();
  m_pid = std::exchange(other.m_pid, 0);
  m_process = std::move(other.m_process);
  m_in = std::move(other.m_in);
  m_out = std::move(other.m_out);
  m_err = std::move(other.m_err);
  m_tree = std::move(other.m_tree);
  m_reaped = std::exchange(other.m_reaped, false);
  m_status = other.m_status;
  return *this;
}

Child::~Child() { close_streams(); }

void Child::close_streams() {
  m_in.reset();
  m_out.close();
  m_err.close();
}

void Child::close_stdin() { m_in.reset(); }

Outcome<Child> sys::spawn_capturing(SpawnOptions& options) {
  options.in = Stdio::null();
  options.out = Stdio::pipe();
  options.err = Stdio::pipe();
  return spawn(options);
}

Outcome<Output> sys::capture_ended(Child& child, Output output, const std::string& read_error,
                                   const SpawnOptions& options) {
  // Waits even after a failed read; a failed wait outranks the read error.
  auto status = child.wait();
  if (!status) return std::unexpected(status.error());
  if (!read_error.empty()) return std::unexpected(detail_error("read the output of", options.argv[0], read_error));
  output.status = *status;
  return output;
}

}  // namespace platform
