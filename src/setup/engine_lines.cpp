#include "setup/engine_lines.h"

#include "platform/fd_io.h"

namespace setup {

namespace {
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    // The allowed range of the second byte narrows for a few lead bytes
    // (overlong forms, surrogates, code points above U+10FFFF).
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out.append(REPLACEMENT);
      ++i;
      continue;
    }
    std::size_t j = i + 1, k = 0;
    for (; k < need && j < n; ++k, ++j) {
      auto d = static_cast<unsigned char>(s[j]);
      if (d < (k == 0 ? lo : 0x80) || d > (k == 0 ? hi : 0xBF)) break;
    }
    if (k == need)
      out.append(s.substr(i, need + 1));
    else
      out.append(REPLACEMENT);  // the valid-looking start counts as one error
    i = j;
  }
  return out;
}

std::string decode_line(std::string_view raw) {
  std::string text = utf8_lossy(raw);
  while (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

std::optional<std::string> LineAssembler::finish() {
  if (m_partial.empty()) return std::nullopt;
  std::string last = decode_line(m_partial);
  m_partial.clear();
  return last;
}

bool LineQueue::send(std::string line) {
  std::unique_lock lock(m_mutex);
  m_writable.wait(lock, [&] { return m_receiver_gone || m_lines.size() < m_capacity; });
  if (m_receiver_gone) return false;
  m_lines.push_back(std::move(line));
  m_readable.notify_one();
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
  std::unique_lock lock(m_mutex);
  if (!m_readable.wait_for(lock, limit, [&] { return !m_lines.empty() || m_senders == 0; })) return Timeout{};
  if (m_lines.empty()) return Disconnected{};
  std::string line = std::move(m_lines.front());
  m_lines.pop_front();
  m_writable.notify_one();
  return line;
}

void forward_pipe_lines(int fd, LineQueue& queue) {
  LineAssembler lines;
  char buffer[8192];
  bool listening = true;
  for (;;) {
    long n = platform::read_some(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    listening = lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                           [&](std::string line) { return queue.send(std::move(line)); });
    if (!listening) break;
  }
  if (listening)
    if (auto last = lines.finish()) queue.send(std::move(*last));
  platform::close_fd(fd);
  queue.drop_sender();
}

}  // namespace setup
