// The page-message reader both shells use (the nesting check, then the parse
// that notes repeated keys), fed arbitrary bytes. Checked against nlohmann's
// own reader and a plain SAX walk that counts depth and repeats.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/message.h"

namespace {

using shell::json;

// The deepest nesting of arrays and objects, and whether any object repeats a key.
struct Walk : nlohmann::json_sax<json> {
  std::size_t depth = 0, deepest = 0;
  std::vector<std::set<std::string>> keys;  // one set per open container (arrays: unused)
  bool repeats = false;

  bool open(bool object) {
    deepest = std::max(deepest, ++depth);
    keys.emplace_back();
    (void)object;
    return true;
  }
  bool close() {
    --depth;
    keys.pop_back();
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& k) override {
    if (!keys.back().insert(k).second) repeats = true;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Small caps too, so deep inputs reach both sides of the check.
  for (std::size_t cap : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) (void)shell::nests_deeper_than(text, cap);
  // The shells refuse a message nested past the cap before parsing it.
  if (shell::nests_deeper_than(text, shell::MESSAGE_DEPTH_CAP)) return 0;

  shell::ParsedMessage parsed = shell::parse_message(text);
  Walk walk;
  const bool valid = json::sax_parse(text, &walk);
  if (parsed.value.is_discarded() == valid) std::abort();
  if (!valid) return 0;

  // For valid JSON the nesting check counts what the parser sees. The
  // parser ends its input at a NUL byte, which the check reads past.
  if (text.find('\0') == std::string_view::npos) {
    if (shell::nests_deeper_than(text, walk.deepest)) std::abort();
    if (walk.deepest > 0 && !shell::nests_deeper_than(text, walk.deepest - 1)) std::abort();
  }

  // Repeats are noted exactly when there are some, and each names an object
  // of the kept value that holds the key.
  if (parsed.repeated.empty() == walk.repeats) std::abort();
  for (const auto& r : parsed.repeated) {
    json::json_pointer pointer(r.object);
    if (!parsed.value.contains(pointer)) std::abort();
    const json& object = parsed.value.at(pointer);
    if (!object.is_object() || !object.contains(r.key)) std::abort();
    (void)shell::repeats_under(parsed.repeated, r.object);
  }
  return 0;
}
