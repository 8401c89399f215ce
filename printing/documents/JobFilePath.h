#pragma once
// Where the file of a description was extracted: its folder and its name.

#include <string>

namespace kestrane {

class TJobFileInfo;

// The folder + file name; a name that would leave the folder raises EUnsafePath. Without a folder the
// name is used as it stands.
std::string JobFilePath(const TJobFileInfo& info);

}  // namespace kestrane
