/*
 * Builds job file descriptions from JSON entries through a registry of creators keyed by file
 * type, shared by the whole process and guarded by one mutex. CreateFileInfo checks the common
 * keys, chooses a creator by file_type or by the file name, then fills in the shared fields and,
 * for duplexable descriptions, the page options. Registrations can be made and undone at any time.
 * A creator is copied out under the lock and runs without it.
 */
#include "printing/documents/JobFileInfoFactory.h"
#include "core/TextUtils.h"

#include <FreeImage.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "printing/documents/FileBase.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

struct TRegistry {
  std::mutex lock;
  std::map<int, TJobFileInfoCreator> creators;
};

TRegistry& Registry() {
  // A function-local static is built on first use, so registrations made while other files'
  // statics are starting up still find the registry.
  static TRegistry registry;
  return registry;
}

TJobFileInfoCreator Creator(int key) {
  TRegistry& registry = Registry();
  const std::lock_guard guard(registry.lock);
  const auto found = registry.creators.find(key);
  // The creator is returned as a copy, so it stays usable even if its type is registered again or
  // removed while it runs. An empty one means there is none.
  return found == registry.creators.end() ? TJobFileInfoCreator() : found->second;
}

// Stands in while no renderer for plain files is registered: the entry is accepted like any other
// and fails only when it is printed.
class TJobFileUnsupportedInfo final : public TJobFileInfo {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter&) override {
    // Throws only when the job is printed, not when its list is read.
    throw EPrinter(fmt::format("{}: No renderer for this file type", file_name));
  }
};

// By the name alone: the file is not extracted yet, and probing a path the page chose would open
// unrelated files.
bool IsReadableImageName(const std::string& fileName) {
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(fileName.c_str());
  // FreeImage guesses the format from the extension alone here, and the format must also be one it
  // can read.
  return format != FIF_UNKNOWN && FreeImage_FIFSupportsReading(format);
}

int NameRoadKey(const std::string& fileName) {
  // Key 0 is for images and key 2 for office documents; every other name goes to the generic key.
  if (IsReadableImageName(fileName)) return 0;
  if (IsOfficeDocument(fileName)) return 2;
  return kGenericFileKey;
}

std::unique_ptr<TJobFileInfo> CreateOfType(int fileType, const std::string& fileName, const Json& entry) {
  // Only 0 and 2 to 8 may pick their own creator. A file_type of 1, or any other number such as 9
  // or -3, is chosen by name.
  const bool listed = fileType == 0 || (fileType >= 2 && fileType <= 8);
  if (listed)
    if (TJobFileInfoCreator creator = Creator(fileType)) return creator(entry);
  int key = NameRoadKey(fileName);
  TJobFileInfoCreator creator = Creator(key);
  // A name that looks like an image or office document whose renderer is not registered falls back
  // to the generic creator.
  if (!creator && key != kGenericFileKey) creator = Creator(kGenericFileKey);
  if (!creator) return std::make_unique<TJobFileUnsupportedInfo>();
  return creator(entry);
}

}  // namespace

TJobFileInfoCreator RegisterJobFileType(int fileType, TJobFileInfoCreator creator) {
  TRegistry& registry = Registry();
  const std::lock_guard guard(registry.lock);
  // operator[] inserts an empty creator when none was registered, so `previous` is empty then. The
  // erase below also removes that inserted entry.
  TJobFileInfoCreator previous = std::move(registry.creators[fileType]);
  // Registering an empty creator removes the type.
  if (creator)
    registry.creators[fileType] = std::move(creator);
  else
    registry.creators.erase(fileType);
  return previous;
}

TJobFileTypeRegistration::TJobFileTypeRegistration(int fileType, TJobFileInfoCreator creator)
    : fileType_(fileType), previous_(RegisterJobFileType(fileType, std::move(creator))) {}

// Puts back the creator this registration replaced; if that was empty, the type is removed.
TJobFileTypeRegistration::~TJobFileTypeRegistration() { RegisterJobFileType(fileType_, std::move(previous_)); }

bool IsOfficeDocument(const std::string& fileName) {
  static constexpr std::array<const char*, 9> kExtensions = {".doc", ".docx", ".rtf", ".xls", ".xlsx",
                                                             ".ppt", ".pps",  ".pptx", ".odt"};
  // Only the last extension counts, compared in lower case: "REPORT.DOCX" matches,
  // "report.docx.zip" does not, and a name with no dot never does.
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = LowerAscii(fileName.substr(dot));
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::int32_t CheckedEntryInt(const Json& entry, const char* key, std::int64_t fallback, std::int64_t low,
                             std::int64_t high, const char* message) {
  const std::int64_t value = JsonInt(entry, key, fallback);
  // The range is checked on the 64-bit value before narrowing, so any value that passes fits in 32
  // bits.
  if (value < low || value > high || JsonIsFraction(entry, key)) throw EJobFileInfo(message);
  return static_cast<std::int32_t>(value);
}

std::unique_ptr<TJobFileInfo> TJobFileInfoFactory::CreateFileInfo(const Json& entry) {
  if (!entry.is_object()) throw EJobFileInfo("FileInfo invalid. Must be a JSON object");
  const std::string fileName = JsonString(entry, "file_name");
  const std::string docName = JsonString(entry, "doc_name");
  const std::int32_t contentType = JsonInt32(entry, "file_content_type", -1);
  const std::int32_t copies = JsonInt32(entry, "copies", 0);
  if (fileName.empty()) throw EJobFileInfo("FileInfo invalid. Must have file_name property");
  // An entry without copies reads as 0 and is refused here.
  if (copies <= 0) throw EJobFileInfo("FileInfo invalid. Must have copies property and must be greater than 0");

  const std::int64_t fileType = JsonInt(entry, "file_type", 1);
  std::unique_ptr<TJobFileInfo> info =
      CreateOfType(fileType < INT32_MIN || fileType > INT32_MAX ? 1 : static_cast<int>(fileType), fileName, entry);
  // Only duplexable descriptions read the page options; other kinds ignore these keys.
  if (auto* duplexable = dynamic_cast<TJobFileInfoDuplexable*>(info.get())) {
    duplexable->range = JsonString(entry, "range");
    duplexable->manual_duplex = JsonBool(entry, "manual_duplex");
    duplexable->duplex_message = JsonString(entry, "duplex_message");
    duplexable->reverse = JsonBool(entry, "reverse");
  }
  // The password is read only for types that support one, so GetPassword never sees it for others.
  if (info->SupportsPassword()) info->password = JsonString(entry, "password");
  // These fields are set on every description, whichever creator made it.
  info->doc_name = docName;
  info->file_name = fileName;
  info->copies = copies;
  info->file_content_type = contentType;
  return info;
}

TJobFileInfoList TJobFileInfoFactory::CreateFileInfoList(const Json& entries) {
  TJobFileInfoList list;
  if (!entries.is_array() && !entries.is_object()) return list;
  // The first entry that fails throws, and the descriptions already made are dropped with the
  // list.
  for (const Json& element : entries) list.push_back(CreateFileInfo(element));
  return list;
}

TJobFileInfoList TJobFileInfoFactory::CreateFileInfoList(const std::string& text) {
  Json entries;
  try {
    entries = ParseJson(text);
  } catch (const Json::exception& error) {
    // Not only syntax: a number too large for a double ("1e999") is the reader's out_of_range.
    throw EJobFileInfo(error.what());
  }
  return CreateFileInfoList(entries);
}

}  // namespace kestrane
