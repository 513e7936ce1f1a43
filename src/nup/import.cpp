#include "nup/import.h"

#include <system_error>

namespace nup {

namespace {
std::atomic<bool> g_import_running{false};
}  // namespace

std::uint64_t space_need_for_size(std::optional<std::uint64_t> package_size) {
  if (!package_size) return UNKNOWN_SIZE_NEED;
  std::uint64_t hundredths = *package_size / 100;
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
  if (total != 0 && done != total && done - m_last < total / 100) return false;
  m_last = done;
  return true;
}

void emit_nup_progress(shell::Host& host, NupProgressThrottle& throttle, std::uint64_t done, std::uint64_t total,
                       std::string_view file) {
  if (!throttle.due(done, total)) return;
  host.emit(PROGRESS_EVENT, NupProgress{done, total, std::string(file)});
}

std::optional<ImportTicket> ImportTicket::take() {
  if (g_import_running.exchange(true)) return std::nullopt;
  return ImportTicket();
}

bool ImportTicket::held() { return g_import_running.load(); }

ImportTicket::~ImportTicket() {
  if (m_held) g_import_running.store(false);
}

}  // namespace nup
