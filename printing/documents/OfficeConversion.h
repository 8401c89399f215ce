#pragma once
// Office documents turned into PDF by a private LibreOffice kept warm between one page's documents
// (OfficeKeeper): a small UNO helper run by python3 starts soffice headless and invisible with a
// private profile (a copy of a pristine one) and HOME, loads each document hidden and read-only with macros never executed, links never updated and
// nothing fetched or read that the document only links to, and exports it. The password goes to the
// helper on its standard input. LibreOffice's address space is bounded, and a conversion that takes too
// long is killed with every process the helper started; both end as a document error, never as a
// missing LibreOffice.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "core/Exceptions.h"

namespace kestrane {

// LibreOffice, the application the document needs, or its UNO bridge is not installed.
class EOfficeMissing : public Exception {
 public:
  using Exception::Exception;
};

// The document cannot be opened (a missing or wrong password among others) or exported.
class EOfficeDocument : public Exception {
 public:
  using Exception::Exception;
};

struct TOfficeTools {
  std::string python = "/usr/bin/python3";
  // The helper beside the executable, else the one the build knows.
  std::string helper;
  std::string soffice = "/usr/bin/soffice";
  // The whole conversion, LibreOffice's start included: a first start on a busy machine is slow.
  std::chrono::seconds timeout{120};
  // LibreOffice's address space in bytes; a document that needs more ends its conversion.
  std::uint64_t memoryLimit = std::uint64_t{2} << 30;
  // How long LibreOffice is kept after its last document.
  std::chrono::seconds idle{300};
  // Where the pristine profile is kept; empty: the agent's private temporary folder.
  std::filesystem::path profiles;
};

TOfficeTools GetOfficeTools();
// Replaces the tools (for tests that point at other programs); returns the ones replaced.
TOfficeTools SetOfficeTools(TOfficeTools tools);

// "Writer", "Calc" or "Impress" for the helper's module name.
std::string OfficeApplicationName(const std::string& module);
// The text for a missing application: its name, a line break, the failure's kind and message.
std::string OfficeMissingText(const std::string& module, const EOfficeMissing& error);

class TOfficeConversion {
 public:
  // Converts `source` with the module ("writer", "calc", "impress") into a PDF inside a new private
  // folder beside the source, with a LibreOffice that has served no other owner than `owner` (the
  // page that sent the document). A stop ends the conversion at once, as a document error.
  TOfficeConversion(const std::string& source, const std::string& module, const std::string& password,
                    const std::string& owner, const std::stop_token& stop = {});
  // Removes the folder with everything in it.
  ~TOfficeConversion();
  TOfficeConversion(const TOfficeConversion&) = delete;
  TOfficeConversion& operator=(const TOfficeConversion&) = delete;

  const std::string& PdfPath() const { return pdf_; }

 private:
  std::filesystem::path folder_;
  std::string pdf_;
};

}  // namespace kestrane
