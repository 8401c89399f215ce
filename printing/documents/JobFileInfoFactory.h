#pragma once
// Turns the file entries of a job's file list into descriptions. The description class comes from a
// registry per file_type that each renderer fills in; a type whose renderer is not registered takes
// the road of file_type 1, which chooses by the file name.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Json.h"
#include "printing/documents/JobFileInfo.h"

namespace kestrane {

// The registry key of the descriptions of files that are neither images nor office documents.
inline constexpr int kGenericFileKey = 1;

// Makes the description of a file type, reading and checking the type's own keys of the entry.
using TJobFileInfoCreator = std::function<std::unique_ptr<TJobFileInfo>(const Json& entry)>;

// Registers the description of a file type (0, 2 to 8) or, under kGenericFileKey, of the files the
// name road finds neither images nor office documents. Returns the creator it replaced.
TJobFileInfoCreator RegisterJobFileType(int fileType, TJobFileInfoCreator creator);

// A registration for as long as the object lives; the one it replaced comes back afterwards.
class TJobFileTypeRegistration {
 public:
  TJobFileTypeRegistration(int fileType, TJobFileInfoCreator creator);
  ~TJobFileTypeRegistration();
  TJobFileTypeRegistration(const TJobFileTypeRegistration&) = delete;
  TJobFileTypeRegistration& operator=(const TJobFileTypeRegistration&) = delete;

 private:
  int fileType_;
  TJobFileInfoCreator previous_;
};

bool IsOfficeDocument(const std::string& fileName);

// An integer key of a file entry (`fallback` when absent or of another kind) that must lie in
// [low, high]; otherwise, or when it is a fractional number, EJobFileInfo with `message`.
std::int32_t CheckedEntryInt(const Json& entry, const char* key, std::int64_t fallback, std::int64_t low,
                             std::int64_t high, const char* message);

using TJobFileInfoList = std::vector<std::unique_ptr<TJobFileInfo>>;

class TJobFileInfoFactory {
 public:
  std::unique_ptr<TJobFileInfo> CreateFileInfo(const Json& entry);
  // One description per element, in order; a JSON object is read member value by member value and a
  // scalar gives an empty list.
  TJobFileInfoList CreateFileInfoList(const Json& entries);
  // Parses the text first; a syntax error is raised with the JSON reader's message.
  TJobFileInfoList CreateFileInfoList(const std::string& text);
};

}  // namespace kestrane
