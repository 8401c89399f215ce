#include "printing/JobFilePath.h"

#include <filesystem>

#include "printing/JobFileInfo.h"

namespace kestrane {

std::string JobFilePath(const TJobFileInfo& info) {
  const std::filesystem::path name = std::filesystem::path(info.file_name).relative_path();
  // The name comes from the page: it must not reach files outside the job's folder.
  for (const std::filesystem::path& part : name)
    if (part == "..") throw EJobFileInfo("FileInfo invalid. file_name must stay inside the job folder");
  if (info.folder.empty()) return name.string();
  return (std::filesystem::path(info.folder) / name).string();
}

}  // namespace kestrane
