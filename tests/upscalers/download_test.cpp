// The download texts and the manifest rules that need no server; the
// install step and the download folder's removal on real files.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "common/file_bytes.h"
#include "common/temp_dir.h"
#include "platform/error.h"
#include "upscalers/fsr_download.h"
#include "upscalers/streamline_download.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::write_bytes;

TEST(UpscalerDownloadText, ProgressInMiB) {
  // 276'016'170 / 1'048'576 is about 263.2, shown as 263; both amounts share one unit, written
  // once at the end.
  EXPECT_EQ(streamline::dlss_download_message(0, 276'016'170), "Downloading NVIDIA Streamline 2.14.16 (0 of 263 MiB)");
  // 1.5 MiB and 2.5 MiB: exact halves go to the even neighbour.
  EXPECT_EQ(streamline::dlss_download_message(1'572'864, 2'621'440),
            "Downloading NVIDIA Streamline 2.14.16 (2 of 2 MiB)");
  // The FSR text keeps one decimal: 1'087'760 bytes are about 1.04 MiB, shown as 1.0, and
  // 45'574'197 bytes are about 43.46 MiB, shown as 43.5.
  EXPECT_EQ(fsr::fsr_download_message(2, 5, 39'184 + 1'048'576, 45'574'197),
            "Downloading AMD FidelityFX (2/5: 1.0 of 43.5 MiB)");
}

TEST(UpscalerDownloadText, MissingChecksumNamesTheFirstFile) {
  std::vector<streamline::VendorFile> files = {
      {"a.dll", "u", 1, std::string(64, 'a'), "QM4_A"}, {"b.dll", "u", 2, "", "QM4_B"}, {"c.dll", "u", 3, "", "QM4_C"}};
  // Both b.dll and c.dll lack a digest; the message stops at the first in list order and takes the
  // variable to set from that entry's last field.
  EXPECT_EQ(streamline::missing_checksum(files),
            "This build has no checksum for b.dll; set QM4_B when building to enable this download.");
  // Both gaps must be filled at once, since with b.dll alone filled the check would go on to
  // report c.dll.
  files[1].sha256 = files[2].sha256 = std::string(64, 'b');
  EXPECT_EQ(streamline::missing_checksum(files), std::nullopt);
}

// The vendors' published digests: both downloads work in a default build.
TEST(UpscalerDownloadText, BuildDefaults) {
  const auto files = fsr::fsr_files();
  // Fatal on a mismatch, because the loop below indexes `published` by the size of `files`, and a
  // sixth entry would read past the array's end.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(fsr::fsr_total_bytes(), 45'574'197u);
  const std::pair<std::string, std::string> published[] = {
      {"amd_fidelityfx_loader_vk.dll", "38a56a01fb3565c0757d9f5c1e4e69de4b65e5f2e5769b323b200dc1f142bab9"},
      {"amd_fidelityfx_upscaler_vk.dll", "4a7e895af6e0b615d40a84d59eb8c2b1054ad91cdd0c739567940270d51bdab7"},
      {"license-FidelityFX-v2.4.0.md", "32357259b965d6a8001e9e508ba60eda6034027c5923a7d226ffbaff813c2bfb"},
      {"amd_fidelityfx_vk.dll", "a1624cc4238fef046f30c4d80ce3f47be63fc5f5373f49e3ee9edb9960f54c78"},
      {"LICENSE-FidelityFX-v1.1.4.txt", "82cf74fc23885107c7f69249ac3f1dac55898ff68320eb2c753984cae6b2d78a"}};
  // Entries are compared by position, so reordering the list in fsr_files fails here even when
  // every name and digest is right.
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].name, published[i].first);
    EXPECT_EQ(files[i].sha256, published[i].second) << files[i].name;
  }
  EXPECT_EQ(streamline::missing_checksum(files), std::nullopt);
  const auto archive = streamline::streamline_archive();
  EXPECT_EQ(archive.size, 276'016'170u);
  EXPECT_EQ(archive.sha256, "32041e51db0cab709a271b72a352281b690c2abbd669a827809401a5dd23956b");
  // An error handed in as the second argument comes back as the manifest's own error, with its
  // text unchanged.
  EXPECT_EQ(fsr::upscaler_download_manifest("fsr", std::unexpected("no repository")).error(), "no repository");
}

// Members carry their folder inside the archive, as in bin/x64/sl.common.dll, while the install
// folder is flat and holds just sl.common.dll.
std::string name_of(std::string_view member) { return fs::path(member).filename().string(); }

// A complete old set in the install folder, the new one unpacked in the
// stage; the copy number `failing` (0 the first) fails as a full disk would.
class StreamlineInstall : public test_support::TempDirTest {
 protected:
  // These three are initialised in declaration order, each from the one before, so they must not
  // be reordered.
  const fs::path install = m_dir / "upscalers/streamline";
  const fs::path download = streamline::download_dir(install);
  const fs::path stage = download / "stage";
  // The "old " and "new " prefixes let a test tell from a file's content which set it belongs to.
  // Tests also call this again to restore both folders between installs.
  void SetUp() override {
    for (auto member : streamline::STREAMLINE_FILES) {
      write_bytes(install / name_of(member), "old " + name_of(member));
      write_bytes(stage / member, "new " + name_of(member));
    }
  }
  // The counter starts afresh with each install and is raised on every copy, so 0 fails the first
  // copy, 1 the second, and SIZE_MAX none.
  Result<void> install_failing_at(std::size_t failing) {
    std::size_t copies = 0;
    return streamline::install_streamline_files(
        stage, install, download,
        [&](const fs::path& from, const fs::path& temporary, const fs::path& to) -> Result<void> {
          if (copies++ == failing) return std::unexpected(platform::os_error_text(ENOSPC));
          return streamline::system_copy_file(from, temporary, to);
        });
  }
};

TEST_F(StreamlineInstall, AFailedFirstCopyLeavesTheOldSetWhole) {
  // sl.common.dll is the first file to be copied, so it is the one named in the error. The message
  // gives the stage path and the final path, not the temporary one, followed by the text the copy
  // step returned.
  auto installed = install_failing_at(0);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "cannot copy " + (stage / "bin/x64/sl.common.dll").string() + " to " +
                                   (install / "sl.common.dll").string() + ": No space left on device (os error 28)");
  for (auto member : streamline::STREAMLINE_FILES)
    EXPECT_EQ(read_bytes(install / name_of(member)), "old " + name_of(member)) << member;
}

// Once a new file is in, the set is mixed: no interposer marks it whole.
TEST_F(StreamlineInstall, ALaterFailureLeavesNoInterposer) {
  // Starts at 1 because a failure at 0 replaces nothing, which the test above covers.
  for (std::size_t failing = 1; failing < streamline::STREAMLINE_FILES.size(); ++failing) {
    SCOPED_TRACE(failing);
    // The previous round left new files in the install folder and no interposer, so the old set
    // has to be written again before the next failure.
    SetUp();
    ASSERT_FALSE(install_failing_at(failing));
    // symlink_status does not follow links, so even a dangling link under this name would count as
    // present and fail the check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "sl.interposer.dll")));
    EXPECT_EQ(read_bytes(install / "sl.common.dll"), "new sl.common.dll");
  }
  // The same steps with no failing copy: the interposer does arrive, so its absence above comes
  // from the failure.
  SetUp();
  ASSERT_TRUE(install_failing_at(SIZE_MAX));
  EXPECT_EQ(read_bytes(install / "sl.interposer.dll"), "new sl.interposer.dll");
}

// The download folder is cleared at the start of a run and removed at its
// end; what a link or a mount inside it leads to is not the launcher's.
class DownloadFolder : public test_support::TempDirTest {
 protected:
  const fs::path download = m_dir / "upscalers/streamline/.download";
  const fs::path elsewhere = m_dir / "elsewhere";
  // Leaves what an interrupted run could leave: a staged file, and a link leading out of the
  // folder to a file that must survive.
  void SetUp() override {
    write_bytes(elsewhere / "precious.txt", "precious");
    write_bytes(download / "stage/left.dll", "from a run that ended with the process");
    fs::create_directory_symlink(elsewhere, download / "link");
  }
  // Runs after a failed assertion too, and before the fixture is destroyed. MNT_DETACH detaches
  // the mount even while something still uses it.
  void TearDown() override {
    if (mounted) ::umount2(mounted->c_str(), MNT_DETACH);
  }
  // Stays empty until a mount has succeeded, so TearDown has nothing to undo in the other test or
  // after a skip.
  std::optional<fs::path> mounted;
};

TEST_F(DownloadFolder, ALinkInsideIsRemovedAsALink) {
  ASSERT_TRUE(streamline::fresh_download_dir(download));
  EXPECT_TRUE(fs::is_empty(download));
  // The first call already removed the link made in SetUp, so a new one is needed to put
  // finish_download to the same test.
  fs::create_directory_symlink(elsewhere, download / "link");
  streamline::DownloadState state;
  streamline::finish_download(state, download, {}, "done", 0);
  EXPECT_FALSE(fs::exists(download));
  EXPECT_EQ(read_bytes(elsewhere / "precious.txt"), "precious");
}

TEST_F(DownloadFolder, AMountInsideIsNeverEmptied) {
  fs::create_directories(download / "mnt");
  // A bind mount needs privileges that an ordinary user or a container often lacks, hence a skip
  // instead of a failure.
  if (::mount(elsewhere.c_str(), (download / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind mount: " << std::strerror(errno);
  mounted = download / "mnt";
  auto fresh = streamline::fresh_download_dir(download);
  ASSERT_FALSE(fresh);
  // The system refuses to remove a directory that is a mount point with EBUSY, which is 16 on
  // Linux; the error names the download folder, not the mount inside it.
  EXPECT_EQ(fresh.error(), "cannot remove " + download.string() + ": Device or resource busy (os error 16)");
  EXPECT_EQ(read_bytes(elsewhere / "precious.txt"), "precious");
  streamline::DownloadState state;
  // Runs with the mount still in place: afterwards the staged files are gone, while the file
  // behind the mount is still there.
  streamline::finish_download(state, download, {}, "done", 0);
  EXPECT_EQ(read_bytes(elsewhere / "precious.txt"), "precious");
  EXPECT_FALSE(fs::exists(download / "stage"));
}

}  // namespace
