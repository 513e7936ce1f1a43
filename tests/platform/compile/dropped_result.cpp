// Must not compile with warnings as errors: a failure that is dropped without
// a word is a bug the compiler can see.
#include "platform/error.h"
#include "platform/result.h"

Result<int> answer();
platform::Outcome<void> system_call();

void drops_both() {
  answer();
  system_call();
}
