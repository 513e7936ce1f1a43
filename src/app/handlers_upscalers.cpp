#include "app/handlers.h"
#include "core/config.h"
#include "core/layout.h"
#include "fsr/download.h"
#include "streamline/download.h"

namespace app {

namespace {

Result<json> answer(const Result<void>& done) {
  if (!done) return std::unexpected(done.error());
  return json(nullptr);
}

Result<std::filesystem::path> install_base(const App& app) {
  auto layout = app.layout();
  if (!layout) return std::unexpected(layout.error());
  return streamline::game_exe_dir(*layout);
}

}  // namespace

Result<json> handle_upscaler_download_manifest(App& app, const Args& args) {
  auto manifest = fsr::upscaler_download_manifest(args.text("kind"), install_base(app));
  if (!manifest) return std::unexpected(manifest.error());
  return json(*manifest);
}

Result<json> handle_start_dlss_download(App& app, const Args& args) {
  return answer(streamline::start_dlss_download(app.streamline, args.boolean("confirmed"), app.busy().game_running,
                                                install_base(app)));
}

Result<json> handle_start_fsr_download(App& app, const Args& args) {
  return answer(
      fsr::start_fsr_download(app.fsr, args.boolean("confirmed"), app.busy().game_running, install_base(app)));
}

Result<json> handle_dlss_download_status(App& app, const Args&) {
  return json(streamline::download_status(*app.streamline));
}

Result<json> handle_fsr_download_status(App& app, const Args&) { return json(streamline::download_status(*app.fsr)); }

Result<json> handle_cancel_dlss_download(App& app, const Args&) {
  streamline::cancel_download(*app.streamline);
  return json(nullptr);
}

Result<json> handle_cancel_fsr_download(App& app, const Args&) {
  streamline::cancel_download(*app.fsr);
  return json(nullptr);
}

}  // namespace app
