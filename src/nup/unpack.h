#pragma once
// Unpacking a validated ".nup" package into a dump folder: `base`, one folder
// per update under `updates`, one per content package under `dlc`, each with
// `exefs` and `romfs`. The walk makes folders and files in package order on
// the calling thread; the files' contents (independent frames) are written by
// a small pool of workers, each streaming from a buffered reader of its own
// through a buffered writer, zstd contents decompressed as a stream. The
// `.nup_done` marker, written last, proves a complete unpack.

#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nup/format.h"
#include "platform/file.h"
#include "platform/result.h"

namespace nup {

namespace fs = std::filesystem;

inline constexpr std::size_t READ_BUFFER = 1 << 20;
// Writes of 1 MiB make the kernel's copy into the page cache the bottleneck
// on a busy machine: writing 512 MiB took a median 545 ms in 1 MiB writes,
// 390 ms in 512 KiB, 276 ms in 256 KiB and 295 ms in 128 KiB ones.
inline constexpr std::size_t WRITE_BUFFER = 256 << 10;
// Workers writing file contents at once (the walk writes small files itself,
// with one more set of buffers). Memory stays bounded: each holds a
// read buffer, a write buffer and, for a zstd file, the frame's window (at
// most 128 MiB by the library's default limit; 8 MiB or less for frames made
// at the usual levels), so about (4 + 1) x (1 + 0.25 + 8) MiB for a real package.
// The walk hands over at most two files per worker ahead of them.
inline constexpr unsigned UNPACK_WORKERS = 4;
inline constexpr std::string_view MARKER_NAME = ".nup_done";

// Folders may be shared by several parents, and every place a folder appears
// is unpacked. A crafted package can make that walk exponential or endless,
// so the slot reads of the sizing pass and the entries the unpacking would
// create are counted against this cap, far above any real game.
inline constexpr std::uint64_t WALK_CAP = 16'000'000;

struct NupLimits {
  std::uint64_t walk_cap = WALK_CAP;  // at most 2^25 - 1 counts
  std::size_t read_buffer = READ_BUFFER;
  std::size_t write_buffer = WRITE_BUFFER;
  unsigned workers = UNPACK_WORKERS;  // at most this many, never more than the processors; 1: no threads
};

// (done, total, name of the file about to be written; "" at the end)
using NupProgressFn = std::function<void(std::uint64_t, std::uint64_t, std::string_view)>;

// Where unpacked folders and files go. make_dir's errors are the system's
// text alone; the walk words the sentence around either's reason.
class NupOutput {
 public:
  virtual ~NupOutput() = default;
  virtual Result<void> make_dir(const fs::path& dir) = 0;
  virtual platform::Outcome<platform::File> create_file(const fs::path& path) = 0;
  // Takes back a file or an empty folder made after a failing file, which an
  // unpack one file at a time would not have reached; best effort.
  virtual void discard(const fs::path&) {}
};

// The real file system.
class DiskOutput : public NupOutput {
 public:
  Result<void> make_dir(const fs::path& dir) override;
  platform::Outcome<platform::File> create_file(const fs::path& path) override;
  void discard(const fs::path& path) override;
};

// One package's place in the dump and which of its folders it contributes
// (a base package may give only `exefs` or only `romfs`).
struct NupDestination {
  std::size_t package = 0;  // index into the table's packages
  fs::path dir;
  bool exefs = true;
  bool romfs = true;
};

// The listed packages in package order, kinds other than 0, 1 and 2 left out.
std::vector<NupDestination> nup_destinations(const NupToc& toc, const fs::path& unpack_dir);

// Bytes and entries below one folder.
struct NupTally {
  std::uint64_t bytes = 0;    // saturating
  std::uint64_t entries = 0;  // folders and files an unpack would create
};

// The unpacking context shared by the recursive walk.
class NupWalk {
 public:
  NupWalk(NupArchive& archive, NupOutput& output, NupProgressFn progress, NupLimits limits = {});
  ~NupWalk();
  NupWalk(const NupWalk&) = delete;
  NupWalk& operator=(const NupWalk&) = delete;

  // Sizing pass (memoised per folder and depth); "The .nup package tree is
  // invalid." once the walk exceeds the cap.
  Result<NupTally> tally(std::uint32_t folder, int depth);
  Result<void> extract_folder(std::uint32_t folder, const fs::path& dest, int depth);
  Result<void> extract_file(std::uint64_t file, const fs::path& path, const std::string& name);
  // Waits for the files still being written. The failure that comes first
  // in package order wins, a file's over the walk's (`walked`) since the walk
  // had passed it; what was made after a failing file is taken back, so the
  // folder holds what an unpack one file at a time would have left.
  Result<void> finish(Result<void> walked);

  // The sizing pass counts a folder whose slot range overflows as empty while
  // the extraction still walks it, so the bytes written can pass the total:
  // the progress shown stops at the total instead of passing 100 %.
  // `done` counts the files handed to the workers.
  void report(std::string_view file) {
    if (m_progress) m_progress(std::min(m_done, m_total), m_total, file);
  }
  void set_total(std::uint64_t total) { m_total = total; }
  std::uint64_t done() const { return m_done; }
  std::uint64_t total() const { return m_total; }
  const NupToc& toc() const { return m_archive.toc; }
  std::uint64_t walk_cap() const { return m_limits.walk_cap; }

 private:
  class Memo;
  struct Lane;
  class Pool;
  void made(const fs::path& path);

  NupArchive& m_archive;
  NupOutput& m_output;
  NupProgressFn m_progress;
  NupLimits m_limits;
  std::unique_ptr<Lane> m_lane;  // the walk's own, for small files and when there is no pool
  std::unique_ptr<Pool> m_pool;
  std::unique_ptr<Memo> m_memo;
  // Files handed over so far, and what was made since the earliest file
  // still being written, each with the count of files handed over before it.
  std::uint64_t m_files = 0;
  std::deque<std::pair<std::uint64_t, fs::path>> m_made;
  std::uint64_t m_work = 0;     // sizing pass: folders sized plus slots read
  std::uint64_t m_entries = 0;  // unpacking: entries created
  std::uint64_t m_done = 0;
  std::uint64_t m_total = 0;
};

// Unpacks every listed package of an opened archive under `unpack_dir`
// (unpacking steps 4 to 9): no marker, no clearing.
Result<void> extract_nup(NupArchive& archive, const fs::path& unpack_dir, NupOutput& output, NupProgressFn progress,
                         NupLimits limits = {});

// Opens and validates the package, returns at once when the marker names
// it, else clears the unpack folder, unpacks and writes the marker last.
// Before clearing, the folder is resolved to its canonical path (links in the
// folders above it followed, a link in its own place removed, not followed),
// and clearing is refused when that path holds the package, is one of `keep`
// (the game folder, the launcher's, the repository) or holds one of them.
// Clearing never crosses a link or a mount point inside the folder: such an
// entry (a mount point answers busy) keeps what it leads to, and the import
// fails with "cannot clear {}: {}".
Result<fs::path> unpack_nup(const fs::path& package, const fs::path& unpack_dir, NupProgressFn progress,
                            const std::vector<fs::path>& keep = {});

}  // namespace nup
