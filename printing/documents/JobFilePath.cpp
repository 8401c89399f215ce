#include "printing/documents/JobFilePath.h"

#include "core/SafeJoin.h"
#include "printing/documents/JobFileInfo.h"

namespace kestrane {

std::string JobFilePath(const TJobFileInfo& info) {
  if (info.folder.empty()) return info.file_name;
  // The name comes from the page: it must not reach files outside the job's folder.
  return SafeJoin(info.folder, info.file_name).string();
}

}  // namespace kestrane
