/*
 * Checks how the upscaler libraries are searched for and reported, and how a Streamline set is
 * copied to the user folder, using small text files in place of real libraries. The first fixture
 * lays out a game folder and compares the candidate list and the found or missing texts built from
 * it. The second runs the copy between two folders under one root and looks at what arrived. Each
 * test gets its own temporary folder, so no files carry over from one to the next, but steps
 * within a test build on each other.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/folder_listing.h"
#include "common/layout_fixture.h"
#include "common/temp_dir.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "upscalers/streamline_files.h"

namespace {

namespace fs = std::filesystem;
using streamline::FileCheck;
using test_support::folder_names;
using test_support::write_text;

// The set that makes the DLSS check succeed. Messages about a partial set list the missing names
// in this same order.
const std::vector<std::string> DLSS_FILES = {"sl.interposer.dll", "sl.common.dll", "sl.dlss.dll", "nvngx_dlss.dll"};

// Each file's text contains its own name, so a copied file can later be checked by content and not
// just by presence.
void put_files(const fs::path& folder, const std::vector<std::string>& names) {
  for (const auto& name : names) write_text(folder / name, "dll " + name);
}

class UpscalerFiles : public ::testing::Test {
 protected:
  // Must stay the first member: the paths and the layout below are built from it in declaration
  // order.
  test_support::TempDir tmp;
  // A release package: the game, its executable and the launcher share one folder.
  fs::path game = tmp.path() / "game";
  fs::path exe = game / "qm4.exe";
  core::Layout package{game, {}, game / "tools", game, game};
  // The page shows folders with slashes, Windows' backslashes included.
  std::string shown(const std::string& sub) { return (game / sub).generic_string(); }
};

TEST_F(UpscalerFiles, NothingInstalledNamesEveryCandidateOnce) {
  // A setting of blanks counts as unset, so the DLSS check still reports the default folder.
  auto files = streamline::upscaler_files("", " ", package);
  // The game, its executable and the launcher would each give the same path here; it is listed
  // once, with fsr3 ahead of fsr.
  EXPECT_EQ(files.fsr_upscaling, (FileCheck{false, "amd_fidelityfx_upscaler_vk.dll not found in " +
                                                       shown("upscalers/fsr3") + ", " + shown("upscalers/fsr")}));
  EXPECT_EQ(files.fsr_framegen.detail, "amd_fidelityfx_vk.dll (FidelityFX SDK v1.1.4) not found in " +
                                           shown("upscalers/fsr3") + ", " + shown("upscalers/fsr"));
  EXPECT_EQ(files.dlss, (FileCheck{false, "the Streamline files not found in " + shown("upscalers/streamline")}));
  EXPECT_EQ(files.dlss_framegen.detail,
            "the Streamline frame generation files not found in " + shown("upscalers/streamline"));
  // ordered_json keeps keys in insertion order, so the serialised field order can be checked;
  // position 0 below means the text starts with this fragment.
  nlohmann::ordered_json j = files;
  EXPECT_EQ(j.begin().key(), "fsr_upscaling");
  EXPECT_EQ(j.dump().find(R"({"fsr_upscaling":{"found":false,"detail":)"), 0u);
}

TEST_F(UpscalerFiles, CandidatesInOrderWithoutRepeats) {
  fs::path launcher = tmp.path() / "launcher";
  fs::path named = tmp.path() / "my dlls";
  write_text(named / "sl.dlss.dll");
  // The blanks and the tab around the setting are trimmed. The named folder comes first and is
  // used as it stands, without upscalers/fsr3 added, while the game folder and the executable's
  // folder coincide and give one entry.
  auto list = streamline::upscaler_candidates("  " + named.string() + "\t", "fsr3", game, exe, launcher);
  EXPECT_EQ(list, (std::vector<fs::path>{named, game / "upscalers/fsr3", launcher / "upscalers/fsr3"}));
  // A named file stands for its folder.
  list = streamline::upscaler_candidates((named / "sl.dlss.dll").string(), "x", game, tmp.path() / "bin/qm4.exe", game);
  EXPECT_EQ(list, (std::vector<fs::path>{named, tmp.path() / "bin/upscalers/x", game / "upscalers/x"}));
  // A folder named with a trailing slash is the same folder as the one found without it.
  list = streamline::upscaler_candidates((game / "upscalers/fsr3").string() + "/", "fsr3", game, exe, launcher);
  // The entry keeps the slash as it was typed; std::filesystem treats paths with and without a
  // trailing slash as different, so plain comparison would not have caught the repeat.
  EXPECT_EQ(list, (std::vector<fs::path>{game / "upscalers/fsr3/", launcher / "upscalers/fsr3"}));
  // The setting is UTF-8 text, whatever the system's own form of a path.
  fs::path accented = tmp.path() / fs::path(u8"Bibliothèques für ÜBER");
  write_text(accented / "sl.dlss.dll");
  list = streamline::upscaler_candidates(platform::to_utf8(accented / "sl.dlss.dll"), "x", game, exe, launcher);
  EXPECT_EQ(list.front(), accented);
}

TEST_F(UpscalerFiles, FoundSetsAndFoldersThatLackFiles) {
  // There is no fsr3 folder, so the search moves on to fsr, where this single file satisfies both
  // the upscaling and the frame generation check.
  put_files(game / "upscalers/fsr", {"amd_fidelityfx_vk.dll"});
  put_files(game / "upscalers/streamline", DLSS_FILES);
  auto files = streamline::upscaler_files("", "", package);
  EXPECT_EQ(files.fsr_upscaling, (FileCheck{true, shown("upscalers/fsr")}));
  EXPECT_EQ(files.fsr_framegen, (FileCheck{true, shown("upscalers/fsr")}));
  EXPECT_EQ(files.dlss, (FileCheck{true, shown("upscalers/streamline")}));
  // A folder that holds part of a set is reported as lacking files, not as "not found", and just
  // the missing names are listed.
  EXPECT_EQ(
      files.dlss_framegen,
      (FileCheck{false, shown("upscalers/streamline") +
                            " lacks sl.dlss_g.dll, sl.reflex.dll, sl.pcl.dll, nvngx_dlssg.dll, NvLowLatencyVk.dll"}));
}

TEST_F(UpscalerFiles, ANamedStreamlineFolderIsTheOnlyOneChecked) {
  put_files(game / "upscalers/streamline", DLSS_FILES);
  fs::path named = tmp.path() / "partial";
  put_files(named, {"sl.common.dll"});
  // The setting names a file, so its folder is checked. The complete set in the game folder is not
  // used as a fallback, and the partial folder is reported.
  auto files = streamline::upscaler_files("", named / "sl.common.dll", package);
  EXPECT_EQ(files.dlss,
            (FileCheck{false, named.generic_string() + " lacks sl.interposer.dll, sl.dlss.dll, nvngx_dlss.dll"}));
  // Unnamed, the first folder holding the interposer wins over earlier ones.
  const core::Layout checkout{tmp.path() / "launcher", {}, std::nullopt, tmp.path() / "repo", game};
  // Puts an incomplete set beside the executable. It has no interposer, so the search passes over
  // it and reaches the complete set in the game folder.
  put_files(core::game_executable(checkout).parent_path() / "upscalers/streamline", {"sl.common.dll"});
  files = streamline::upscaler_files("", "", checkout);
  EXPECT_EQ(files.dlss, (FileCheck{true, shown("upscalers/streamline")}));
}

class StreamlineCopy : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  // Source and destination both lie under the root that is handed to copy_streamline_to_user.
  fs::path from = tmp.path() / "upscalers/streamline";
  fs::path to = tmp.path() / "user/streamline";
};

TEST_F(StreamlineCopy, FillsUserFolderOnceWithFilesOnly) {
  put_files(from, DLSS_FILES);
  // A subfolder in the source; the listing below shows that it is not carried over.
  write_text(from / "docs" / "readme.txt");
  streamline::copy_streamline_to_user(tmp.path());
  EXPECT_EQ(folder_names(to),
            (std::vector<std::string>{"nvngx_dlss.dll", "sl.common.dll", "sl.dlss.dll", "sl.interposer.dll"}));
  EXPECT_EQ(platform::read_file(to / "sl.dlss.dll").value_or(""), "dll sl.dlss.dll");

  // A newer install is not copied while the user folder holds the interposer.
  write_text(from / "sl.dlss.dll", "newer");
  // Would show up in the user folder if the second call copied anything, even if it skipped files
  // already there.
  write_text(from / "sl.reflex.dll", "new file");
  streamline::copy_streamline_to_user(tmp.path());
  EXPECT_EQ(platform::read_file(to / "sl.dlss.dll").value_or(""), "dll sl.dlss.dll");
  EXPECT_FALSE(fs::exists(to / "sl.reflex.dll"));
}

TEST_F(StreamlineCopy, AFailedFileKeepsTheInterposerOutAndLeavesNoTemporaries) {
  put_files(from, DLSS_FILES);
  // A folder in the way of one file makes its rename fail.
  fs::create_directories(to / "sl.common.dll");
  streamline::copy_streamline_to_user(tmp.path());
  // One failed file does not stop the others: two libraries arrive, sl.common.dll in this list is
  // still the obstructing folder, and the interposer is held back. An extra name here would be a
  // leftover temporary.
  EXPECT_EQ(folder_names(to), (std::vector<std::string>{"nvngx_dlss.dll", "sl.common.dll", "sl.dlss.dll"}));
  EXPECT_TRUE(fs::is_directory(to / "sl.common.dll"));

  // Once the obstacle is gone the next launch completes the copy.
  fs::remove(to / "sl.common.dll");
  // The interposer is still missing from the user folder, so this call does not treat the earlier
  // partial copy as finished.
  streamline::copy_streamline_to_user(tmp.path());
  EXPECT_EQ(folder_names(to),
            (std::vector<std::string>{"nvngx_dlss.dll", "sl.common.dll", "sl.dlss.dll", "sl.interposer.dll"}));
}

TEST_F(StreamlineCopy, NothingWithoutAnInterposerToCopy) {
  put_files(from, {"sl.common.dll"});
  streamline::copy_streamline_to_user(tmp.path());
  // Not even an empty user folder is created when the source has no interposer.
  EXPECT_FALSE(fs::exists(tmp.path() / "user"));
}

}  // namespace
