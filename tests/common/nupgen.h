#pragma once
// A ".nup" package writer for tests, benchmarks and by-hand checks.
//
// Two layers: `Raw` holds every field of the format as plain values (header,
// table of contents, records, slots, string table, data blobs), so a test can
// override any of them; `build` turns a declarative tree of packages, folders
// and files into a `Raw`, sharing a folder wherever the tree shares its
// pointer. `write` streams a `Raw` to any seekable stream: contents are
// generated and compressed piece by piece, so multi-GiB packages never sit
// in memory.

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nupgen {

inline constexpr std::uint32_t NONE = 0xFFFFFFFF;

// The unpacked bytes of one file: literal, or generated from a seed (half
// random, half repeated text per 4 KiB block, so zstd halves it roughly).
struct Content {
  std::string bytes;
  std::uint64_t generated = 0;  // when non-zero: the size of generated content
  std::uint64_t seed = 1;

  static Content text(std::string s) { return Content{std::move(s), 0, 1}; }
  static Content make(std::uint64_t size, std::uint64_t seed) { return Content{{}, size, seed}; }

  std::uint64_t size() const { return generated ? generated : bytes.size(); }

  // Writes bytes [offset, offset + n) into `out`.
  void fill(std::uint64_t offset, std::size_t n, char* out) const {
    if (!generated) {
      std::memcpy(out, bytes.data() + offset, n);
      return;
    }
    static constexpr char TEXT[] = "romfs/Data/Stage/Field_ ";
    for (std::size_t i = 0; i < n;) {
      std::uint64_t at = offset + i;
      std::uint64_t block = at / 4096, in_block = at % 4096;
      std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, 4096 - in_block));
      for (std::size_t k = 0; k < run; ++k) {
        std::uint64_t pos = in_block + k;
        if (pos < 2048) {
          // splitmix64 of (seed, block, word): random-looking, reproducible anywhere.
          std::uint64_t z =
              seed * 0x9E3779B97F4A7C15ull + block * 0xBF58476D1CE4E5B9ull + (pos / 8) * 0x94D049BB133111EBull;
          z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
          z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
          z ^= z >> 31;
          out[i + k] = static_cast<char>(z >> (8 * (pos % 8)));
        } else {
          out[i + k] = TEXT[pos % (sizeof TEXT - 1)];
        }
      }
      i += run;
    }
  }
  std::string materialize() const {
    std::string s(size(), '\0');
    fill(0, s.size(), s.data());
    return s;
  }
};

enum class Codec { Stored, Zstd };

// The stored bytes of one file: its content encoded, or exact raw bytes.
struct Blob {
  Content content;
  Codec codec = Codec::Stored;
  int frames = 1;  // zstd: the content split into this many frames
  int level = 1;
  std::optional<std::string> raw;  // stored exactly instead of the encoded content
};

struct RawPackage {
  std::uint64_t title_id = 0;
  std::uint32_t root = 0, exefs = NONE, romfs = NONE, version = 0;
  std::uint8_t kind = 0;
};
struct RawFolder {
  std::uint32_t name_offset = 0, name_length = 0, first_slot = 0, child_count = 0;
};
struct RawFile {
  std::uint32_t name_offset = 0, name_length = 0;
  std::uint64_t unpacked_size = 0;
  std::optional<std::uint64_t> data_offset, stored_length;  // default: where the blob lands
  std::uint8_t compression = 0;
  int blob = -1;  // index into Raw::blobs; -1: no data
};

// Every field of a package. Optional fields are computed when left empty.
struct Raw {
  std::string magic = std::string("NUP\x01", 4);
  std::optional<std::uint64_t> toc_offset, toc_length, file_size;
  std::uint32_t features = 0;
  std::array<std::uint8_t, 16> identity{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  bool data_after_toc = false;
  std::uint64_t align = 1;  // each blob starts on a multiple of this

  std::string toc_magic = std::string("TOC\x01", 4);
  std::optional<std::uint32_t> package_count;
  std::optional<std::uint64_t> folder_count, file_count, strings_offset, strings_size;
  std::vector<RawPackage> packages;
  std::vector<RawFolder> folders;
  std::vector<RawFile> files;
  std::vector<std::uint32_t> slots;
  std::string strings;
  std::string toc_tail;            // bytes after the string table, inside the table of contents
  std::optional<std::string> toc;  // the whole table of contents, exactly, instead of the above

  std::vector<Blob> blobs;

  // Appends a name to the string table; answers (offset, length).
  std::pair<std::uint32_t, std::uint32_t> add_name(const std::string& name) {
    auto at = static_cast<std::uint32_t>(strings.size());
    strings += name;
    return {at, static_cast<std::uint32_t>(name.size())};
  }
  std::uint32_t add_folder(const std::string& name, std::uint32_t first_slot, std::uint32_t child_count) {
    auto [off, len] = add_name(name);
    folders.push_back({off, len, first_slot, child_count});
    return static_cast<std::uint32_t>(folders.size() - 1);
  }
  // A file with `content` encoded by `codec`; answers the slot value naming it
  // (folder count must be final, or the slot fixed up later).
  std::uint32_t add_file(const std::string& name, Content content, Codec codec = Codec::Stored, int frames = 1) {
    auto [off, len] = add_name(name);
    RawFile f;
    f.name_offset = off;
    f.name_length = len;
    f.unpacked_size = content.size();
    f.compression = codec == Codec::Zstd ? 1 : 0;
    f.blob = static_cast<int>(blobs.size());
    blobs.push_back({std::move(content), codec, frames, 1, std::nullopt});
    files.push_back(f);
    return static_cast<std::uint32_t>(files.size() - 1);
  }
};

namespace detail {

inline void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
inline void put_u64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i));
}

inline void write_all(std::ostream& out, const char* p, std::size_t n) {
  out.write(p, static_cast<std::streamsize>(n));
  if (!out) throw std::runtime_error("nupgen: write failed");
}

// Streams one blob; answers the stored length.
inline std::uint64_t write_blob(std::ostream& out, const Blob& b) {
  if (b.raw) {
    write_all(out, b.raw->data(), b.raw->size());
    return b.raw->size();
  }
  constexpr std::size_t CHUNK = 1 << 20;
  std::vector<char> in(CHUNK);
  const std::uint64_t size = b.content.size();
  if (b.codec == Codec::Stored) {
    for (std::uint64_t at = 0; at < size;) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, size - at));
      b.content.fill(at, n, in.data());
      write_all(out, in.data(), n);
      at += n;
    }
    return size;
  }
  std::vector<char> buf(ZSTD_CStreamOutSize());
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::uint64_t written = 0;
  int frames = std::max(1, b.frames);
  for (int f = 0; f < frames; ++f) {
    std::uint64_t begin = size * static_cast<std::uint64_t>(f) / frames;
    std::uint64_t end = size * static_cast<std::uint64_t>(f + 1) / frames;
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_only);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, b.level);
    ZSTD_CCtx_setPledgedSrcSize(cctx, end - begin);
    std::uint64_t at = begin;
    for (;;) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, end - at));
      b.content.fill(at, n, in.data());
      at += n;
      ZSTD_EndDirective mode = at == end ? ZSTD_e_end : ZSTD_e_continue;
      ZSTD_inBuffer zin{in.data(), n, 0};
      std::size_t left;
      do {
        ZSTD_outBuffer zout{buf.data(), buf.size(), 0};
        left = ZSTD_compressStream2(cctx, &zout, &zin, mode);
        if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
        write_all(out, buf.data(), zout.pos);
        written += zout.pos;
      } while (mode == ZSTD_e_end ? left != 0 : zin.pos < zin.size);
      if (mode == ZSTD_e_end) break;
    }
  }
  ZSTD_freeCCtx(cctx);
  return written;
}

}  // namespace detail

// The stored bytes of a blob, in memory (small blobs only).
inline std::string encoded(const Blob& b) {
  std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
  detail::write_blob(s, b);
  return s.str();
}

// The table of contents' length, which does not depend on the blobs' sizes.
inline std::uint64_t toc_length_of(const Raw& r) {
  if (r.toc) return r.toc->size();
  return 48 + 64 * r.packages.size() + 24 * r.folders.size() + 80 * r.files.size() + 4 * r.slots.size() +
         r.strings.size() + r.toc_tail.size();
}

inline std::string toc_bytes(const Raw& r, const std::vector<std::uint64_t>& blob_at,
                             const std::vector<std::uint64_t>& blob_len) {
  if (r.toc) return *r.toc;
  using detail::put_u32;
  using detail::put_u64;
  std::string t = r.toc_magic;
  put_u32(t, r.package_count.value_or(static_cast<std::uint32_t>(r.packages.size())));
  put_u64(t, r.folder_count.value_or(r.folders.size()));
  put_u64(t, r.file_count.value_or(r.files.size()));
  std::uint64_t e = 48 + 64 * r.packages.size() + 24 * r.folders.size() + 80 * r.files.size();
  put_u64(t, r.strings_offset.value_or(e + 4 * r.slots.size()));
  put_u64(t, r.strings_size.value_or(r.strings.size()));
  t.append(8, '\0');
  for (const auto& p : r.packages) {
    put_u64(t, p.title_id);
    put_u32(t, p.root);
    put_u32(t, p.exefs);
    put_u32(t, p.romfs);
    put_u32(t, p.version);
    t += static_cast<char>(p.kind);
    t.append(39, '\0');
  }
  for (const auto& f : r.folders) {
    put_u32(t, f.name_offset);
    put_u32(t, f.name_length);
    put_u32(t, f.first_slot);
    put_u32(t, f.child_count);
    t.append(8, '\0');
  }
  for (const auto& f : r.files) {
    put_u32(t, f.name_offset);
    put_u32(t, f.name_length);
    put_u64(t, f.unpacked_size);
    bool has = f.blob >= 0;
    put_u64(t, f.data_offset.value_or(has ? blob_at[static_cast<std::size_t>(f.blob)] : 0));
    put_u64(t, f.stored_length.value_or(has ? blob_len[static_cast<std::size_t>(f.blob)] : 0));
    t.append(32, '\0');
    t += static_cast<char>(f.compression);
    t.append(15, '\0');
  }
  for (auto s : r.slots) put_u32(t, s);
  t += r.strings;
  t += r.toc_tail;
  return t;
}

// Streams the package to `out` (seekable), starting at its current position 0.
inline void write(const Raw& r, std::ostream& out) {
  const std::uint64_t toc_len = toc_length_of(r);
  const std::uint64_t toc_at = r.data_after_toc ? 128 : 0;  // fixed below when data comes first
  std::vector<std::uint64_t> blob_at(r.blobs.size()), blob_len(r.blobs.size());
  std::string header(128, '\0');
  detail::write_all(out, header.data(), header.size());
  std::uint64_t pos = 128;
  if (r.data_after_toc) {
    std::string hole(toc_len, '\0');
    detail::write_all(out, hole.data(), hole.size());
    pos += toc_len;
  }
  for (std::size_t i = 0; i < r.blobs.size(); ++i) {
    if (std::uint64_t pad = (r.align - pos % r.align) % r.align) {
      std::string zeros(pad, '\0');
      detail::write_all(out, zeros.data(), zeros.size());
      pos += pad;
    }
    blob_at[i] = pos;
    blob_len[i] = detail::write_blob(out, r.blobs[i]);
    pos += blob_len[i];
  }
  std::uint64_t real_toc_at = r.data_after_toc ? toc_at : pos;
  std::string toc = toc_bytes(r, blob_at, blob_len);
  if (r.data_after_toc) {
    out.seekp(static_cast<std::streamoff>(real_toc_at));
    detail::write_all(out, toc.data(), toc.size());
  } else {
    detail::write_all(out, toc.data(), toc.size());
    pos += toc.size();
  }
  std::uint64_t end = pos;
  header.assign(r.magic);
  header.resize(128, '\0');
  std::string fields;
  detail::put_u64(fields, r.toc_offset.value_or(real_toc_at));
  detail::put_u64(fields, r.toc_length.value_or(toc_len));
  std::memcpy(header.data() + 8, fields.data(), 16);
  fields.clear();
  detail::put_u64(fields, r.file_size.value_or(end));
  std::memcpy(header.data() + 64, fields.data(), 8);
  fields.clear();
  detail::put_u32(fields, r.features);
  std::memcpy(header.data() + 76, fields.data(), 4);
  std::memcpy(header.data() + 80, r.identity.data(), 16);
  out.seekp(0);
  detail::write_all(out, header.data(), header.size());
  out.seekp(static_cast<std::streamoff>(end));
  out.flush();
}

inline std::string to_bytes(const Raw& r) {
  std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
  write(r, s);
  return s.str();
}

inline void write_file(const Raw& r, const std::string& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("nupgen: cannot create " + path);
  write(r, f);
}

// ---- the declarative tree -------------------------------------------------

struct File {
  std::string name;
  Blob blob;
};
struct Folder;
using FolderRef = std::shared_ptr<Folder>;
using FileRef = std::shared_ptr<File>;
struct Node {
  FolderRef folder;  // exactly one of the two
  FileRef file;
};
struct Folder {
  std::string name;
  std::vector<Node> children;
};

inline FileRef file(std::string name, Content content, Codec codec = Codec::Stored, int frames = 1) {
  return std::make_shared<File>(File{std::move(name), Blob{std::move(content), codec, frames, 1, std::nullopt}});
}
inline FileRef file(std::string name, std::string text, Codec codec = Codec::Stored, int frames = 1) {
  return file(std::move(name), Content::text(std::move(text)), codec, frames);
}
inline FolderRef folder(std::string name, std::vector<Node> children = {}) {
  return std::make_shared<Folder>(Folder{std::move(name), std::move(children)});
}
inline Node node(FolderRef f) { return Node{std::move(f), nullptr}; }
inline Node node(FileRef f) { return Node{nullptr, std::move(f)}; }

struct Package {
  std::uint8_t kind = 0;
  std::uint64_t title_id = 0x0100000000010000;
  std::uint32_t version = 0;
  FolderRef exefs;  // null: none
  FolderRef romfs;  // null: none
};

inline Package base(FolderRef exefs, FolderRef romfs, std::uint64_t title_id = 0x0100000000010000) {
  return Package{0, title_id, 0, std::move(exefs), std::move(romfs)};
}
inline Package update(std::uint32_t version, FolderRef exefs, FolderRef romfs,
                      std::uint64_t title_id = 0x0100000000010800) {
  return Package{1, title_id, version, std::move(exefs), std::move(romfs)};
}
inline Package dlc(std::uint64_t title_id, FolderRef exefs, FolderRef romfs) {
  return Package{2, title_id, 0, std::move(exefs), std::move(romfs)};
}
inline RawPackage raw_package(std::uint8_t kind) {
  RawPackage p;
  p.kind = kind;
  return p;
}

// Folders and files get indexes in first-visit order; each folder's children
// take one run of consecutive slots. Shared pointers become shared records.
inline Raw build(const std::vector<Package>& packages, bool data_after_toc = false) {
  Raw r;
  r.data_after_toc = data_after_toc;
  std::map<const Folder*, std::uint32_t> folder_index;
  std::map<const File*, std::uint32_t> file_index;
  std::vector<const Folder*> order;
  std::vector<FolderRef> roots;  // one per package, holding exefs and romfs
  for (const auto& p : packages) {
    auto root = folder("");
    if (p.exefs) root->children.push_back(node(p.exefs));
    if (p.romfs) root->children.push_back(node(p.romfs));
    roots.push_back(root);
  }
  // Folder indexes first (slot values of files depend on the folder count).
  auto visit = [&](auto&& self, const Folder* f) -> void {
    if (folder_index.count(f)) return;
    folder_index[f] = static_cast<std::uint32_t>(order.size());
    order.push_back(f);
    for (const auto& c : f->children)
      if (c.folder) self(self, c.folder.get());
  };
  for (const auto& root : roots) visit(visit, root.get());
  const auto folder_count = static_cast<std::uint32_t>(order.size());
  for (const Folder* f : order) {
    auto [off, len] = r.add_name(f->name);
    auto first = static_cast<std::uint32_t>(r.slots.size());
    for (const auto& c : f->children) {
      if (c.folder) {
        r.slots.push_back(folder_index[c.folder.get()]);
      } else {
        auto it = file_index.find(c.file.get());
        if (it == file_index.end()) {
          auto [foff, flen] = r.add_name(c.file->name);
          RawFile rf;
          rf.name_offset = foff;
          rf.name_length = flen;
          rf.unpacked_size = c.file->blob.content.size();
          rf.compression = c.file->blob.codec == Codec::Zstd ? 1 : 0;
          rf.blob = static_cast<int>(r.blobs.size());
          r.blobs.push_back(c.file->blob);
          r.files.push_back(rf);
          it = file_index.emplace(c.file.get(), static_cast<std::uint32_t>(r.files.size() - 1)).first;
        }
        r.slots.push_back(folder_count + it->second);
      }
    }
    r.folders.push_back({off, len, first, static_cast<std::uint32_t>(f->children.size())});
  }
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const auto& p = packages[i];
    RawPackage rp;
    rp.title_id = p.title_id;
    rp.kind = p.kind;
    rp.version = p.version;
    rp.root = folder_index[roots[i].get()];
    rp.exefs = p.exefs ? folder_index[p.exefs.get()] : NONE;
    rp.romfs = p.romfs ? folder_index[p.romfs.get()] : NONE;
    r.packages.push_back(rp);
  }
  return r;
}

// A base package whose exefs holds `levels` folders, each listing the next
// one twice (through "a" and "b"): 2^levels places for one leaf file.
inline Raw doubling(int levels) {
  auto f = folder("x", {node(file("leaf", "1"))});
  for (int i = 0; i < levels; ++i) {
    auto a = folder("a", {node(f)});
    auto b = folder("b", {node(f)});
    f = folder("n", {node(a), node(b)});
  }
  return build({base(folder("exefs", {node(f)}), nullptr)});
}

}  // namespace nupgen
