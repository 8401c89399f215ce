#include "printing/documents/OfficeConversion.h"

#include <fmt/format.h>
#include <fmt/printf.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "platform/system/ChildProcess.h"

namespace kestrane {
namespace {

constexpr int kExitMissing = 3;
constexpr int kExitDocument = 4;
constexpr int kExitExport = 5;
constexpr int kExitEnded = 6;
constexpr std::size_t kMaxReason = 500;
// What the helper writes once LibreOffice has answered it.
constexpr const char* kAnswered = "LibreOffice answered";

std::mutex toolsLock;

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
  static TOfficeTools tools = [] {
    TOfficeTools made;
    made.helper = DefaultHelper();
    return made;
  }();
  return tools;
}

// The helper says why on its last line; a line of its own is enough for a message.
std::string Reason(const std::string& output) {
  std::size_t end = output.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return "";
  const std::size_t start = output.rfind('\n', end);
  std::string line = output.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
  if (line.size() > kMaxReason) line.resize(kMaxReason);
  return line;
}

bool IsProgram(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string TimedOutText(const TOfficeTools& tools, const std::string& output) {
  if (output.find(kAnswered) == std::string::npos)
    return fmt::format("LibreOffice did not answer within {} seconds", tools.timeout.count());
  return fmt::format("The conversion took longer than {} seconds and was stopped", tools.timeout.count());
}

std::filesystem::path MakePrivateFolder(const std::filesystem::path& parent) {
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
  std::swap(Tools(), tools);
  return tools;
}

std::string OfficeApplicationName(const std::string& module) {
  if (module == "calc") return "Calc";
  if (module == "impress") return "Impress";
  return "Writer";
}

std::string OfficeMissingText(const std::string& module, const EOfficeMissing& error) {
  return fmt::sprintf("LibreOffice %s seems not to be installed in this machine. %s %s: %s",
                      OfficeApplicationName(module), "\r\n", "EOfficeMissing", error.what());
}

TOfficeConversion::TOfficeConversion(const std::string& source, const std::string& module,
                                     const std::string& password) {
  const TOfficeTools tools = GetOfficeTools();
  // Only a program that is not there is missing; one that is slow to start is waited for.
  if (!IsProgram(tools.soffice)) throw EOfficeMissing(tools.soffice + " is not installed");
  const std::filesystem::path file = std::filesystem::absolute(source);
  folder_ = MakePrivateFolder(file.parent_path());
  try {
    const std::filesystem::path profile = folder_ / "profile", home = folder_ / "home", temp = folder_ / "tmp";
    std::filesystem::create_directory(home);
    std::filesystem::create_directory(temp);
    pdf_ = (folder_ / "document.pdf").string();

    TProcessOptions options;
    options.timeout = tools.timeout;
    options.ownProcessGroup = true;
    // Nothing of the user's own office settings is read or changed.
    options.environment["HOME"] = home.string();
    options.environment["TMPDIR"] = temp.string();
    TProcessResult result;
    try {
      result = RunProcess({tools.python, tools.helper, tools.soffice, module, profile.string(), file.string(), pdf_,
                           std::to_string(tools.memoryLimit)},
                          password, options);
    } catch (const EChildProcess& error) {
      throw EOfficeMissing(error.what());
    }
    const std::string reason = Reason(result.output);
    if (result.timedOut) throw EOfficeDocument(TimedOutText(tools, result.output));
    switch (result.exitCode) {
      case 0:
        break;
      case kExitMissing:
        throw EOfficeMissing(reason);
      case kExitDocument:
      case kExitExport:
        throw EOfficeDocument(reason);
      case kExitEnded:
        throw EOfficeDocument(fmt::format("LibreOffice stopped before the document was converted (it may use {} MB): {}",
                                          tools.memoryLimit >> 20, reason));
      default:
        throw EOfficeDocument(fmt::format("The conversion failed with exit status {}: {}", result.exitCode, reason));
    }
    std::error_code error;
    if (std::filesystem::file_size(pdf_, error) == 0 || error) throw EOfficeDocument("LibreOffice made no PDF");
  } catch (...) {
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
