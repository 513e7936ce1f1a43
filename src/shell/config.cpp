/*
 * Fills in the launcher's fixed settings and reads page files out of the embedded table. A file is
 * found by its exact path and decompressed anew at each request, and its content type follows from
 * its ending.
 */
#include "shell/config.h"

#include <brotli/decode.h>

#include "shell/host.h"

namespace shell {

ShellConfig build_shell_config() {
  ShellConfig c;
  c.window = WindowConfig{
      .label = "main",
      .page = "index.html",
      .title = "QM4 VA2 recomp launcher",
      .width = 980,
      .height = 660,
      .min_width = 860,
      .min_height = 600,
      .centred = true,
      .decorations = false,
      .transparent = true,
      .resizable = true,
  };
  c.product_name = "qm4-launcher";
  c.version = QM4_VERSION;
  c.description =
      "Launcher for the Quamara VA2 static recompilation: set up from your own dump, build, configure and play";
  c.csp =
      "default-src 'self'; img-src 'self' data:; media-src 'self'; style-src 'self' 'unsafe-inline'; "
      "connect-src ipc: ";
  c.assets = embedded_assets();
  return c;
}

std::optional<std::string> load_asset(std::span<const Asset> assets, std::string_view path) {
  for (const auto& asset : assets) {
    if (asset.path != path) continue;
    // The recorded plain size bounds what the decoder may write. A stream that needs more fails,
    // and one that yields less is caught by the size comparison, so no partly filled file is
    // returned.
    std::string out(asset.plain_size, '\0');
    std::size_t size = out.size();
    auto rc = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string_view content_type(std::string_view path) {
  // Case counts: "/a.PNG" falls through to application/octet-stream.
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace shell
