#pragma once
// Whether this process has a file mapped whose path contains `name` (a library opened on first use).

#include <fstream>
#include <string>

namespace kestrane::test {

inline bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace kestrane::test
