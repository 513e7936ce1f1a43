/*
 * Buffers file access in both directions and passes on the durable steps that tests observe. The
 * reader keeps a window of file bytes and a separate position, and refills only when the position
 * lies outside the window. The writer's callers ask space() for room, fill it, then call commit;
 * the bytes reach the file when the buffer is full, on flush, or before a kernel copy. A last
 * flush() is needed, since destroying the writer does not write what remains.
 */
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::mutex g_durable_steps_mutex;
std::function<void(std::string_view)> g_durable_steps_for_tests;

}  // namespace

void set_durable_steps_for_tests(std::function<void(std::string_view step)> observer) {
  std::lock_guard lock(g_durable_steps_mutex);
  g_durable_steps_for_tests = std::move(observer);
}

void note_durable_step(std::string_view step) {
  std::lock_guard lock(g_durable_steps_mutex);
  // Runs with the mutex held, so the observer must not call this function or the setter.
  if (g_durable_steps_for_tests) g_durable_steps_for_tests(step);
}

File File::adopt(UniqueHandle handle, fs::path path) { return File(std::move(handle), std::move(path)); }

BufferedReader::BufferedReader(File file, std::size_t capacity) : m_file(std::move(file)), m_buffer(capacity) {}

void BufferedReader::seek(std::uint64_t offset) { m_pos = offset; }

Outcome<std::span<const char>> BufferedReader::fill(std::size_t want) {
  if (want == 0) return std::span<const char>();
  if (m_pos < m_buffer_start || m_pos >= m_buffer_start + m_buffer_len) {
    // Read ahead a little past small requests: the entries of a package lie
    // mostly one after another.
    constexpr std::size_t READ_AHEAD = 256 * 1024;
    // A want of 100 bytes reads up to 256 KiB, and a want of 1 MiB up to 1 MiB, both capped by the
    // buffer's size.
    std::size_t len = std::min(m_buffer.size(), std::max(want, READ_AHEAD));
    auto got = m_file.read_at(m_pos, m_buffer.data(), len);
    if (!got) return std::unexpected(got.error());
    m_buffer_start = m_pos;
    m_buffer_len = *got;
    if (m_buffer_len == 0) return std::span<const char>();
  }
  std::size_t at = static_cast<std::size_t>(m_pos - m_buffer_start);
  return std::span<const char>(m_buffer.data() + at, std::min(want, m_buffer_len - at));
}

void BufferedReader::consume(std::size_t n) { m_pos += n; }

Outcome<std::size_t> BufferedReader::read(char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    std::size_t left = n - got;
    bool buffered = m_pos >= m_buffer_start && m_pos < m_buffer_start + m_buffer_len;
    if (!buffered && left >= m_buffer.size()) {
      // A whole buffer or more: no point copying it through ours.
      auto r = m_file.read_at(m_pos, out + got, left);
      if (!r) return std::unexpected(r.error());
      m_pos += *r;
      got += *r;
      // read_at falls short only at the end of the file, so one call settles the rest.
      break;
    }
    auto chunk = fill(left);
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    std::memcpy(out + got, chunk->data(), chunk->size());
    consume(chunk->size());
    got += chunk->size();
  }
  return got;
}

Outcome<std::span<char>> BufferedWriter::space() {
  if (m_used == m_buffer.size()) {
    if (auto r = flush(); !r) return std::unexpected(r.error());
  }
  return m_buffer.subspan(m_used);
}

Outcome<std::uint64_t> BufferedWriter::copy_from(const File& in, std::uint64_t offset, std::uint64_t n) {
  // Buffered bytes come earlier in the file, so they must be written before the copy.
  if (auto r = flush(); !r) return std::unexpected(r.error());
  auto copied = in.copy_to(m_file, offset, n);
  if (copied) m_written += *copied;
  return copied;
}

Outcome<void> BufferedWriter::flush() {
  if (m_used == 0) return {};
  auto r = m_file.write_all(std::string_view(m_buffer.data(), m_used));
  // The buffer is emptied even after a failed write, so those bytes are not tried again.
  m_used = 0;
  return r;
}

}  // namespace platform
