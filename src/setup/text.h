#pragma once
// ASCII case changes for outside values (environment, names in a dump).

#include <string>
#include <string_view>

namespace setup {

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

}  // namespace setup
