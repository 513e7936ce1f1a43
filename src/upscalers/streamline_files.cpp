/*
 * Looks through candidate folders for whole sets of upscaler libraries and reports, for each of
 * four options, where a set was found or what is missing. `upscaler_files` builds one folder list
 * for FSR and one for Streamline, and the checks walk these lists with the file sets defined
 * below. Separately, `copy_streamline_to_user` fills the `user` folder from the installed files
 * and copies the interposer last. Both go by which files exist at that moment; nothing but the
 * counter for temporary names is kept between calls.
 */
#include "upscalers/streamline_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>

#include "core/layout.h"
#include "core/text.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/tree.h"

namespace streamline {

namespace {

constexpr std::string_view INTERPOSER = "sl.interposer.dll";

using core::is_file;

std::string join(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, ", ")); }

// A name in `folder` that no other copy uses at the same moment, whether it
// runs in this launcher (the report and the watcher may copy together) or in
// a second one.
fs::path temporary_name(const fs::path& folder, const std::string& name) {
  // The process id tells two launchers apart, the atomic counter two threads of one. In process
  // 4711 a first copy of sl.dlss.dll goes through `.sl.dlss.dll.4711-0.part`.
  static std::atomic<std::uint64_t> counter{0};
  return folder / fmt::format(".{}.{}-{}.part", name, platform::current_process_id(), counter++);
}

// Copies under a temporary name, then renames into place, so a copy cut short
// never sits under the real name.
bool copy_into(const fs::path& source, const fs::path& folder, const std::string& name) {
  // The temporary file lies in the destination folder itself, so the rename stays within one file
  // system.
  return platform::copy_regular_file_through(source, temporary_name(folder, name), folder / name,
                                             /*follow_source=*/true)
      .has_value();
}

// Alternatives: either library alone is enough for upscaling, while frame generation accepts just
// the second.
const std::vector<FileSet> FSR_UPSCALING = {{"amd_fidelityfx_upscaler_vk.dll"}, {"amd_fidelityfx_vk.dll"}};
const std::vector<FileSet> FSR_FRAMEGEN = {{"amd_fidelityfx_vk.dll"}};
const std::vector<FileSet> DLSS = {{"sl.interposer.dll", "sl.common.dll", "sl.dlss.dll", "nvngx_dlss.dll"}};
// Contains the whole DLSS set, so a folder that passes this check passes the DLSS one too.
const std::vector<FileSet> DLSS_FRAMEGEN = {{"sl.interposer.dll", "sl.common.dll", "sl.dlss.dll", "nvngx_dlss.dll",
                                             "sl.dlss_g.dll", "sl.reflex.dll", "sl.pcl.dll", "nvngx_dlssg.dll",
                                             "NvLowLatencyVk.dll"}};

}  // namespace

void to_json(nlohmann::ordered_json& j, const FileCheck& c) {
  j = nlohmann::ordered_json{{"found", c.found}, {"detail", c.detail}};
}

void to_json(nlohmann::ordered_json& j, const UpscalerFiles& f) {
  j = nlohmann::ordered_json{{"fsr_upscaling", f.fsr_upscaling},
                             {"fsr_framegen", f.fsr_framegen},
                             {"dlss", f.dlss},
                             {"dlss_framegen", f.dlss_framegen}};
}

namespace {
// One folder spelled with or without a trailing slash: the components compared
// one by one, an empty last one left out.
bool same_folder(const fs::path& a, const fs::path& b) {
  // `/games/x/` ends in an empty file name, so its parent `/games/x` is compared; a bare root
  // stays as it is. Nothing is looked up on disk: the same folder reached through a link counts as
  // another one.
  auto folder = [](const fs::path& p) { return p.has_filename() || !p.has_relative_path() ? p : p.parent_path(); };
  return folder(a) == folder(b);
}
}  // namespace

std::vector<fs::path> upscaler_candidates(std::string_view named, std::string_view name, const fs::path& game,
                                          const fs::path& exe, const fs::path& launcher) {
  std::vector<fs::path> candidates;
  auto add = [&](fs::path path) {
    auto same = [&](const fs::path& known) { return same_folder(known, path); };
    // The earlier spelling stays, so a repeat never changes the order of search.
    if (std::none_of(candidates.begin(), candidates.end(), same)) candidates.push_back(std::move(path));
  };
  if (std::string_view trimmed = platform::trim_white_space(named); !trimmed.empty()) {
    if (auto path = platform::path_from_text(trimmed)) add(is_file(*path) ? path->parent_path() : *path);
  }
  for (const fs::path& base : {exe.parent_path(), launcher, game}) add(base / "upscalers" / name);
  return candidates;
}

namespace {
// The first candidate holding a whole set (sets tried in order per candidate).
FileCheck find_required_files(const std::vector<fs::path>& candidates, const std::vector<FileSet>& sets,
                              std::string_view what) {
  auto holds = [](const fs::path& folder, const FileSet& set) {
    return std::all_of(set.begin(), set.end(), [&](const std::string& f) { return is_file(folder / f); });
  };
  // The order of folders outweighs the order of sets: a folder with just the second set wins over
  // a later folder with the first.
  for (const fs::path& candidate : candidates)
    for (const FileSet& set : sets)
      if (holds(candidate, set)) return {true, core::display_path(candidate)};
  if (!sets.empty()) {
    for (const fs::path& candidate : candidates) {
      std::vector<std::string> lacking;
      for (const std::string& f : sets.front())
        if (!is_file(candidate / f)) lacking.push_back(f);
      // At least one file of the first set is here, so this folder is reported as incomplete. With
      // the interposer alone, 3 of the 4 DLSS files are lacking and 3 < 4; a folder without any
      // lacks 4 and is passed over.
      if (lacking.size() < sets.front().size())
        return {false, fmt::format("{} lacks {}", core::display_path(candidate), join(lacking))};
    }
  }
  std::vector<std::string> shown;
  for (const fs::path& candidate : candidates) shown.push_back(core::display_path(candidate));
  return {false, fmt::format("{} not found in {}", what, join(shown))};
}
}  // namespace

UpscalerFiles upscaler_files(const fs::path& fsr_dir, const fs::path& dlss_dir, const core::Layout& layout) {
  const std::string fsr_text = platform::to_utf8(fsr_dir);
  const std::string dlss_text = platform::to_utf8(dlss_dir);
  const fs::path& game = layout.game;
  const fs::path& launcher = layout.launcher;
  const fs::path exe = core::game_executable(layout);
  std::vector<fs::path> fsr = upscaler_candidates(fsr_text, "fsr3", game, exe, launcher);
  // The `fsr3` folders come before the `fsr` ones. A named folder heads both lists and is kept
  // once.
  for (fs::path& extra : upscaler_candidates(fsr_text, "fsr", game, exe, launcher))
    if (std::find(fsr.begin(), fsr.end(), extra) == fsr.end()) fsr.push_back(std::move(extra));

  std::vector<fs::path> sl = upscaler_candidates(dlss_text, "streamline", game, exe, launcher);
  if (!platform::trim_white_space(dlss_text).empty()) {
    // With a folder named, a complete set in one of the usual places does not make up for a gap in
    // it.
    sl.resize(1);
  } else {
    // The first folder with an interposer is the one judged, even if a later one is complete. If
    // none has it, the list stays whole and the message names every folder searched.
    auto with_interposer =
        std::find_if(sl.begin(), sl.end(), [](const fs::path& f) { return is_file(f / INTERPOSER); });
    if (with_interposer != sl.end()) sl = {*with_interposer};
  }

  return {find_required_files(fsr, FSR_UPSCALING, "amd_fidelityfx_upscaler_vk.dll"),
          find_required_files(fsr, FSR_FRAMEGEN, "amd_fidelityfx_vk.dll (FidelityFX SDK v1.1.4)"),
          find_required_files(sl, DLSS, "the Streamline files"),
          find_required_files(sl, DLSS_FRAMEGEN, "the Streamline frame generation files")};
}

void copy_streamline_to_user(const fs::path& root) {
  const fs::path from = root / "upscalers" / "streamline";
  const fs::path to = root / "user" / "streamline";
  // Without a source interposer there is nothing worth copying; with one at the destination the
  // earlier copy stands, even if the source has changed since.
  if (!is_file(from / INTERPOSER) || is_file(to / INTERPOSER)) return;
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return;

  std::vector<std::string> names;
  fs::directory_iterator it(from, ec);
  if (ec) return;
  // A listing cut short may have missed a file the interposer needs.
  for (; it != fs::directory_iterator(); it.increment(ec))
    if (is_file(it->path())) names.push_back(platform::to_utf8(it->path().filename()));
  // A failed increment turns the iterator into the end iterator, so the loop ends as if the
  // listing were whole; `ec` alone tells the difference.
  bool complete = !ec;

  // The interposer goes last and only after every other file arrived: its
  // presence in `user/streamline` is what marks the copy as done.
  bool has_interposer = false;
  for (const std::string& name : names) {
    if (name == INTERPOSER) {
      has_interposer = true;
      continue;
    }
    // A failed copy does not stop the others, but it holds back the interposer, so the next call
    // tries again.
    if (!copy_into(from / name, to, name)) complete = false;
  }
  if (complete && has_interposer) copy_into(from / INTERPOSER, to, std::string(INTERPOSER));
}

}  // namespace streamline
