/*
 * Copies an exception's text, dropping a leading bracketed id only when its closing "] " is found.
 */
#include "main/json_text.h"

#include <string_view>

namespace app {

std::string json_reader_message(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace app
