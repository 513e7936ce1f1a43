/*
 * Checks transfer::sha256_file against well-known digests, against OpenSSL's one-call digest at
 * sizes near 1 MiB, and for its error text on paths that cannot be read. The fixture writes each
 * input into the test's temporary folder and returns the path, which goes straight to the
 * function. The inputs without a digest written here are hashed a second time from memory for
 * comparison.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "common/file_bytes.h"
#include "common/temp_dir.h"
#include "platform/error.h"
#include "platform/path.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;

class Sha256File : public test_support::TempDirTest {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = m_dir / name;
    test_support::write_bytes(path, bytes);
    return path;
  }
};

// The digest of bytes held in memory, in one call: the reference for the
// streamed digest around the buffer's size.
std::string one_shot(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits for each byte keep leading zeros, 0x0a giving "0a", so the 32 bytes make 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

TEST_F(Sha256File, KnownVectors) {
  EXPECT_EQ(transfer::sha256_file(write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(transfer::sha256_file(write("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(transfer::sha256_file(write("million", std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_F(Sha256File, AroundTheBufferSize) {
  constexpr std::size_t MIB = 1 << 20;
  // One byte short of a MiB, exact multiples, one byte over, and a tail of 17 bytes after three
  // full blocks.
  for (std::size_t size : {MIB - 1, MIB, MIB + 1, 2 * MIB, 3 * MIB + 17}) {
    std::string bytes(size, '\0');
    // The pattern repeats every 1792 bytes, which does not divide 1 MiB, so neighbouring blocks
    // differ. A block hashed twice in place of the next one, or out of order, would change the
    // digest.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    EXPECT_EQ(transfer::sha256_file(write("data", bytes)), one_shot(bytes)) << size;
  }
}

TEST_F(Sha256File, UnreadablePaths) {
  // The system's own answers: Windows refuses to open a folder as a file
  // (access denied) where Linux opens it and fails the read.
#ifdef _WIN32
  const std::string folder_text = platform::system_error_text(5);   // ERROR_ACCESS_DENIED
  const std::string missing_text = platform::system_error_text(2);  // ERROR_FILE_NOT_FOUND
#else
  const std::string folder_text = "Is a directory (os error 21)";
  const std::string missing_text = "No such file or directory (os error 2)";
#endif
  fs::path folder = m_dir / "folder";
  fs::create_directories(folder);
  EXPECT_EQ(transfer::sha256_file(folder).error(), "cannot read " + platform::to_utf8(folder) + ": " + folder_text);
  fs::path missing = m_dir / "missing";
  EXPECT_EQ(transfer::sha256_file(missing).error(), "cannot read " + platform::to_utf8(missing) + ": " + missing_text);
}

}  // namespace
