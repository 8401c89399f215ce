// The body of a binary print job: header, copies or tags, raw data or a PrintFileGroup, printer JSON.
// Every file the body names is put into the job folder as printing would; URL files are skipped so
// nothing leaves the machine, and nothing is printed.

#include <cstddef>
#include <cstdint>

#include "core/Stream.h"
#include "fuzz/FuzzInput.h"
#include "printing/ClientPrintJobParser.h"
#include "printing/documents/JobFileInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane;
  static fuzz::TScratchFolder folder;
  TMemoryStream body(fuzz::Bytes(data, size));
  TClientPrintJobParserOptions options;
  options.MakeTarget = [](const Json& printer) { return CreatePrinterTarget(printer); };
  options.TempFolder = folder.Path();
  options.MaxEntrySize = 1 << 20;
  try {
    TClientPrintJobParser parser(body, options);
    for (const auto& file : parser.Files()) {
      if (file->file_content_type == 4) continue;
      parser.ExtractFile(file->file_name, file->file_content_type);
    }
    parser.RemoveJobFolder();
  } catch (const Exception&) {
    // Every refusal is an exception with the text the page receives.
  }
  return 0;
}
