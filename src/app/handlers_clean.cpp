// Command bodies of the clean-up panel.

#include <algorithm>
#include <optional>

#include "app/busy.h"
#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "nup/import.h"
#include "setup/clean.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

Result<json> handle_clean_scan(App& app, const Args&) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return json(setup::scan_clean_groups(setup::clean_roots(*layout), nup::ImportTicket::held()));
}

Result<json> handle_clean_run(App& app, const Args& args) {
  if (auto busy = busy_reason(app)) return std::unexpected(*busy);
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  const setup::CleanRoots roots = setup::clean_roots(*layout);
  const auto ids = args.text_list("ids");
  // Removing the unpack folder holds the import ticket, so no import starts
  // in the middle of it; when an import holds it, "nup" is blocked.
  const bool wants_nup = std::ranges::find(ids, "nup") != ids.end();
  const std::optional<nup::ImportTicket> ticket = wants_nup ? nup::ImportTicket::take() : std::nullopt;
  const bool import_running = wants_nup ? !ticket : nup::ImportTicket::held();
  auto freed = setup::clean_run(roots, ids, import_running);
  if (!freed) return std::unexpected(freed.error());
  return json(*freed);
}

}  // namespace app
