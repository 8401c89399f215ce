#include "printing/JobFilePath.h"

#include <filesystem>

#include "printing/JobFileInfo.h"

namespace kestrane {

std::string JobFilePath(const TJobFileInfo& info) {
  const std::filesystem::path name = std::filesystem::path(info.file_name).relative_path();
  if (info.folder.empty()) return name.string();
  return (std::filesystem::path(info.folder) / name).string();
}

}  // namespace kestrane
