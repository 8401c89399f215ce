/*
 * Raises the open-descriptor soft limit to the hard limit and reports the limit in force.
 */
#include "platform/system/DescriptorLimit.h"

#include <sys/resource.h>

namespace kestrane {

std::uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  // A limit that cannot be read is reported as 0.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // On refusal the old soft limit is reported, so 1024 stays 1024.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace kestrane
