#pragma once
// Whether the upscaler files the renderer's options need are present, and the
// copy of the Streamline files into the game's `user` folder before a launch.
// The detail texts are matched by the settings page: keep them as they are.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/layout.h"

namespace streamline {

namespace fs = std::filesystem;

struct FileCheck {
  bool found = false;
  // The folder in display form when found, else "{folder} lacks {files}" or
  // "{what} not found in {folders}".
  std::string detail;

  bool operator==(const FileCheck&) const = default;
};

struct UpscalerFiles {
  FileCheck fsr_upscaling;
  FileCheck fsr_framegen;
  FileCheck dlss;
  FileCheck dlss_framegen;
};

void to_json(nlohmann::ordered_json& j, const FileCheck& c);
void to_json(nlohmann::ordered_json& j, const UpscalerFiles& f);

using FileSet = std::vector<std::string>;

// The folders to look in, in order: the named folder (its folder when it names
// a file; nothing when blank), then `upscalers/{name}` beside the game
// executable, beside the launcher and in the game folder; repeats dropped.
std::vector<fs::path> upscaler_candidates(std::string_view named, std::string_view name, const fs::path& game,
                                          const fs::path& exe, const fs::path& launcher);

// The four checks for the page. `fsr_dir` and `dlss_dir` are folders the
// caller names (empty or blank: none).
UpscalerFiles upscaler_files(const fs::path& fsr_dir, const fs::path& dlss_dir, const core::Layout& layout);

// Fills `user/streamline` in `root` from `upscalers/streamline` once, while the
// former lacks `sl.interposer.dll`. Reports nothing and never stops a launch.
void copy_streamline_to_user(const fs::path& root);

}  // namespace streamline
