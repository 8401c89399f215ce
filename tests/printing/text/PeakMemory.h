#pragma once
// The peak resident memory of this process over a step: the kernel's high-water mark, set back to the
// current size first.

#include <cstddef>
#include <fstream>
#include <string>

namespace kestrane::test {

inline std::size_t StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(key.size()));
  return 0;
}

// How far the step took the resident memory above what it was before, in MiB.
template <typename Step>
std::size_t PeakGrowthMiB(Step step) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = StatusKiB("VmRSS:");
  step();
  const std::size_t peak = StatusKiB("VmHWM:");
  return peak > before ? (peak - before) / 1024 : 0;
}

}  // namespace kestrane::test
