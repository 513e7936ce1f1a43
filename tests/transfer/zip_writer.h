#pragma once
// Writes small zip archives (stored, no compression) with any member names,
// including names and links that no well-behaved tool would write.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ZipWriter {
 public:
  void file(const std::string& name, const std::string& data) { add(name, data, 0100644); }
  void symlink(const std::string& name, const std::string& target) { add(name, target, 0120777); }

  std::string bytes() const {
    std::string end;  // the end of central directory record
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint16_t>(m_count));
    put16(end, static_cast<std::uint16_t>(m_count));
    put32(end, static_cast<std::uint32_t>(m_central.size()));
    put32(end, static_cast<std::uint32_t>(m_local.size()));
    put16(end, 0);
    return m_local + m_central + end;
  }

 private:
  static void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  }
  static void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
  }
  static std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  }

  void add(const std::string& name, const std::string& data, std::uint32_t mode) {
    const std::uint32_t offset = static_cast<std::uint32_t>(m_local.size());
    const std::uint32_t crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto name_size = static_cast<std::uint16_t>(name.size());

    put32(m_local, 0x04034b50);
    put16(m_local, 20);    // version needed
    put16(m_local, 0);     // flags
    put16(m_local, 0);     // stored
    put16(m_local, 0);     // time
    put16(m_local, 0x21);  // date: 1980-01-01
    put32(m_local, crc);
    put32(m_local, size);
    put32(m_local, size);
    put16(m_local, name_size);
    put16(m_local, 0);
    m_local += name;
    m_local += data;

    put32(m_central, 0x02014b50);
    put16(m_central, (3 << 8) | 20);  // made by a Unix system: the mode below counts
    put16(m_central, 20);
    put16(m_central, 0);
    put16(m_central, 0);
    put16(m_central, 0);
    put16(m_central, 0x21);
    put32(m_central, crc);
    put32(m_central, size);
    put32(m_central, size);
    put16(m_central, name_size);
    put16(m_central, 0);  // extra
    put16(m_central, 0);  // comment
    put16(m_central, 0);  // disk
    put16(m_central, 0);  // internal attributes
    put32(m_central, mode << 16);
    put32(m_central, offset);
    m_central += name;
    ++m_count;
  }

  std::string m_local;
  std::string m_central;
  std::size_t m_count = 0;
};

// A release package of the launcher: every file a package must hold, and a
// hook table, each under `prefix`; `skip` names one to leave out.
inline ZipWriter launcher_package(const std::string& prefix = "", const std::string& skip = "") {
  ZipWriter zip;
  for (const auto& [name, bytes] :
       std::initializer_list<std::pair<std::string, std::string>>{{"qm4-launcher", "new launcher"},
                                                                  {"runtime/qm4_rt.dll", "runtime v2"},
                                                                  {"engine/qm4_quorle_setup.py", "engine v2"},
                                                                  {"tools/python/python.exe", "python v2"},
                                                                  {"qm4/hooks/table.txt", "hooks v2"}})
    if (name != skip) zip.file(prefix + name, bytes);
  return zip;
}

}  // namespace test_support
