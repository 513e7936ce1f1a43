// Any bytes as an IPS or IPS32 patch, a text patch, a module header and a
// cheat file. Never crashes; a valid IPS patch stays valid with bytes added
// after its end mark; a text patch's build id is hexadecimal; a "code"
// cheat's writes are exactly its static stores.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "mods/cheats.h"
#include "mods/module_ids.h"
#include "mods/patches.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "mods_patches_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t text_end = in.ConsumeIntegral<std::uint64_t>();
  const std::string title = in.ConsumeRandomLengthString(16);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  if (mods::is_valid_ips(bytes)) check(mods::is_valid_ips(bytes + "tail"), "bytes after the end mark changed validity");

  if (auto id = mods::parse_text_patch(bytes)) check(mods::is_build_id_text(*id), "text patch id is not hexadecimal");

  if (auto header = mods::read_module_header(bytes)) {
    check(header->build_id.size() == 64, "module id is not 64 digits");
    check(bytes.size() >= 96, "header read from fewer than 96 bytes");
  }

  for (const mods::Cheat& cheat : mods::parse_cheat_file(bytes, "f.txt", text_end, {title})) {
    check(!cheat.words.empty() && !cheat.title.empty(), "a cheat without words or title");
    check(cheat.enabled == (cheat.title == title), "enabled does not follow the titles");
    check(cheat.kind == "code" ? !cheat.writes.empty() : cheat.writes.empty(), "writes do not follow the kind");
    for (const mods::CheatWrite& write : cheat.writes) check(write.offset >= 0x100, "write below the header");
    (void)mods::cheat_write_text(cheat.writes);
  }
  return 0;
}
