/*
 * Carries a child's output from reader threads to one receiver. forward_pipe_lines cuts each read
 * into decoded lines and hands them over as one batch. The queue's mutex guards the waiting lines,
 * the sender count and the receiver flag; a full queue blocks the readers until receive empties
 * it.
 */
#include "setup/engine_lines.h"

#include <algorithm>

#include "platform/text.h"

namespace setup {

std::string decode_line(std::string_view raw) {
  // Most build output is ASCII, which needs no decoding.
  bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string text = ascii ? std::string(raw) : platform::utf8_lossy(raw);
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// A lone "\r" left over still counts as a line and comes back as an empty string.
std::optional<std::string> LineAssembler::finish() {
  if (m_partial.empty()) return std::nullopt;
  std::string last = decode_line(m_partial);
  m_partial.clear();
  return last;
}

bool LineQueue::send(std::string line) {
  std::vector<std::string> one;
  one.push_back(std::move(line));
  return send_all(one);
}

// Capacity is checked before the batch, not per line: with 8191 of 8192 waiting, a batch of 300
// still goes in whole. On refusal `lines` keeps its content.
bool LineQueue::send_all(std::vector<std::string>& lines) {
  if (lines.empty()) return true;
  std::unique_lock lock(m_mutex);
  m_writable.wait(lock, [&] { return m_receiver_gone || m_lines.size() < m_capacity; });
  if (m_receiver_gone) return false;
  // The receiver waits for the first line, then briefly for a fuller queue:
  // waking it for every line of a chatty child would cost more than the line.
  const bool was_empty = m_lines.empty();
  for (auto& line : lines) m_lines.push_back(std::move(line));
  lines.clear();
  if (was_empty || m_lines.size() >= GATHER_LINES) m_readable.notify_one();
  return true;
}

void LineQueue::drop_sender() {
  std::lock_guard lock(m_mutex);
  if (m_senders > 0 && --m_senders == 0) m_readable.notify_all();
}

void LineQueue::close_receiver() {
  std::lock_guard lock(m_mutex);
  m_receiver_gone = true;
  m_lines.clear();
  m_writable.notify_all();
}

LineQueue::Received LineQueue::receive(std::chrono::milliseconds limit) {
  if (m_taken.empty()) {
    std::unique_lock lock(m_mutex);
    if (!m_readable.wait_for(lock, limit, [&] { return !m_lines.empty() || m_senders == 0; })) return Timeout{};
    // The wait ended without lines, so no sender is left; lines still queued are delivered before
    // this answer.
    if (m_lines.empty()) return Disconnected{};
    if (m_lines.size() < GATHER_LINES)
      m_readable.wait_for(lock, GATHER_WAIT, [&] { return m_lines.size() >= GATHER_LINES || m_senders == 0; });
    // m_taken is empty here, so the swap empties m_lines and every blocked sender has room again.
    m_taken.swap(m_lines);
    m_writable.notify_all();
  }
  std::string line = std::move(m_taken.front());
  m_taken.pop_front();
  return line;
}

void forward_pipe_lines(platform::OutputPipe& pipe, const platform::ReadStop& stop, LineQueue& queue) {
  LineAssembler assembler;
  std::vector<std::string> lines;
  char buffer[8192];
  bool listening = true;
  while (listening) {
    long n = pipe.read_some(buffer, sizeof buffer, stop);
    if (n <= 0) break;
    assembler.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string line) {
      lines.push_back(std::move(line));
      return true;
    });
    listening = queue.send_all(lines);
  }
  if (listening)
    if (auto last = assembler.finish()) queue.send(std::move(*last));
  pipe.close();
  // Must follow the last send, or the receiver could see Disconnected before the final line.
  queue.drop_sender();
}

}  // namespace setup
