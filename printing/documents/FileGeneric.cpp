/*
 * Prints one file as a single spooler job. The MIME type comes from the file's content. Office
 * types are converted to PDF first. Any other type is submitted only in a format the printer
 * lists, and otherwise printing fails.
 */
#include "printing/documents/FileGeneric.h"

#include <fmt/printf.h>

#include <algorithm>

#include "printing/documents/FileTyping.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/documents/OfficeConversion.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

// Exact string match against the printer's accepted formats, with no wildcard or parameter
// handling.
bool Takes(const std::vector<std::string>& formats, const std::string& format) {
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

}  // namespace

std::unique_ptr<TFileBase> TJobFileGenericInfo::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileGeneric>(JobFilePath(*this), printer, this);
}

std::unique_ptr<TJobFileInfo> CreateGenericFileInfo(const Json&) { return std::make_unique<TJobFileGenericInfo>(); }

void RegisterGenericFileType() { RegisterJobFileType(kGenericFileKey, CreateGenericFileInfo); }

bool TFileGeneric::IsOfficeContent(const std::string& mimeType) const { return IsOfficeMimeType(mimeType); }

// Copies below 1 return job 0 before the printer or the file is checked at all.
std::uint32_t TFileGeneric::PrintAll() {
  TPrinter& printer = Printer();
  if (printer.GetCopies() < 1) return 0;
  // Refused as drawn files are, before a conversion is spent on it.
  printer.CheckTakesDocuments();
  const std::string mimeType = FileMimeType(FilePath());
  if (IsOfficeContent(mimeType)) return PrintThroughOffice(mimeType);

  // Example: text/x-python on a printer that lists text/plain but not that exact type is submitted
  // as text/plain.
  const std::vector<std::string> formats = printer.GetDocumentFormats();
  std::string format;
  if (Takes(formats, mimeType))
    format = mimeType;
  else if (mimeType.starts_with("text/") && Takes(formats, "text/plain"))
    format = "text/plain";  // a script or a listing prints as the text it is
  // Anything else would reach the device as raw bytes, or be refused by the spooler.
  if (format.empty())
    throw EPrinter(fmt::sprintf("No print handler is available for %s", Description() ? Description()->file_name : FilePath()));
  return static_cast<std::uint32_t>(printer.SubmitFile(FilePath(), format));
}

// The module is chosen from both the MIME type and the file name. The conversion object stays in
// scope until SubmitFile returns with its PDF path. The two office errors become EPrinter, so
// callers see one kind of failure.
std::uint32_t TFileGeneric::PrintThroughOffice(const std::string& mimeType) {
  const std::string name = Description() ? Description()->file_name : FilePath();
  const std::string module = OfficeModuleOf(mimeType, name);
  try {
    const TJobFileInfo* description = Description();
    const TOfficeConversion conversion(FilePath(), module, "", description ? description->origin : std::string(),
                                       description ? description->stop : std::stop_token());
    return static_cast<std::uint32_t>(Printer().SubmitFile(conversion.PdfPath(), "application/pdf"));
  } catch (const EOfficeMissing& error) {
    throw EPrinter(OfficeMissingText(module, error));
  } catch (const EOfficeDocument& error) {
    throw EPrinter(fmt::sprintf("Error on printing %s: %s", name, error.what()));
  }
}

}  // namespace kestrane
