/*
 * Runs one package import from the refusals to the unpacked folder. import_nup takes the ticket,
 * resolves the folders, tests the free space and calls unpack_nup, whose progress callback goes
 * through a throttle made for that run. The state shared between imports is one atomic flag, which
 * ImportTicket sets and clears.
 */
#include "nup/import.h"

#include <system_error>
#include <vector>

#include "core/disk_space.h"
#include "nup/unpack.h"
#include "platform/fail.h"
#include "platform/path.h"
#include "platform/text.h"

namespace nup {

namespace {
std::atomic<bool> g_import_running{false};
}  // namespace

std::uint64_t space_need_for_size(std::optional<std::uint64_t> package_size) {
  if (!package_size) return UNKNOWN_SIZE_NEED;
  std::uint64_t hundredths = *package_size / 100;
  // Saturates where the product would wrap. A package of 10,000,000,050 bytes has 100,000,000
  // hundredths and needs 11,500,000,000 bytes.
  std::uint64_t need = hundredths > ~std::uint64_t{0} / 115 ? ~std::uint64_t{0} : hundredths * 115;
  return need < GIB ? GIB : need;
}

std::uint64_t nup_space_need(const std::filesystem::path& package) {
  std::error_code ec;
  auto size = std::filesystem::file_size(package, ec);
  return space_need_for_size(ec ? std::nullopt : std::optional<std::uint64_t>(size));
}

void to_json(nlohmann::ordered_json& j, const NupProgress& p) {
  j = nlohmann::ordered_json{{"done", p.done}, {"total", p.total}, {"file", p.file}};
}

bool NupProgressThrottle::due(std::uint64_t done, std::uint64_t total) {
  // With a total of 1000 the step is 10: after an event at 500, 509 is held back and 510 passes.
  // `done` must not fall between calls, as the unsigned difference would wrap.
  if (total != 0 && done != total && done - m_last < total / 100) return false;
  m_last = done;
  return true;
}

void emit_nup_progress(const core::EventSink& events, NupProgressThrottle& throttle, std::uint64_t done,
                       std::uint64_t total, std::string_view file) {
  if (!throttle.due(done, total)) return;
  events(PROGRESS_EVENT, NupProgress{done, total, std::string(file)});
}

std::optional<ImportTicket> ImportTicket::take() {
  // Sets the flag and reads its old value in one step, so two simultaneous calls cannot both get a
  // ticket.
  if (g_import_running.exchange(true)) return std::nullopt;
  return ImportTicket();
}

bool ImportTicket::held() { return g_import_running.load(); }

ImportTicket::~ImportTicket() {
  // A moved-from ticket no longer holds, so moving it into the optional does not clear the flag
  // early.
  if (m_held) g_import_running.store(false);
}

Result<std::filesystem::path> import_nup(const core::EventSink& events, bool setup_running,
                                         const Result<core::Layout>& layout, const std::filesystem::path& package,
                                         const platform::FreeSpaceProbe& free_space) {
  namespace fs = std::filesystem;
  if (setup_running) return fail_text(std::string(TEXT_SETUP_RUNNING));
  // Held until this returns, however it ends.
  auto ticket = ImportTicket::take();
  if (!ticket) return fail_text(std::string(TEXT_IMPORT_RUNNING));
  if (!layout) return std::unexpected(layout.error());

  const fs::path unpack_dir = core::nup_unpack_dir(*layout);
  const std::vector<fs::path> keep = core::folders_never_cleared(*layout);
  const fs::path trimmed{std::string(platform::trim_white_space(platform::to_utf8(package)))};
  // A filled folder needs no room (even when it holds another package).
  if (!core::is_file(unpack_dir / MARKER_NAME)) {
    if (auto refusal = core::check_disk_space(unpack_dir, nup_space_need(trimmed), "unpacking the .nup", free_space))
      return fail_text(*refusal);
  }

  // New for each import, because its last reported count has to start at zero.
  NupProgressThrottle throttle;
  return unpack_nup(
      trimmed, unpack_dir,
      [&](std::uint64_t done, std::uint64_t total, std::string_view file) {
        emit_nup_progress(events, throttle, done, total, file);
      },
      keep);
}

}  // namespace nup
