#include "printing/queries/WmiJobLookup.h"

#include "core/TextUtils.h"
#include "platform/wmi/WmiCondition.h"
#include "printing/queries/WmiConverters.h"
#include "printing/queries/WmiQuery.h"

namespace kestrane {

std::uint32_t FindJobIdByWmi(const std::string& filePath) {
  const std::string fileName = filePath.substr(filePath.find_last_of('/') + 1);
  // A job's Name is "printer, id"; the file name is what the document is called.
  const std::string where = "Document LIKE '%" + EscapeWqlString(EscapeWqlLike(fileName)) + "%'";
  const TWmiResult jobs = QueryWmi("Win32_PrintJob", {"JobId"}, where, "", false);
  if (jobs.empty()) return 0;
  try {
    const TNullableLongWord id = WmiToNullableLongWord(jobs.back().Value("JobId"));
    return id.HasValue() ? id.GetValue() : 0;
  } catch (const EConvertError&) {
    return 0;
  }
}

}  // namespace kestrane
