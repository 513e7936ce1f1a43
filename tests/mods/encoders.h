#pragma once
// Small writers of the binary formats the mod readers take: module headers,
// IPS and IPS32 patches and cheat instruction words.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mods_test {

// The first 96 bytes of a module: magic, the text segment's offset and size
// (little-endian at 0x14 and 0x18) and 32 id bytes at 0x40.
inline std::string module_header(const std::string& id_bytes, std::uint32_t text_offset, std::uint32_t text_size,
                                 const std::string& magic = "NSO0") {
  std::string bytes(96, '\0');
  bytes.replace(0, magic.size(), magic);
  for (int i = 0; i < 4; ++i) {
    bytes[0x14 + i] = static_cast<char>((text_offset >> (8 * i)) & 0xFF);
    bytes[0x18 + i] = static_cast<char>((text_size >> (8 * i)) & 0xFF);
  }
  bytes.replace(0x40, id_bytes.size(), id_bytes);
  return bytes;
}

// 32 id bytes from 64 hexadecimal digits.
inline std::string id_bytes_of(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A normal record (data not empty) or a run record (`run` bytes of `value`).
struct IpsRecord {
  std::uint32_t offset = 0;
  std::string data;
  std::uint16_t run = 0;
  char value = 0;
};

inline std::string ips_body(const std::vector<IpsRecord>& records, int width) {
  std::string out;
  for (const IpsRecord& r : records) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((r.offset >> (8 * i)) & 0xFF));
    std::size_t size = r.data.size();
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size & 0xFF));
    if (size) {
      out += r.data;
    } else {
      out.push_back(static_cast<char>(r.run >> 8));
      out.push_back(static_cast<char>(r.run & 0xFF));
      out.push_back(r.value);
    }
  }
  return out;
}

inline std::string ips(const std::vector<IpsRecord>& records, const std::string& end = "EOF") {
  return "PATCH" + ips_body(records, 3) + end;
}
inline std::string ips32(const std::vector<IpsRecord>& records, const std::string& end = "EEOF") {
  return "IPS32" + ips_body(records, 4) + end;
}

// A static store (type 0) of `width` bytes to `region` at `address`, with its value words.
inline std::vector<std::uint32_t> store(unsigned width, unsigned region, std::uint64_t address,
                                        std::vector<std::uint32_t> values) {
  std::vector<std::uint32_t> words{(width << 24) | (region << 20) | static_cast<std::uint32_t>((address >> 32) & 0xFF),
                                   static_cast<std::uint32_t>(address & 0xFFFFFFFF)};
  words.insert(words.end(), values.begin(), values.end());
  return words;
}

inline std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One cheat file line of words.
inline std::string cheat_line(const std::vector<std::uint32_t>& words) {
  std::string line;
  char buffer[10];
  for (std::uint32_t w : words) {
    std::snprintf(buffer, sizeof buffer, "%08X ", w);
    line += buffer;
  }
  return line + "\n";
}

}  // namespace mods_test
