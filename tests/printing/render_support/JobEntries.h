#pragma once
// Reading one file entry of a job through the factory, as the renderers' description tests do.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "printing/documents/JobFileInfoFactory.h"

namespace kestrane::test {

// The description of `{"file_name", "copies": 1, "file_type"` + keys + `}`; null (and a failure)
// when the factory made another kind.
template <class TInfo>
std::unique_ptr<TInfo> ReadEntry(int fileType, const std::string& keys) {
  const Json entry = Json::parse(R"({"file_name": "a", "copies": 1, "file_type": )" + std::to_string(fileType) +
                                 keys + "}");
  std::unique_ptr<TJobFileInfo> info = TJobFileInfoFactory().CreateFileInfo(entry);
  auto* typed = dynamic_cast<TInfo*>(info.get());
  EXPECT_NE(typed, nullptr);
  if (!typed) return nullptr;
  info.release();
  return std::unique_ptr<TInfo>(typed);
}

// Each set of keys must be refused with its message.
template <class TInfo>
void ExpectRefused(int fileType, const std::vector<std::pair<const char*, const char*>>& cases) {
  for (const auto& [keys, message] : cases) {
    try {
      ReadEntry<TInfo>(fileType, keys);
      ADD_FAILURE() << keys;
    } catch (const EJobFileInfo& error) {
      EXPECT_STREQ(error.what(), message) << keys;
    }
  }
}

}  // namespace kestrane::test
