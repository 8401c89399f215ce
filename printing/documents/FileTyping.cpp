/*
 * Tells a file's MIME type from its content through libmagic, then sorts office types from the
 * rest and chooses the LibreOffice application that prints one. Each call opens and loads its own
 * libmagic handle and closes it on return, so calls share no state.
 */
#include "printing/documents/FileTyping.h"

#include <magic.h>

#include <array>
#include <memory>
#include <string_view>

#include "core/TextUtils.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

// Lets a unique_ptr own the libmagic handle so it is closed on every return and every throw.
struct TMagicClose {
  void operator()(magic_t cookie) const { magic_close(cookie); }
};
using MagicPtr = std::unique_ptr<std::remove_pointer_t<magic_t>, TMagicClose>;

// A text shorter than an ending is passed over, and the match is case-sensitive, so callers lower
// the text first.
bool EndsWithAny(const std::string& text, std::initializer_list<std::string_view> endings) {
  for (std::string_view ending : endings)
    if (text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
      return true;
  return false;
}

}  // namespace

std::string FileMimeType(const std::string& path) {
  // No decompression and no look into archives' members by helper programs: the file is the page's.
  const MagicPtr cookie(magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_NO_CHECK_COMPRESS));
  // A null path makes magic_load read libmagic's default database.
  if (!cookie || magic_load(cookie.get(), nullptr) != 0)
    throw EPrinter(std::string("The file type database cannot be loaded: ") +
                   (cookie && magic_error(cookie.get()) ? magic_error(cookie.get()) : "out of memory"));
  const char* type = magic_file(cookie.get(), path.c_str());
  if (type == nullptr)
    throw EPrinter("The type of " + path + " cannot be read: " +
                   (magic_error(cookie.get()) ? magic_error(cookie.get()) : "unknown error"));
  return type;
}

bool IsOfficeMimeType(const std::string& mimeType) {
  static constexpr std::array<std::string_view, 8> kTypes = {
      "application/msword",   "application/vnd.ms-excel", "application/vnd.ms-powerpoint",
      "application/vnd.ms-office", "application/rtf",     "text/rtf",
      "application/x-ole-storage", "application/CDFV2"};
  for (std::string_view type : kTypes)
    if (mimeType == type) return true;
  // Besides the exact types above, whole families count, such as every OOXML or OpenDocument
  // subtype.
  return mimeType.starts_with("application/vnd.openxmlformats-officedocument.") ||
         mimeType.starts_with("application/vnd.oasis.opendocument.") ||
         mimeType.starts_with("application/vnd.ms-word.") || mimeType.starts_with("application/vnd.ms-excel.") ||
         mimeType.starts_with("application/vnd.ms-powerpoint.");
}

// Spreadsheets are tested before presentations, and anything else counts as a document:
// "application/vnd.oasis.opendocument.presentation" gives "impress", and "application/CDFV2" named
// "Deck.PPTX" gives "impress" by its lowered ending.
std::string OfficeModuleOf(const std::string& mimeType, const std::string& fileName) {
  const std::string name = LowerAscii(fileName);
  if (mimeType.find("excel") != std::string::npos || mimeType.find("spreadsheet") != std::string::npos ||
      EndsWithAny(name, {".xls", ".xlsx", ".ods", ".fods"}))
    return "calc";
  if (mimeType.find("powerpoint") != std::string::npos || mimeType.find("presentation") != std::string::npos ||
      EndsWithAny(name, {".ppt", ".pps", ".pptx", ".odp", ".fodp"}))
    return "impress";
  return "writer";
}

}  // namespace kestrane
