/*
 * Converts the office file to PDF on construction and hands the result to the PDF renderer, set to
 * fit pages to the sheet and rotate them to the paper. Printing forces collation for the call and
 * then restores the printer's own setting, including when printing throws.
 */
#include "printing/documents/OfficePages.h"

#include "printing/documents/OfficeConversion.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/printer/Printer.h"

namespace kestrane {

TOfficePages::TOfficePages(const std::string& filePath, TPrinter& printer, const TJobFileInfo& description,
                           const std::string& module, const std::string& password)
    : printer_(printer) {
  pdfInfo_.file_name = description.file_name;
  pdfInfo_.sizing = psSheetOrFit;
  pdfInfo_.auto_rotate = true;
  if (description.customPaperSize) pdfInfo_.customPaperSize = std::make_unique<TCustomPaperSize>(*description.customPaperSize);
  // A local, so its destructor removes the conversion folder when the constructor returns.
  const TOfficeConversion conversion(filePath, module, password, description.origin, description.stop);
  // The PDF renderer reads the whole file now, so the conversion's folder can go right after.
  pdf_ = std::make_unique<TFileWPDF>(conversion.PdfPath(), printer, &pdfInfo_);
}

std::uint32_t TOfficePages::PrintPages(const TPageList& pages) {
  const bool collated = printer_.GetCollate();
  // Forced so that copies come out as whole sets.
  printer_.SetCollate(true);
  try {
    const std::uint32_t id = pdf_->PrintPages(pages);
    printer_.SetCollate(collated);
    return id;
  } catch (...) {
    printer_.SetCollate(collated);
    throw;
  }
}

}  // namespace kestrane
