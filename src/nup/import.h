#pragma once
// The `import_nup` command around the unpacking: its refusals, the free-space
// need of a package, the throttled "nup-progress" events and the guard that
// keeps a second import out while one runs.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.h"
#include "core/layout.h"
#include "platform/fs.h"
#include "platform/result.h"

namespace nup {

inline constexpr std::uint64_t GIB = 1073741824;
inline constexpr std::uint64_t UNKNOWN_SIZE_NEED = 35 * GIB;
inline constexpr std::string_view PROGRESS_EVENT = "nup-progress";

// 115 % of the package's size in whole bytes ((size / 100) x 115), at least
// 1 GiB; 35 GiB when the size cannot be read.
std::uint64_t space_need_for_size(std::optional<std::uint64_t> package_size);
std::uint64_t nup_space_need(const std::filesystem::path& package);

// The payload of "nup-progress".
struct NupProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string file;  // the file about to be written; "" in the last event
};
void to_json(nlohmann::ordered_json& j, const NupProgress& p);

// One event per 1 % of the bytes at file boundaries, plus the last one.
class NupProgressThrottle {
 public:
  bool due(std::uint64_t done, std::uint64_t total);

 private:
  std::uint64_t m_last = 0;
};

// The progress callback of an import: sends "nup-progress" when due.
void emit_nup_progress(const core::EventSink& events, NupProgressThrottle& throttle, std::uint64_t done,
                       std::uint64_t total, std::string_view file);

// Held while an import runs; a second import is refused instead of clearing
// the folder the first one writes into. Released when destroyed, however
// the import ends.
class ImportTicket {
 public:
  static std::optional<ImportTicket> take();
  // Whether an import holds the ticket now.
  static bool held();
  ImportTicket(ImportTicket&& other) noexcept : m_held(other.m_held) { other.m_held = false; }
  ImportTicket& operator=(ImportTicket&&) = delete;
  ImportTicket(const ImportTicket&) = delete;
  ImportTicket& operator=(const ImportTicket&) = delete;
  ~ImportTicket();

 private:
  ImportTicket() = default;
  bool m_held = true;
};

inline constexpr std::string_view TEXT_IMPORT_RUNNING = "A .nup import is already running. Wait for it to finish.";
inline constexpr std::string_view TEXT_SETUP_RUNNING = "Setup is running. Pause it first.";

// The whole import. Refuses, in order: a running build (`setup_running`),
// another import, the layout's own failure, too little room in the layout's
// unpack folder (unless it already holds a package); then unpacks `package`
// (trimmed) there while holding the ticket, sending "nup-progress" to `events`.
// The game, launcher and repository folders are never cleared, whatever the
// unpack folder setting says. Answers the folder the game files are in.
// The room is read through `free_space`.
Result<std::filesystem::path> import_nup(const core::EventSink& events, bool setup_running,
                                         const Result<core::Layout>& layout, const std::filesystem::path& package,
                                         const platform::FreeSpaceProbe& free_space = platform::free_space);

}  // namespace nup
