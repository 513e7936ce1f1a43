/*
 * Turns the bytes of a package into checked structures. open_nup reads the header, tests it
 * against the size of the opened file, then reads the whole table of contents and hands it to
 * parse_nup_toc. That function walks the package, folder and file records in order, which is also
 * how it finds where each block starts. The resulting NupToc decodes folders, files and slots from
 * those offsets without testing them again, so its accessors depend on that one pass.
 */
#include "nup/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/fail.h"
#include "platform/text.h"

namespace nup {

namespace {

// The record sizes are strides, larger than the part that is decoded: 25 of 64 bytes for a
// package, 16 of 24 for a folder, and for a file nothing beyond byte 64 of 80.
constexpr std::uint64_t TOC_HEAD = 48;
constexpr std::uint64_t PACKAGE_SIZE = 64;
constexpr std::uint64_t FOLDER_SIZE = 24;
constexpr std::uint64_t FILE_SIZE = 80;
constexpr std::uint64_t U64_MAX = ~std::uint64_t{0};

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Unchecked little-endian loads; callers have checked the bounds.
std::uint32_t load_u32(const char* p) {
  std::uint32_t v = 0;
  // Starts at the highest byte, so the result does not depend on the host's byte order: 01 02 00
  // 00 gives 0x201. The cast keeps a negative char from filling the upper bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
std::uint64_t load_u64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

bool fits(std::string_view bytes, std::uint64_t offset, std::uint64_t width) {
  // Compares by subtraction because offset + width could wrap: offset 2^64 - 1 with width 8 would
  // sum to 7, but here it already fails the first test, which also keeps the subtraction from
  // going below zero.
  return offset <= bytes.size() && width <= bytes.size() - offset;
}

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The little-endian value at `offset` of the table of contents; "The .nup file
// is truncated." when it does not lie wholly inside.
Result<std::uint32_t> read_nup_u32(std::string_view toc, std::uint64_t offset) {
  if (!fits(toc, offset, 4)) return failure(TEXT_TRUNCATED);
  return load_u32(toc.data() + offset);
}

Result<std::uint64_t> read_nup_u64(std::string_view toc, std::uint64_t offset) {
  if (!fits(toc, offset, 8)) return failure(TEXT_TRUNCATED);
  return load_u64(toc.data() + offset);
}
}  // namespace

Result<std::string> nup_name(std::string_view strings, std::uint32_t offset, std::uint32_t length) {
  // Widened before adding: in 32 bits, 0xFFFFFFFF + 2 would wrap to 1 and pass.
  if (std::uint64_t{offset} + length > strings.size()) return failure(TEXT_NAME_OUT_OF_BOUNDS);
  return platform::utf8_lossy(strings.substr(offset, length));
}

std::string quote_nup_name(std::string_view name) {
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < name.size() && in(static_cast<unsigned char>(name[i + 1]), 0x80, 0x9F)) {
      // U+0080..U+009F, the second block of control characters.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(name[i + 1]));
      // In this range the second byte equals the code point (C2 85 is U+0085). It is skipped here,
      // or the next round would copy it out once more.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

Result<std::string> check_nup_file_name(std::string name) {
  // The character set is given with its length of 4, since a plain C string would end before the
  // NUL it has to contain.
  bool unsafe = name.empty() || name == "." || name == ".." ||
                name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos;
  if (unsafe) return fail("The .nup contains an unsafe file name: {}", quote_nup_name(name));
  return name;
}

// Rebuilt from offsets on each call: a view kept as a member would still point into the old
// object's bytes after a copy.
std::string_view NupToc::strings() const { return std::string_view(m_bytes).substr(m_strings_at, m_strings_size); }

NupFolder NupToc::folder(std::uint64_t index) const {
  const char* p = m_bytes.data() + m_folders_at + index * FOLDER_SIZE;
  return {load_u32(p), load_u32(p + 4), load_u32(p + 8), load_u32(p + 12)};
}

NupFile NupToc::file(std::uint64_t index) const {
  // Bytes 32 to 63 of the record are not decoded. The compression byte sits at 64, which is why
  // parse_nup_toc asks for 65 bytes per file.
  const char* p = m_bytes.data() + m_files_at + index * FILE_SIZE;
  return {load_u32(p),      load_u32(p + 4),  load_u64(p + 8),
          load_u64(p + 16), load_u64(p + 24), static_cast<std::uint8_t>(p[64])};
}

// Answers the raw value, which the walk interprets: below folder_count() it is a folder index,
// from there on a file index shifted by that count. With 3 folders, 5 means file 2. The value
// itself is not range-checked while parsing.
std::uint32_t NupToc::slot(std::uint64_t index) const { return load_u32(m_bytes.data() + m_slots_at + index * 4); }

std::string NupToc::folder_name(std::uint64_t index) const {
  NupFolder f = folder(index);
  return platform::utf8_lossy(strings().substr(f.name_offset, f.name_length));
}

std::string NupToc::file_name(std::uint64_t index) const {
  NupFile f = file(index);
  return platform::utf8_lossy(strings().substr(f.name_offset, f.name_length));
}

namespace {
// The first 128 bytes against the file's actual size (reading steps 3 to 6).
Result<NupHeader> parse_nup_header(std::string_view first, std::uint64_t actual_size) {
  if (first.size() < HEADER_SIZE) return failure("This file is too small to be a .nup package.");
  if (std::memcmp(first.data(), "NUP\x01", 4) != 0) return failure("This is not a .nup package (wrong header).");
  NupHeader h;
  h.toc_offset = load_u64(first.data() + 8);
  h.toc_length = load_u64(first.data() + 16);
  h.file_size = load_u64(first.data() + 64);
  h.features = load_u32(first.data() + 76);
  std::memcpy(h.identity.data(), first.data() + 80, 16);
  if (h.features != 0) return failure("This .nup uses features this launcher does not know.");
  // The overflow test stands before the sum, so the sum is only computed when it cannot wrap. The
  // length cap also bounds the buffer that open_nup allocates from this header.
  bool mismatch = h.file_size != actual_size || h.toc_length > MAX_TOC_LENGTH ||
                  h.toc_offset > U64_MAX - h.toc_length || h.toc_offset + h.toc_length > actual_size;
  if (mismatch) return failure("The .nup file is damaged or incomplete (size mismatch).");
  return h;
}
}  // namespace

Result<NupToc> parse_nup_toc(std::string bytes) {
  NupToc toc;
  toc.m_bytes = std::move(bytes);
  // Views the member, since `bytes` has been moved from; m_bytes must stay unchanged while `t` is
  // in use.
  std::string_view t = toc.m_bytes;
  if (t.size() < 4 || t.substr(0, 4) != std::string_view("TOC\x01", 4))
    return failure("The .nup table of contents is invalid.");

  auto packages = read_nup_u32(t, 4);
  if (!packages) return std::unexpected(packages.error());
  auto folders = read_nup_u64(t, 8);
  if (!folders) return std::unexpected(folders.error());
  auto files = read_nup_u64(t, 16);
  if (!files) return std::unexpected(files.error());
  auto strings_at = read_nup_u64(t, 24);
  if (!strings_at) return std::unexpected(strings_at.error());
  auto strings_size = read_nup_u64(t, 32);
  if (!strings_size) return std::unexpected(strings_size.error());

  // Saturates, so that a wrapped sum cannot pass for a small end; the saturated value fails the
  // next test.
  std::uint64_t strings_end = *strings_at > U64_MAX - *strings_size ? U64_MAX : *strings_at + *strings_size;
  if (strings_end > t.size()) return failure("The .nup string table is out of bounds.");
  toc.m_strings_at = *strings_at;
  toc.m_strings_size = *strings_size;
  // Must follow the bounds test: substr throws when its start lies past the end.
  std::string_view strings = toc.strings();

  // Records are checked one by one as they are read: a declared count that
  // the table cannot hold fails at the first record that does not fit, and
  // only records that fit ever take memory. Every offset below stays within
  // the table (at most 1 GiB), so none of the sums can overflow.
  std::uint64_t at = TOC_HEAD;
  for (std::uint32_t i = 0; i < *packages; ++i, at += PACKAGE_SIZE) {
    // The kind byte is the last field read; all before it fit when it does.
    if (!fits(t, at, 25)) return failure(TEXT_TRUNCATED);
    const char* p = t.data() + at;
    toc.m_packages.push_back({load_u64(p), load_u32(p + 8), load_u32(p + 12), load_u32(p + 16), load_u32(p + 20),
                              static_cast<std::uint8_t>(p[24])});
  }
  // `at` now stands behind the last package: two of them put the folders at 48 + 2 x 64 = 176.
  toc.m_folders_at = at;
  for (std::uint64_t i = 0; i < *folders; ++i, at += FOLDER_SIZE) {
    if (!fits(t, at, 16)) return failure(TEXT_TRUNCATED);
    const char* p = t.data() + at;
    if (std::uint64_t{load_u32(p)} + load_u32(p + 4) > strings.size()) return failure(TEXT_NAME_OUT_OF_BOUNDS);
  }
  toc.m_files_at = at;
  for (std::uint64_t i = 0; i < *files; ++i, at += FILE_SIZE) {
    if (!fits(t, at, 65)) return failure(TEXT_TRUNCATED);
    const char* p = t.data() + at;
    if (std::uint64_t{load_u32(p)} + load_u32(p + 4) > strings.size()) return failure(TEXT_NAME_OUT_OF_BOUNDS);
  }
  // The loops only tested the decoded bytes of each record. Requiring the strings, whose end is
  // known to be inside the table, to start no earlier than `at` also places every full stride
  // inside it.
  if (*strings_at % 4 != 0 || *strings_at < at) return failure("The .nup table of contents is invalid.");
  toc.m_folder_count = *folders;
  toc.m_file_count = *files;
  toc.m_slots_at = at;
  // Slots have no declared count; they fill the gap up to the strings. Records ending at 216 and
  // strings at 240 give 6 slots. The division is exact, as `at` is a multiple of 8 and the strings
  // start at a multiple of 4.
  toc.m_slot_count = (*strings_at - at) / 4;
  return toc;
}

Result<NupArchive> open_nup(const fs::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return platform::fs_error("open", path, file.error().reason());
  const std::uint64_t size = file->opened_size();

  char first[HEADER_SIZE];
  auto got = file->read_at(0, first, HEADER_SIZE);
  // A failed read is passed on as zero bytes and so ends in the "too small" text.
  auto header = parse_nup_header(std::string_view(first, got ? *got : 0), size);
  if (!header) return std::unexpected(header.error());

  // The length was checked against the file's size: at most 1 GiB, all present.
  std::string toc_bytes(header->toc_length, '\0');
  auto read = file->read_at(header->toc_offset, toc_bytes.data(), toc_bytes.size());
  if (!read) return std::unexpected(read.error().reason());
  if (*read != toc_bytes.size()) return failure("unexpected end of file");
  // Moved, so that a table of up to 1 GiB is not held twice.
  auto toc = parse_nup_toc(std::move(toc_bytes));
  if (!toc) return std::unexpected(toc.error());
  return NupArchive{*header, std::move(*toc), size, std::move(*file)};
}

// unpack_nup stores this text in the marker file and compares it on the next import. Changing its
// form makes every folder unpacked earlier count as another package, to be cleared and unpacked
// again.
std::string nup_identity_text(const NupHeader& header, const NupToc& toc) {
  std::string text = platform::hex_lower(
      std::string_view(reinterpret_cast<const char*>(header.identity.data()), header.identity.size()));
  text += fmt::format(":{}", header.file_size);
  bool dlc =
      std::any_of(toc.packages().begin(), toc.packages().end(), [](const NupPackage& p) { return p.kind == KIND_DLC; });
  if (dlc) text += ":dlc";
  return text;
}

}  // namespace nup
