/*
 * Converts one office document to PDF through the shared keeper and turns the keeper's reply into
 * EOfficeMissing or EOfficeDocument. The tools live in one static built on first use and guarded
 * by a mutex. Each conversion reads a copy, so swapping the tools affects only later conversions.
 * The PDF is written into a fresh folder beside the source. That folder is removed if the
 * constructor fails and by the destructor otherwise, so PdfPath is valid only while the object
 * lives.
 */
#include "printing/documents/OfficeConversion.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "printing/documents/OfficeKeeper.h"

namespace kestrane {
namespace {

// Held by GetOfficeTools and SetOfficeTools around every read or swap of Tools().
std::mutex toolsLock;

// Prefers office_to_pdf.py in the running executable's folder, found through /proc/self/exe; when
// that link cannot be read or no regular file is there, the compiled-in KESTRANE_OFFICE_HELPER
// path is used.
std::string DefaultHelper() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside = exe.parent_path() / "office_to_pdf.py";
    if (std::filesystem::is_regular_file(beside, error)) return beside.string();
  }
  return KESTRANE_OFFICE_HELPER;
}

TOfficeTools& Tools() {
  // A function-local static, so the helper path is looked up once, on first call.
  static TOfficeTools tools = [] {
    TOfficeTools made;
    made.helper = DefaultHelper();
    return made;
  }();
  return tools;
}

bool IsProgram(const std::string& path) {
  std::error_code error;
  // A file that exists but lacks execute permission counts as not installed too.
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string TimedOutText(const TOfficeTools& tools, bool answered) {
  if (!answered)
    return fmt::format("LibreOffice did not answer within {} seconds", tools.timeout.count());
  return fmt::format("The conversion took longer than {} seconds and was stopped", tools.timeout.count());
}

std::filesystem::path MakePrivateFolder(const std::filesystem::path& parent) {
  // mkdtemp replaces the X's in place and creates the folder readable only by its owner.
  std::string pattern = (parent / ".office-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw EOfficeDocument(fmt::format("A folder for the conversion cannot be made in {}", parent.string()));
  return pattern;
}

}  // namespace

TOfficeTools GetOfficeTools() {
  const std::lock_guard guard(toolsLock);
  return Tools();
}

TOfficeTools SetOfficeTools(TOfficeTools tools) {
  const std::lock_guard guard(toolsLock);
  // After the swap, the parameter holds the old tools, which are returned.
  std::swap(Tools(), tools);
  return tools;
}

std::string OfficeApplicationName(const std::string& module) {
  if (module == "calc") return "Calc";
  if (module == "impress") return "Impress";
  // Any other module name, an empty one included, falls back to Writer.
  return "Writer";
}

std::string OfficeMissingText(const std::string& module, const EOfficeMissing& error) {
  return fmt::sprintf("LibreOffice %s seems not to be installed in this machine. %s %s: %s",
                      OfficeApplicationName(module), "\r\n", "EOfficeMissing", error.what());
}

TOfficeConversion::TOfficeConversion(const std::string& source, const std::string& module,
                                     const std::string& password, const std::string& owner,
                                     const std::stop_token& stop) {
  const TOfficeTools tools = GetOfficeTools();
  // Only a program that is not there is missing; one that is slow to start is waited for.
  if (!IsProgram(tools.soffice)) throw EOfficeMissing(tools.soffice + " is not installed");
  // Made absolute so that a bare name such as "a.docx" gets the working folder as its parent.
  const std::filesystem::path file = std::filesystem::absolute(source);
  folder_ = MakePrivateFolder(file.parent_path());
  try {
    pdf_ = (folder_ / "document.pdf").string();

    const TOfficeReply result = OfficeKeeper().Convert(tools, owner, module, file.string(), pdf_, password, stop);
    const std::string& reason = result.reason;
    // Stop and timeout are checked before the status because the instance reports both with
    // kOfficeGone, which would otherwise read as LibreOffice stopping.
    if (result.stopped) throw EOfficeDocument("The conversion was stopped");
    if (result.timedOut) throw EOfficeDocument(TimedOutText(tools, result.answered));
    switch (result.status) {
      case kOfficeConverted:
        break;
      case kOfficeMissing:
        throw EOfficeMissing(reason);
      case kOfficeDocument:
      case kOfficeExport:
        throw EOfficeDocument(reason);
      case kOfficeEnded:
      case kOfficeGone:
        // With the default limit of 2 << 30 bytes, the shift by 20 prints 2048 MB.
        throw EOfficeDocument(fmt::format("LibreOffice stopped before the document was converted (it may use {} MB): {}",
                                          tools.memoryLimit >> 20, reason));
      default:
        throw EOfficeDocument(fmt::format("The conversion failed with exit status {}: {}", result.status, reason));
    }
    std::error_code error;
    // Both the error and a zero size are checked, since an empty file is no usable PDF either.
    if (std::filesystem::file_size(pdf_, error) == 0 || error) throw EOfficeDocument("LibreOffice made no PDF");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder is removed here
    // before rethrowing.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

TOfficeConversion::~TOfficeConversion() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace kestrane
