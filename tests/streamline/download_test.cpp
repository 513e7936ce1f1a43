// The download texts and the manifest rules that need no server.

#include "fsr/download.h"

#include <gtest/gtest.h>

#include "streamline/download.h"

namespace {

TEST(UpscalerDownloadText, ProgressInMiB) {
  // 276,016,170 bytes are about 263.23 MiB, shown as a whole number.
  EXPECT_EQ(streamline::dlss_download_message(0, 276'016'170), "Downloading NVIDIA Streamline 2.14.16 (0 of 263 MiB)");
  // 1.5 MiB and 2.5 MiB: exact halves go to the even neighbour.
  EXPECT_EQ(streamline::dlss_download_message(1'572'864, 2'621'440),
            "Downloading NVIDIA Streamline 2.14.16 (2 of 2 MiB)");
  // This text keeps one decimal: 1,087,760 bytes are about 1.04 MiB and give 1.0, while 45,574,197
  // are about 43.46 and give 43.5.
  EXPECT_EQ(fsr::fsr_download_message(2, 5, 39'184 + 1'048'576, 45'574'197),
            "Downloading AMD FidelityFX (2/5: 1.0 of 43.5 MiB)");
}

TEST(UpscalerDownloadText, MissingChecksumNamesTheFirstFile) {
  // Both `b.dll` and `c.dll` lack a checksum; the message names the first in list order, with the
  // variable from that entry's last field.
  std::vector<streamline::VendorFile> files = {
      {"a.dll", "u", 1, std::string(64, 'a'), "QM4_A"}, {"b.dll", "u", 2, "", "QM4_B"}, {"c.dll", "u", 3, "", "QM4_C"}};
  EXPECT_EQ(streamline::missing_checksum(files),
            "This build has no checksum for b.dll; set QM4_B when building to enable this download.");
  // Both gaps must be filled, or `c.dll` would be reported next.
  files[1].sha256 = files[2].sha256 = std::string(64, 'b');
  EXPECT_EQ(streamline::missing_checksum(files), std::nullopt);
}

TEST(UpscalerDownloadText, BuildDefaults) {
  const auto files = fsr::fsr_files();
  // Asserted, because `files[4]` is read below.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(fsr::fsr_total_bytes(), 45'574'197u);
  EXPECT_EQ(files[4].sha256, "82cf74fc23885107c7f69249ac3f1dac55898ff68320eb2c753984cae6b2d78a");
  EXPECT_EQ(streamline::streamline_archive().size, 276'016'170u);
  // An error passed in place of the repository comes back with its text unchanged.
  EXPECT_EQ(fsr::upscaler_download_manifest("fsr", std::unexpected("no repository")).error(), "no repository");
}

}  // namespace
