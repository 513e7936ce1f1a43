/*
 * Reads the settings under the layout's game folder and writes a list of edits back to the same
 * folder.
 */
#include "app/handlers.h"
#include "core/text.h"
#include "ini/settings.h"

namespace app {

Result<json> handle_read_settings(App&, const Args&, const Layout& layout) {
  return json(ini::read_settings(layout.game, core::display_path(layout.game)));
}

Result<json> handle_write_settings(App&, const Args& args, const Layout& layout) {
  return answer(ini::write_settings(layout.game, args.record<std::vector<ini::Edit>>("edits")));
}

}  // namespace app
