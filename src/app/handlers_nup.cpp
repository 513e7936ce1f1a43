// import_nup: unpacks a ".nup" package into the unpack folder on this task's
// thread, sending "nup-progress" as it goes.

#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "nup/import.h"
#include "nup/unpack.h"
#include "platform/fail.h"
#include "platform/text.h"
#include "setup/disk_space.h"

namespace app {

using namespace core;
namespace fs = std::filesystem;

Result<json> handle_import_nup(App& app, const Args& args) {
  if (app.setup->running()) return fail("Setup is running. Pause it first.");
  // Held until this body returns, however it ends.
  auto ticket = nup::ImportTicket::take();
  if (!ticket) return fail_text(std::string(nup::TEXT_IMPORT_RUNNING));

  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  const fs::path unpack_dir = nup_unpack_dir(*layout);
  // Folders an import never clears, whatever the unpack folder setting says.
  const std::vector<fs::path> keep = {layout->game, layout->launcher, layout->repo};
  const fs::path package{std::string(platform::trim_white_space(args.path("path").native()))};

  // A filled folder needs no room (even when it holds another package).
  if (!is_file(unpack_dir / nup::MARKER_NAME)) {
    if (auto refusal = setup::check_disk_space(unpack_dir, nup::nup_space_need(package), "unpacking the .nup"))
      return fail_text(*refusal);
  }

  nup::NupProgressThrottle throttle;
  auto unpacked = nup::unpack_nup(
      package, unpack_dir,
      [&](std::uint64_t done, std::uint64_t total, std::string_view file) {
        nup::emit_nup_progress(app.host, throttle, done, total, file);
      },
      keep);
  if (!unpacked) return std::unexpected(unpacked.error());
  return json(display_path(*unpacked));
}

}  // namespace app
