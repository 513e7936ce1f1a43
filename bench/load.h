#pragma once
// The machine's load average, printed beside a benchmark's figures: on a
// shared machine a ratio means little without it.

#include <fstream>
#include <string>

inline std::string load_average() {
  std::string one, five, fifteen;
  std::ifstream("/proc/loadavg") >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}
