// Command bodies of the clean-up panel.

#include <algorithm>
#include <optional>

#include "app/handlers.h"
#include "nup/import.h"
#include "setup/clean.h"

namespace app {

Result<json> handle_clean_scan(App&, const Args&, const Layout& layout) {
  return json(setup::scan_clean_groups(setup::clean_roots(layout), nup::ImportTicket::held()));
}

Result<json> handle_clean_run(App&, const Args& args, const Layout& layout) {
  const auto ids = args.text_list("ids");
  // Removing the unpack folder holds the import ticket, so no import starts
  // in the middle of it; when an import holds it, "nup" is blocked.
  const bool wants_nup = std::ranges::find(ids, "nup") != ids.end();
  const std::optional<nup::ImportTicket> ticket = wants_nup ? nup::ImportTicket::take() : std::nullopt;
  const bool import_running = wants_nup ? !ticket : nup::ImportTicket::held();
  return answer(setup::clean_run(setup::clean_roots(layout), ids, import_running));
}

}  // namespace app
