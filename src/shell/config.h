#pragma once
// The fixed configuration the shell is built from: window, content security
// policy, package information and the embedded page.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // "index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool centred = true;
  bool decorations = false;
  bool transparent = true;
  bool resizable = true;
};

// One embedded page file, stored Brotli-compressed.
struct Asset {
  std::string_view path;  // "/index.html"
  const unsigned char* data;
  std::size_t size;
  std::size_t plain_size;
};

struct ShellConfig {
  WindowConfig window;
  std::string product_name;
  std::string version;
  std::string description;
  // The policy without the bridge origin; the shell appends its own origin
  // after "connect-src ipc: ".
  std::string csp;
  std::span<const Asset> assets;
};

// Builds the record (run once at start-up on the configuration thread).
ShellConfig build_shell_config();

// The embedded table, generated at build time.
std::span<const Asset> embedded_assets();

// The page's source modules by their own paths, each handing out the exports
// of its copy inside the joined script; only the test bridge serves them, so
// page tests can reach into the running page.
std::span<const Asset> module_doors();

// The decompressed bytes of one page file, or nothing when there is none.
std::optional<std::string> load_asset(std::span<const Asset> assets, std::string_view path);

// Content type from the file extension.
std::string_view content_type(std::string_view path);

}  // namespace shell
