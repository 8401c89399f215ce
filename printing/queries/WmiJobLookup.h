#pragma once
// The spooler job of a just printed file, for printing paths that learn no job id themselves.

#include <cstdint>
#include <string>

namespace kestrane {

// The newest of the current user's unfinished jobs whose document name contains the file name part
// of the path; 0 when there is none or the query fails.
std::uint32_t FindJobIdByWmi(const std::string& filePath);

}  // namespace kestrane
