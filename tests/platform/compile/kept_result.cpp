// Compiles cleanly: the same calls with their answers used, and the
// comparisons tests rely on.
#include <string>

#include "platform/error.h"
#include "platform/result.h"

Result<int> answer();
platform::Outcome<void> system_call();

bool uses_both() {
  const Result<int> value = answer();
  const Result<int> same = 1;
  const Result<void> done;
  return value == same && value == 1 && value != std::unexpected(std::string("no")) && done == ok() &&
         system_call().has_value();
}
