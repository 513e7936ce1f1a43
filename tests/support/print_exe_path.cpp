// Prints what executable_path() answers once a line arrives on standard input,
// so a test can replace the program file in between, as a self-update does.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/fs.h"

int main() {
  std::string line;
  std::getline(std::cin, line);
  auto exe = platform::executable_path();
  std::printf("%s\n", exe ? exe->c_str() : "(none)");
  return 0;
}
