// The free-space refusal and its rounding.

#include "core/disk_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "core/text.h"

namespace {

// Two to the 30th bytes, so the figures in the messages are binary gigabytes. It is a 64-bit
// unsigned value, which keeps products such as GIB * 7 / 2 from overflowing.
constexpr std::uint64_t GIB = 1073741824;

// An unknown free figure and one exactly equal to the need both pass. One byte less refuses, and
// since both amounts round to 3, the message reads "about 3 GB, and only 3 GB".
TEST(DiskSpace, RefusesOnlyWhenTheKnownFreeSpaceIsShort) {
  EXPECT_EQ(core::disk_space_refusal(std::nullopt, 3 * GIB, "building the game", "D:/Games"), std::nullopt);
  EXPECT_EQ(core::disk_space_refusal(3 * GIB, 3 * GIB, "building the game", "D:/Games"), std::nullopt);
  EXPECT_EQ(core::disk_space_refusal(3 * GIB - 1, 3 * GIB, "building the game", "D:/Games"),
            "Not enough disk space: building the game needs about 3 GB, and only 3 GB is free where it goes "
            "(D:/Games). Free some space or choose another folder on the Game files step.");
}

TEST(DiskSpace, GigabytesRoundHalfToEven) {
  struct {
    // Halves go to the even neighbour, while a single byte either side decides normally: GIB / 2 +
    // 1 rounds up to 1 and GIB * 3 / 2 - 1 rounds down to 1. The last need is 69 bytes short of 46
    // GIB, so it shows as 46.
    std::uint64_t free, need;
    const char* shown;  // "need/free"
  } cases[] = {
      {GIB * 5 / 2, GIB * 7 / 2, "4/2"},  // 2.5 -> 2, 3.5 -> 4
      {GIB / 2, GIB * 3 / 2, "2/0"},      // 0.5 -> 0, 1.5 -> 2
      {GIB / 2 + 1, GIB * 3 / 2 - 1, "1/1"},
      {0, 49392123835, "46/0"},
  };
  for (const auto& c : cases) {
    auto text = core::disk_space_refusal(c.free, c.need, "x", "f");
    ASSERT_TRUE(text);
    std::string need = std::string(c.shown).substr(0, std::string(c.shown).find('/'));
    std::string free = std::string(c.shown).substr(std::string(c.shown).find('/') + 1);
    EXPECT_EQ(*text, "Not enough disk space: x needs about " + need + " GB, and only " + free +
                         " GB is free where it goes (f). Free some space or choose another folder on the Game files "
                         "step.");
  }
}

TEST(DiskSpace, MeasuresTheNearestExistingFolder) {
  auto missing = std::filesystem::temp_directory_path() / "qm4-disk-space-missing" / "deeper";
  EXPECT_EQ(core::check_disk_space(missing, 1, "x"), std::nullopt);
  // The largest 64-bit need exceeds what a disk can offer, so a refusal proves that free space was
  // really read from an existing ancestor. An unknown figure would have passed.
  auto text = core::check_disk_space(missing, ~std::uint64_t{0}, "unpacking the .nup");
  ASSERT_TRUE(text);
  // The message names the folder asked for, not the ancestor that was measured.
  EXPECT_NE(text->find("(" + missing.generic_string() + ")"), std::string::npos) << *text;
}

// The figures come from the probe handed in, asked about the folder itself.
TEST(DiskSpace, ReadsTheProbeItIsGiven) {
  const std::filesystem::path folder = "/nowhere/qm4-nup";
  std::vector<std::filesystem::path> asked;
  auto answering = [&asked](std::optional<std::uint64_t> bytes) {
    // bytes is copied because it is a parameter of the outer lambda, gone by the time the probe
    // runs; asked must stay a reference so the calls add up in one list.
    return [&asked, bytes](const std::filesystem::path& path) {
      asked.push_back(path);
      return bytes;
    };
  };
  EXPECT_EQ(core::check_disk_space(folder, 2 * GIB, "x", answering(std::nullopt)), std::nullopt);
  EXPECT_EQ(core::check_disk_space(folder, 2 * GIB, "x", answering(2 * GIB)), std::nullopt);
  EXPECT_EQ(core::check_disk_space(folder, 2 * GIB, "x", answering(GIB)),
            core::disk_space_refusal(GIB, 2 * GIB, "x", core::display_path(folder)));
  // One probe call per check, with the folder unchanged although it does not exist: climbing to an
  // ancestor is not done before a supplied probe.
  EXPECT_EQ(asked, std::vector<std::filesystem::path>(3, folder));
}

}  // namespace
