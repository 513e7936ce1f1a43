/*
 * Starts, polls and cancels the DLSS and FSR downloads, and answers the download manifest and the
 * upscaler files. Each download has its own state, app.streamline or app.fsr, which its start,
 * status and cancel commands share. Both states go through the same streamline status and cancel
 * functions, so only the object passed tells the two apart.
 */
#include "app/handlers.h"
#include "upscalers/fsr_download.h"
#include "upscalers/streamline_download.h"
#include "upscalers/streamline_files.h"

namespace app {

namespace {

// Passed down unresolved: a download's own refusals come before the layout's.
Result<fs::path> install_base(const App& app) {
  // A layout error becomes this function's own result, and the callers hand it on without looking
  // at it.
  QM4_TRY(const auto layout, app.layout());
  return streamline::game_exe_dir(layout);
}

}  // namespace

Result<json> handle_upscaler_download_manifest(App& app, const Args& args) {
  return answer(fsr::upscaler_download_manifest(args.text("kind"), install_base(app), app.services.vendors()));
}

Result<json> handle_start_dlss_download(App& app, const Args& args) {
  // The running flag is read once, as the command starts, and goes down together with the player's
  // confirmation.
  return answer(streamline::start_dlss_download(app.streamline, args.boolean("confirmed"), app.busy().game_running,
                                                install_base(app), app.services.vendors()));
}

Result<json> handle_start_fsr_download(App& app, const Args& args) {
  return answer(fsr::start_fsr_download(app.fsr, args.boolean("confirmed"), app.busy().game_running, install_base(app),
                                        app.services.vendors()));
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

Result<json> handle_upscaler_files(App&, const Args& args, const Layout& layout) {
  // The FSR folder comes first and the DLSS folder second; both are paths, so swapping them would
  // still compile.
  return json(streamline::upscaler_files(args.path("fsrDir"), args.path("dlssDir"), layout));
}

}  // namespace app
