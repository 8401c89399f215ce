#pragma once
// Whether a process (this one by default) has a file mapped whose path contains `name`, as a library
// opened on first use is once it has been used.

#include <fstream>
#include <string>

namespace kestrane::test {

inline bool Mapped(const std::string& name, const std::string& process = "self") {
  std::ifstream maps("/proc/" + process + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace kestrane::test
