// The files of a mod are read whole on the thread that answers the page: one
// far larger than any real file of its kind is refused unread. The large
// files here are sparse, valid content at their start and a hole after it
// (the readers stop at the first NUL byte or ignore what follows the end), so
// a reader that ignored the cap would find the content and take it. That a
// file at its cap is still read is the platform's test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mods/cheats.h"
#include "mods/library.h"
#include "mods/mod_files.h"
#include "mods/mod_json.h"
#include "mods/patches.h"

namespace {

namespace fs = std::filesystem;
using namespace mods_test;

// The file's bytes, then a hole up to `size`.
void grow(const fs::path& file, std::uintmax_t size) { fs::resize_file(file, size); }

TEST(ModFileCaps, FilesPastTheirCapAreRefusedUnread) {
  Library lib;
  const fs::path mod = lib.mod("Big");
  lib.file("Big", "mod.json", R"({"name": "Big"})");
  lib.file("Big", "exefs/" + MAIN_PATCH_NAME, SMALL_IPS);
  const std::string cheat = "[Code]\n" + cheat_line(store(4, 0, 0x1134, {0xD503201F}));
  lib.file("Big", "cheats/AAAAAAAAAAAAAAAA.txt", cheat);
  const std::set<std::string> none;

  auto small = mods::read_mod_json(mod, nullptr);
  ASSERT_TRUE(small.meta) << small.meta_error.value_or("");
  EXPECT_EQ(small.meta->name, "Big");
  EXPECT_EQ(mods::collect_code_patches(mod, "Big").size(), 1u);
  EXPECT_EQ(mods::collect_cheats(mod, "Big", Library::ids(), none).cheats.size(), 1u);

  // One byte past its cap: refused, with the cap in the text where one shows.
  grow(mod / "mod.json", mods::MOD_FILE_CAP + 1);
  EXPECT_EQ(mods::read_mod_json(mod, nullptr).meta_error, "Cannot read mod.json: the file is larger than 16 MiB");
  // An IPS file is read in a stream and gets more room than a text file.
  grow(mod / "exefs" / MAIN_PATCH_NAME, mods::MOD_FILE_CAP + 1);
  EXPECT_EQ(mods::collect_code_patches(mod, "Big").size(), 1u);
  grow(mod / "exefs" / MAIN_PATCH_NAME, mods::PATCH_FILE_CAP + 1);
  EXPECT_TRUE(mods::collect_code_patches(mod, "Big").empty());
  grow(mod / "cheats/AAAAAAAAAAAAAAAA.txt", mods::MOD_FILE_CAP + 1);
  EXPECT_TRUE(mods::collect_cheats(mod, "Big", Library::ids(), none).cheats.empty());
}

}  // namespace
