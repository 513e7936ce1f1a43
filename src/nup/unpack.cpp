#include "nup/unpack.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/layout.h"
#include "platform/fail.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/tree.h"

namespace nup {

namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
}

constexpr std::uint64_t U32_MAX = 0xFFFFFFFF;
constexpr std::uint64_t DIRECT_COPY_MIN = 128 * 1024;
// A smaller file costs more to hand to a worker (two wake-ups) than to write:
// the walk writes it itself.
constexpr std::uint64_t POOL_MIN = 64 * 1024;
// The memo keeps entry counts in 25 bits.
constexpr std::uint64_t MAX_WALK_CAP = (1u << 25) - 1;

// The slots a folder's children occupy during an unpack: the end saturates
// at the largest 32-bit value.
std::uint64_t listing_end(const NupFolder& f) { return std::min(std::uint64_t{f.first_slot} + f.child_count, U32_MAX); }

// The slots that count towards its size: a range whose end overflows 32 bits is empty.
std::uint64_t sizing_end(const NupFolder& f) {
  std::uint64_t end = std::uint64_t{f.first_slot} + f.child_count;
  return end > U32_MAX ? f.first_slot : end;
}

}  // namespace

// Tallies per (folder, depth), in an open-addressing table of 16-byte
// entries: a hostile package can fill it up to the walk cap, so it is kept small.
class NupWalk::Memo {
 public:
  std::optional<NupTally> find(std::uint32_t folder, int depth) const {
    if (m_slots.empty()) return std::nullopt;
    for (std::size_t i = start(folder, depth);; i = (i + 1) & (m_slots.size() - 1)) {
      const Slot& s = m_slots[i];
      if (s.depth_entries >> 25 == EMPTY) return std::nullopt;
      if (s.folder == folder && static_cast<int>(s.depth_entries >> 25) == depth)
        return NupTally{s.bytes, s.depth_entries & ENTRIES_MASK};
    }
  }
  void insert(std::uint32_t folder, int depth, const NupTally& t) {
    if ((m_used + 1) * 2 > m_slots.size()) grow();
    place({t.bytes, folder, static_cast<std::uint32_t>(depth) << 25 | static_cast<std::uint32_t>(t.entries)});
    ++m_used;
  }

 private:
  static constexpr std::uint32_t EMPTY = 127;
  static constexpr std::uint32_t ENTRIES_MASK = (1u << 25) - 1;
  struct Slot {
    std::uint64_t bytes;
    std::uint32_t folder;
    std::uint32_t depth_entries;  // depth in the top 7 bits, EMPTY when unused
  };
  std::vector<Slot> m_slots;
  std::size_t m_used = 0;

  std::size_t start(std::uint32_t folder, int depth) const {
    std::uint64_t h = (std::uint64_t{folder} << 7 | static_cast<std::uint64_t>(depth)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 17) & (m_slots.size() - 1);
  }
  void place(const Slot& slot) {
    std::size_t i = start(slot.folder, static_cast<int>(slot.depth_entries >> 25));
    while (m_slots[i].depth_entries >> 25 != EMPTY) i = (i + 1) & (m_slots.size() - 1);
    m_slots[i] = slot;
  }
  void grow() {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot{0, 0, EMPTY << 25});
    for (const Slot& s : old)
      if (s.depth_entries >> 25 != EMPTY) place(s);
  }
};

Result<void> DiskOutput::make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(platform::error_text(ec));
  return {};
}

platform::Outcome<platform::File> DiskOutput::create_file(const fs::path& path) { return platform::File::create(path); }

void DiskOutput::discard(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);  // a folder only when empty
}

// What writing one file's contents needs: a reader of its own over the
// package, a write buffer and a decoder, all reused from file to file.
struct NupWalk::Lane {
  platform::BufferedReader reader;
  std::vector<char> write_buffer;
  ZSTD_DCtx* zstd = nullptr;

  Lane(platform::File package, const NupLimits& limits)
      : reader(std::move(package), limits.read_buffer), write_buffer(limits.write_buffer) {}
  ~Lane() { ZSTD_freeDCtx(zstd); }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  Result<void> write(platform::File& out_file, const NupFile& file, std::uint64_t archive_size, const fs::path& path,
                     const std::string& name);

 private:
  Result<void> copy_stored(platform::BufferedWriter& out, const NupFile& file, const std::string& name);
  Result<void> decompress(platform::BufferedWriter& out, const NupFile& file, const std::string& name);
};

// Workers that write handed-over files. The walk waits while twice as many
// files as there are workers wait for one; after a failure the files handed
// over later are skipped.
class NupWalk::Pool {
 public:
  struct Job {
    std::uint64_t order = 0;  // the file's place in package order
    NupFile file;
    fs::path path;
    std::string name;
    platform::File out;
  };

  // Nothing when the package cannot be opened once more per worker: the walk
  // then writes the files itself.
  static std::unique_ptr<Pool> start(const platform::File& package, std::uint64_t archive_size, unsigned workers,
                                     const NupLimits& limits) {
    auto pool = std::unique_ptr<Pool>(new Pool(archive_size, workers * 2));
    for (unsigned i = 0; i < workers; ++i) {
      auto again = platform::File::open_read(package.path());
      if (!again) return nullptr;
      pool->m_lanes.push_back(std::make_unique<Lane>(std::move(*again), limits));
    }
    for (auto& lane : pool->m_lanes) pool->m_threads.emplace_back([p = pool.get(), l = lane.get()] { p->work(*l); });
    return pool;
  }

  ~Pool() {
    {
      std::lock_guard lock(m_mutex);
      m_closing = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
  }

  // Hands a file over; false once a file has failed (the walk then stops).
  bool submit(Job job) {
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [&] { return m_queue.size() < m_capacity || m_failed; });
    if (m_failed) return false;
    m_pending.push_back(job.order);
    m_queue.push_back(std::move(job));
    m_wake.notify_one();
    return true;
  }

  // The earliest file, in package order, that still may fail or has failed:
  // what was made after it may yet be taken back.
  std::uint64_t earliest_open() {
    std::lock_guard lock(m_mutex);
    std::uint64_t earliest = m_pending.empty() ? std::numeric_limits<std::uint64_t>::max() : m_pending.front();
    return m_failed ? std::min(earliest, m_failed_order) : earliest;
  }

  // Waits for every file handed over; the earliest failure, with its file's place.
  std::optional<std::pair<std::uint64_t, std::string>> finish() {
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [&] { return m_pending.empty(); });
    if (!m_failed) return std::nullopt;
    return std::pair{m_failed_order, m_failure};
  }

 private:
  Pool(std::uint64_t archive_size, std::size_t capacity) : m_archive_size(archive_size), m_capacity(capacity) {}

  void work(Lane& lane) {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [&] { return !m_queue.empty() || m_closing; });
      if (m_queue.empty()) return;
      Job job = std::move(m_queue.front());
      m_queue.pop_front();
      m_room.notify_all();
      const bool skip = m_failed && job.order > m_failed_order;
      lock.unlock();
      Result<void> r;
      if (!skip) r = lane.write(job.out, job.file, m_archive_size, job.path, job.name);
      job.out = {};  // closed here, not under the lock
      lock.lock();
      if (!r && (!m_failed || job.order < m_failed_order)) {
        m_failed = true;
        m_failed_order = job.order;
        m_failure = r.error();
      }
      m_pending.erase(std::find(m_pending.begin(), m_pending.end(), job.order));
      m_room.notify_all();
    }
  }

  const std::uint64_t m_archive_size;
  const std::size_t m_capacity;
  std::vector<std::unique_ptr<Lane>> m_lanes;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_wake, m_room;
  std::deque<Job> m_queue;
  std::deque<std::uint64_t> m_pending;  // in package order
  bool m_closing = false;
  bool m_failed = false;
  std::uint64_t m_failed_order = 0;
  std::string m_failure;
};

std::vector<NupDestination> nup_destinations(const NupToc& toc, const fs::path& unpack_dir) {
  const auto& packages = toc.packages();
  // With several base packages, `exefs` comes from the one whose title id
  // ends in the highest hex digit (the last of equals), `romfs` from the
  // lowest (the first of equals); bases sharing that title id join in.
  std::optional<std::size_t> exefs_source, romfs_source;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (packages[i].kind != KIND_BASE) continue;
    auto digit = packages[i].title_id & 0xF;
    if (!exefs_source || digit >= (packages[*exefs_source].title_id & 0xF)) exefs_source = i;
    if (!romfs_source || digit < (packages[*romfs_source].title_id & 0xF)) romfs_source = i;
  }

  std::vector<NupDestination> out;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const NupPackage& p = packages[i];
    switch (p.kind) {
      case KIND_BASE:
        out.push_back({i, unpack_dir / "base", p.title_id == packages[*exefs_source].title_id,
                       p.title_id == packages[*romfs_source].title_id});
        break;
      case KIND_UPDATE:
        out.push_back({i, unpack_dir / "updates" / fmt::format("{}", p.version)});
        break;
      case KIND_DLC:
        out.push_back({i, unpack_dir / "dlc" / fmt::format("{:016X}", p.title_id)});
        break;
      default:
        break;
    }
  }
  return out;
}

NupWalk::NupWalk(NupArchive& archive, NupOutput& output, NupProgressFn progress, NupLimits limits)
    : m_archive(archive),
      m_output(output),
      m_progress(std::move(progress)),
      m_limits{std::min<std::uint64_t>(limits.walk_cap, MAX_WALK_CAP), limits.read_buffer, limits.write_buffer,
               std::clamp(limits.workers, 1u, std::max(1u, std::thread::hardware_concurrency()))},
      m_memo(std::make_unique<Memo>()) {
  if (m_limits.workers > 1) m_pool = Pool::start(archive.file, archive.size, m_limits.workers, m_limits);
  m_lane = std::make_unique<Lane>(std::move(archive.file), m_limits);
}

NupWalk::~NupWalk() = default;

void NupWalk::made(const fs::path& path) {
  if (!m_pool) return;
  // What was made up to the earliest file that may fail stays whatever happens.
  const std::uint64_t earliest = m_pool->earliest_open();
  while (!m_made.empty() && m_made.front().first <= earliest) m_made.pop_front();
  // With no file open, every later failure comes after this entry.
  if (earliest == std::numeric_limits<std::uint64_t>::max()) return;
  m_made.emplace_back(m_files, path);
}

Result<void> NupWalk::finish(Result<void> walked) {
  if (!m_pool) return walked;
  auto failed = m_pool->finish();
  if (!failed) return walked;
  for (auto it = m_made.rbegin(); it != m_made.rend() && it->first > failed->first; ++it) m_output.discard(it->second);
  m_made.clear();
  return std::unexpected(failed->second);
}

Result<NupTally> NupWalk::tally(std::uint32_t folder, int depth) {
  if (depth > MAX_DEPTH) return NupTally{};
  if (auto known = m_memo->find(folder, depth)) return *known;
  const NupToc& toc = m_archive.toc;
  const std::uint64_t cap = m_limits.walk_cap;
  if (++m_work > cap) return failure(TEXT_TREE_INVALID);

  NupFolder f = toc.folder(folder);
  // Slots past the list count nothing, so the range is clamped to it; the
  // unpacking stops at the first of them with its own text.
  std::uint64_t end = std::min(listing_end(f), toc.slot_count());
  std::uint64_t sized = sizing_end(f);
  NupTally t;
  for (std::uint64_t i = f.first_slot; i < end; ++i) {
    if (++m_work > cap) return failure(TEXT_TREE_INVALID);
    std::uint32_t v = toc.slot(i);
    if (v < toc.folder_count()) {
      auto child = tally(v, depth + 1);
      if (!child) return child;
      t.entries += 1 + child->entries;
      if (i < sized) t.bytes = add_saturating(t.bytes, child->bytes);
    } else if (v - toc.folder_count() < toc.file_count()) {
      t.entries += 1;
      if (i < sized) t.bytes = add_saturating(t.bytes, toc.file(v - toc.folder_count()).unpacked_size);
    }
    if (t.entries > cap) return failure(TEXT_TREE_INVALID);
  }
  m_memo->insert(folder, depth, t);
  return t;
}

Result<void> NupWalk::extract_folder(std::uint32_t folder, const fs::path& dest, int depth) {
  if (depth > MAX_DEPTH) return failure(TEXT_TOO_DEEP);
  if (auto r = m_output.make_dir(dest); !r) return platform::fs_error("create", dest, r.error());
  made(dest);
  const NupToc& toc = m_archive.toc;
  NupFolder f = toc.folder(folder);
  std::uint64_t end = listing_end(f);
  for (std::uint64_t i = f.first_slot; i < end; ++i) {
    if (i >= toc.slot_count()) return failure(TEXT_LISTING_OUT_OF_BOUNDS);
    // The sizing pass has counted these already; this keeps the walk bounded on its own.
    if (++m_entries > m_limits.walk_cap) return failure(TEXT_TREE_INVALID);
    std::uint32_t v = toc.slot(i);
    if (v < toc.folder_count()) {
      auto name = check_nup_file_name(toc.folder_name(v));
      if (!name) return std::unexpected(name.error());
      if (auto r = extract_folder(v, dest / *name, depth + 1); !r) return r;
      continue;
    }
    std::uint64_t file = v - toc.folder_count();
    if (file >= toc.file_count()) return failure(TEXT_NO_SUCH_FILE);
    auto name = check_nup_file_name(toc.file_name(file));
    if (!name) return std::unexpected(name.error());
    if (auto r = extract_file(file, dest / *name, *name); !r) return r;
  }
  return {};
}

Result<void> NupWalk::extract_file(std::uint64_t index, const fs::path& path, const std::string& name) {
  report(name);
  auto out_file = m_output.create_file(path);
  if (!out_file) return platform::fs_error("write", path, out_file.error().reason());
  NupFile file = m_archive.toc.file(index);
  if (m_pool) made(path);
  if (m_pool && file.unpacked_size >= POOL_MIN) {
    // A failed file's own text comes from finish().
    if (!m_pool->submit({m_files++, file, path, name, std::move(*out_file)})) return failure("");
  } else if (auto r = m_lane->write(*out_file, file, m_archive.size, path, name); !r) {
    return r;
  }
  m_done = add_saturating(m_done, file.unpacked_size);
  return {};
}

Result<void> NupWalk::Lane::write(platform::File& out_file, const NupFile& file, std::uint64_t archive_size,
                                  const fs::path& path, const std::string& name) {
  platform::BufferedWriter out(out_file, write_buffer);
  if (file.unpacked_size != 0) {
    if (file.data_offset > archive_size || file.stored_length > archive_size - file.data_offset)
      return fail("{} points outside the .nup file.", name);
    reader.seek(file.data_offset);
    Result<void> r;
    if (file.compression == COMPRESSION_STORED) {
      r = copy_stored(out, file, name);
    } else if (file.compression == COMPRESSION_ZSTD) {
      r = decompress(out, file, name);
    } else {
      return fail("{} uses an unknown compression ({}).", name, file.compression);
    }
    if (!r) return r;
    if (out.written() != file.unpacked_size) return fail("{} has the wrong size after unpacking.", name);
  }
  if (auto r = out.flush(); !r) return platform::fs_error("write", path, r.error().reason());
  if (auto r = out_file.close(); !r) return platform::fs_error("write", path, r.error().reason());
  return {};
}

Result<void> NupWalk::Lane::copy_stored(platform::BufferedWriter& out, const NupFile& file, const std::string& name) {
  // More stored bytes than the file may hold: refused before any is written.
  if (file.stored_length > file.unpacked_size) return fail("{} has the wrong size after unpacking.", name);
  std::uint64_t left = file.stored_length;
  // Large contents go file to file inside the kernel where it can.
  if (left >= DIRECT_COPY_MIN) {
    auto copied = out.copy_from(reader.file(), file.data_offset, left);
    if (!copied) return std::unexpected(copied.error().reason());
    left -= *copied;
    reader.seek(file.data_offset + *copied);
  }
  while (left > 0) {
    auto room = out.space();
    if (!room) return std::unexpected(room.error().reason());
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, room->size()));
    auto got = reader.read(room->data(), want);
    if (!got) return std::unexpected(got.error().reason());
    out.commit(*got);
    if (*got < want) return failure("unexpected end of file");
    left -= *got;
  }
  return {};
}

Result<void> NupWalk::Lane::decompress(platform::BufferedWriter& out, const NupFile& file, const std::string& name) {
  if (!zstd) {
    zstd = ZSTD_createDCtx();
    if (!zstd) return fail("{} could not be decompressed: {}", name, "out of memory");
  }
  // The library's default window limit stays: a frame that needs a larger
  // window is refused with the library's own error name.
  ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only);
  // Every failure while decompressing, a read or write one too, names the file.
  auto failed = [&](std::string_view why) { return fail("{} could not be decompressed: {}", name, why); };
  auto zstd_failure = [&](std::size_t code) { return failed(ZSTD_getErrorName(code)); };
  const std::size_t in_size = ZSTD_DStreamInSize();
  std::uint64_t left = file.stored_length;
  std::size_t hint = 0;  // non-zero while a frame is unfinished
  bool output_full = false;

  // One step of the decoder into the writer's buffer. Output never runs more
  // than one byte past the declared size, and that byte is never written.
  auto step = [&](ZSTD_inBuffer& in) -> Result<void> {
    auto room = out.space();
    if (!room) return failed(room.error().reason());
    std::uint64_t missing = file.unpacked_size - out.written();
    std::size_t size = missing < room->size() ? static_cast<std::size_t>(missing) + 1 : room->size();
    ZSTD_outBuffer o{room->data(), size, 0};
    hint = ZSTD_decompressStream(zstd, &o, &in);
    if (ZSTD_isError(hint)) return zstd_failure(hint);
    if (out.written() + o.pos > file.unpacked_size) return fail("{} has the wrong size after unpacking.", name);
    out.commit(o.pos);
    output_full = o.pos == o.size;
    return {};
  };

  while (left > 0) {
    auto chunk = reader.fill(static_cast<std::size_t>(std::min<std::uint64_t>(left, in_size)));
    if (!chunk) return failed(chunk.error().reason());
    if (chunk->empty()) return failed("unexpected end of file");
    ZSTD_inBuffer in{chunk->data(), chunk->size(), 0};
    while (in.pos < in.size) {
      if (auto r = step(in); !r) return r;
    }
    reader.consume(chunk->size());
    left -= chunk->size();
  }
  // The decoder may still hold output when the last step filled the buffer.
  while (hint != 0 && output_full) {
    ZSTD_inBuffer none{nullptr, 0, 0};
    if (auto r = step(none); !r) return r;
  }
  // A stream that ends inside a frame is not an error to the library: it
  // only asks for more input.
  if (hint != 0) return failed("incomplete frame");
  return {};
}

namespace {
Result<void> extract_nup_folder(NupWalk& walk, std::uint32_t folder, const fs::path& dest, int depth) {
  return walk.extract_folder(folder, dest, depth);
}
}  // namespace

Result<void> extract_nup(NupArchive& archive, const fs::path& unpack_dir, NupOutput& output, NupProgressFn progress,
                         NupLimits limits) {
  const NupToc& toc = archive.toc;
  std::vector<NupDestination> targets = nup_destinations(toc, unpack_dir);
  bool game = std::any_of(targets.begin(), targets.end(), [&](const NupDestination& d) {
    return toc.packages()[d.package].kind == KIND_BASE || toc.packages()[d.package].kind == KIND_UPDATE;
  });
  if (!game) return failure("This .nup has no base game or update in it.");

  NupWalk walk(archive, output, std::move(progress), limits);
  struct Part {
    std::uint32_t folder;
    bool wanted;
    const char* name;
  };
  auto parts = [&](const NupDestination& d) {
    const NupPackage& p = toc.packages()[d.package];
    return std::array<Part, 2>{Part{p.exefs, d.exefs, "exefs"}, Part{p.romfs, d.romfs, "romfs"}};
  };

  // The total, and the cap on the whole walk, before anything is unpacked.
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  for (const auto& d : targets) {
    for (const Part& part : parts(d)) {
      if (part.folder == NO_FOLDER || part.folder >= toc.folder_count() || !part.wanted) continue;
      auto t = walk.tally(part.folder, 0);
      if (!t) return std::unexpected(t.error());
      total = add_saturating(total, t->bytes);
      entries += t->entries;
      if (entries > walk.walk_cap()) return failure(TEXT_TREE_INVALID);
    }
  }
  walk.set_total(total);

  auto unpack = [&]() -> Result<void> {
    for (const auto& d : targets) {
      if (toc.packages()[d.package].root >= toc.folder_count()) return failure(TEXT_TREE_INVALID);
      for (const Part& part : parts(d)) {
        if (part.folder == NO_FOLDER || !part.wanted) continue;
        if (part.folder >= toc.folder_count()) return failure(TEXT_TREE_INVALID);
        if (auto r = extract_nup_folder(walk, part.folder, d.dir / part.name, 0); !r) return r;
      }
    }
    return {};
  };
  if (auto r = walk.finish(unpack()); !r) return r;
  walk.report("");
  return {};
}

namespace {

// The folder a clearing removes: its parent resolved through links, joined
// with its own name. Error: a refusal for a path that names no folder of its
// own ("/", "..").
Result<fs::path> folder_to_clear(const fs::path& dir) {
  fs::path normal = dir.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();  // "dir/"
  const fs::path name = normal.filename();
  if (name.empty() || name == "." || name == "..")
    return fail("The unpack folder {} cannot be cleared. Choose another folder.", platform::to_utf8(dir));
  std::error_code ec;
  fs::path parent = fs::weakly_canonical(fs::absolute(normal, ec).parent_path(), ec);
  if (ec) return platform::fs_error("resolve", dir, ec);
  return parent / name;
}

}  // namespace

Result<fs::path> unpack_nup(const fs::path& package, const fs::path& unpack_dir, NupProgressFn progress,
                            const std::vector<fs::path>& keep) {
  // A NUL would make every system call below act on a shorter path.
  for (const fs::path* path : {&package, &unpack_dir})
    if (auto checked = platform::path_from_text(platform::to_utf8(*path)); !checked)
      return std::unexpected(checked.error());
  auto archive = open_nup(package);
  if (!archive) return std::unexpected(archive.error());
  std::string identity = nup_identity_text(archive->header, archive->toc);

  const fs::path marker = unpack_dir / MARKER_NAME;
  if (auto held = platform::read_file(marker); held && platform::trim_white_space(*held) == identity) return unpack_dir;

  std::error_code ec;
  if (fs::symlink_status(unpack_dir, ec).type() != fs::file_type::not_found) {
    // Only the folder resolved here is removed, whatever text named it.
    auto target = folder_to_clear(unpack_dir);
    if (!target) return std::unexpected(target.error());
    // Clearing would delete the package being read.
    if (core::lies_within(package, *target))
      return fail("The .nup package lies inside the unpack folder {}. Move it elsewhere or choose another folder.",
                  platform::to_utf8(unpack_dir));
    if (auto kept = core::kept_folder_within(*target, keep))
      return fail("Clearing the unpack folder {} would delete {}. Choose another folder.",
                  platform::to_utf8(unpack_dir), platform::to_utf8(*kept));
    // Bounded: a link or a mount point inside stays with what it leads to,
    // and the import then refuses with the clearing's failure.
    if (auto removed = platform::remove_tree(*target); !removed)
      return platform::fs_error("clear", unpack_dir, removed.error().reason());
  }
  fs::create_directories(unpack_dir, ec);
  if (ec) return platform::fs_error("create", unpack_dir, ec);

  DiskOutput disk;
  if (auto r = extract_nup(*archive, unpack_dir, disk, std::move(progress)); !r) return std::unexpected(r.error());

  // Last, and without a line break: the marker is the only proof of a complete unpack.
  auto out = platform::File::create(marker);
  if (!out) return std::unexpected(out.error().reason());
  if (auto r = out->write_all(identity); !r) return std::unexpected(r.error().reason());
  if (auto r = out->close(); !r) return std::unexpected(r.error().reason());
  return unpack_dir;
}

}  // namespace nup
