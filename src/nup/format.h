#pragma once
// The ".nup" package reader: a header of 128 bytes, a table of contents read
// whole into memory (package, folder and file records, child slots, names),
// and stored or zstd-compressed file contents that are only ever streamed.
// Every value read from a package is checked against the bounds it must
// respect before it is used as an index, a length or an allocation size.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"

namespace nup {

namespace fs = std::filesystem;

inline constexpr std::size_t HEADER_SIZE = 128;
inline constexpr std::uint64_t MAX_TOC_LENGTH = 0x40000000;  // 1 GiB
inline constexpr std::uint32_t NO_FOLDER = 0xFFFFFFFF;
inline constexpr int MAX_DEPTH = 64;

inline constexpr std::uint8_t KIND_BASE = 0;
inline constexpr std::uint8_t KIND_UPDATE = 1;
inline constexpr std::uint8_t KIND_DLC = 2;

inline constexpr std::uint8_t COMPRESSION_STORED = 0;
inline constexpr std::uint8_t COMPRESSION_ZSTD = 1;

// Texts of the reader and the walk, shared with the unpacking.
inline constexpr std::string_view TEXT_TRUNCATED = "The .nup file is truncated.";
inline constexpr std::string_view TEXT_NAME_OUT_OF_BOUNDS = "A name in the .nup is out of bounds.";
inline constexpr std::string_view TEXT_TREE_INVALID = "The .nup package tree is invalid.";
inline constexpr std::string_view TEXT_TOO_DEEP = "The .nup folder tree is too deep.";
inline constexpr std::string_view TEXT_LISTING_OUT_OF_BOUNDS = "The .nup folder listing is out of bounds.";
inline constexpr std::string_view TEXT_NO_SUCH_FILE = "The .nup refers to a file that does not exist.";

struct NupHeader {
  std::uint64_t toc_offset = 0;
  std::uint64_t toc_length = 0;
  std::uint64_t file_size = 0;
  std::uint32_t features = 0;
  std::array<std::uint8_t, 16> identity{};
};

struct NupPackage {
  std::uint64_t title_id = 0;
  std::uint32_t root = 0;
  std::uint32_t exefs = NO_FOLDER;
  std::uint32_t romfs = NO_FOLDER;
  std::uint32_t version = 0;
  std::uint8_t kind = 0;
};

struct NupFolder {
  std::uint32_t name_offset = 0;
  std::uint32_t name_length = 0;
  std::uint32_t first_slot = 0;
  std::uint32_t child_count = 0;
};

struct NupFile {
  std::uint32_t name_offset = 0;
  std::uint32_t name_length = 0;
  std::uint64_t unpacked_size = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t stored_length = 0;
  std::uint8_t compression = 0;
};

// A name of the string table, invalid UTF-8 replaced by U+FFFD.
Result<std::string> nup_name(std::string_view strings, std::uint32_t offset, std::uint32_t length);

// The name between double quotes, a backslash before `"` and `\`, control
// characters as escapes (`\0`, `\t`, `\n`, `\r`, else `\u{..}`).
std::string quote_nup_name(std::string_view name);

// The name when it can be used as one path component, else the unsafe-name text.
Result<std::string> check_nup_file_name(std::string name);

// A validated table of contents. It keeps the table's bytes and decodes
// records on demand at computed offsets, so memory stays at the table's size
// however many records it declares.
class NupToc {
 public:
  std::uint64_t folder_count() const { return m_folder_count; }
  std::uint64_t file_count() const { return m_file_count; }
  std::uint64_t slot_count() const { return m_slot_count; }
  const std::vector<NupPackage>& packages() const { return m_packages; }

  // Callers keep indexes below the counts.
  NupFolder folder(std::uint64_t index) const;
  NupFile file(std::uint64_t index) const;
  std::uint32_t slot(std::uint64_t index) const;
  // Names were bounds-checked when the table was read.
  std::string folder_name(std::uint64_t index) const;
  std::string file_name(std::uint64_t index) const;

 private:
  friend Result<NupToc> parse_nup_toc(std::string bytes);
  std::string m_bytes;
  std::vector<NupPackage> m_packages;
  std::uint64_t m_folder_count = 0;
  std::uint64_t m_file_count = 0;
  std::uint64_t m_slot_count = 0;
  std::uint64_t m_folders_at = 0;
  std::uint64_t m_files_at = 0;
  std::uint64_t m_slots_at = 0;
  std::uint64_t m_strings_at = 0;
  std::uint64_t m_strings_size = 0;
  std::string_view strings() const;
};

// The table of contents (reading steps 8 to 15).
Result<NupToc> parse_nup_toc(std::string bytes);

// An opened and validated package: its header, table of contents and size,
// plus the open file for streaming its contents.
struct NupArchive {
  NupHeader header;
  NupToc toc;
  std::uint64_t size = 0;
  platform::File file;
};

// Opens and validates a package; changes nothing on disk.
Result<NupArchive> open_nup(const fs::path& path);

// 32 lower-case hex digits of the identity, ":", the file size, and ":dlc"
// when any package is downloadable content.
std::string nup_identity_text(const NupHeader& header, const NupToc& toc);

}  // namespace nup
