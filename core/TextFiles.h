#pragma once
// Line files (site lists, extra certificate names) that users may also edit by hand.

#include <filesystem>
#include <string>
#include <vector>

namespace kestrane {

// The lines of the file; CRLF, LF and CR all end a line. A missing file is created empty (0600) first,
// so the result is an empty list.
std::vector<std::string> ReadTextFileLines(const std::filesystem::path& path);

}  // namespace kestrane
