// Any bytes as a mod.json with saved choices, and as the saved choices and
// enabled cheats files. Never crashes; every option is a toggle with "true" or
// "false", or a select whose value is one of its choices when it has any;
// `unsafe_path` follows is_safe_rel_path.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mods/mod_json.h"
#include "mods/text.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "mods_json_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string choices_text = in.ConsumeRandomLengthString(256);
  const std::string text = in.ConsumeRemainingBytesAsString();

  auto saved = mods::parse_saved_choices(choices_text);
  const mods::Choices* choices = nullptr;
  if (saved && !saved->empty()) choices = &saved->begin()->second;
  mods::ModJson parsed = mods::parse_mod_json(text, choices);
  check(parsed.meta.has_value() != parsed.meta_error.has_value(), "meta and its error together or neither");
  for (const mods::ModOption& o : parsed.options) {
    if (o.kind == "toggle") {
      check(o.value == "true" || o.value == "false", "toggle value");
      check(o.choices.empty(), "toggle with choices");
    } else {
      check(o.kind == "select", "unknown kind");
      if (!o.choices.empty())
        check(std::any_of(o.choices.begin(), o.choices.end(), [&](const auto& c) { return c.id == o.value; }),
              "select value is no choice");
    }
    check(o.unsafe_path == (!o.path.empty() && !mods::is_safe_rel_path(o.path)), "unsafe_path");
    (void)mods::ojson(o).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  (void)mods::parse_enabled_cheats(text);
  (void)mods::split_list(text);
  (void)mods::is_listable_mod_name(text);
  return 0;
}
