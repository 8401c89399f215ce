#pragma once
// Where the file of a description was extracted: its folder and its name.

#include <string>

namespace kestrane {

class TJobFileInfo;

// The folder ends in a delimiter or is empty; a name with a leading delimiter stays inside it, and one
// that climbs out of it with ".." raises EJobFileInfo.
std::string JobFilePath(const TJobFileInfo& info);

}  // namespace kestrane
