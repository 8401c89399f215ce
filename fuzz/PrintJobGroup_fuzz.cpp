// The blob of a job group: job count, region size, the job bodies and the JSON list of their windows.
// Every job the list names is taken out and its files put into its job folder as printing would; URL
// files are skipped so nothing leaves the machine, and nothing is printed.

#include <cstddef>
#include <cstdint>

#include "core/Stream.h"
#include "fuzz/FuzzInput.h"
#include "printing/ClientPrintJobGroupParser.h"
#include "printing/documents/JobFileInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane;
  static fuzz::TScratchFolder folder;
  TMemoryStream blob(fuzz::Bytes(data, size));
  TClientPrintJobParserOptions options;
  options.MakeTarget = [](const Json& printer) { return CreatePrinterTarget(printer); };
  options.TempFolder = folder.Path();
  options.MaxEntrySize = 1 << 20;
  try {
    TClientPrintJobGroupParser group(blob, options);
    for (std::int32_t index = 0; index < group.Count(); ++index) {
      try {
        auto job = group.GetJob(index);
        TClientPrintJobParser& parser = job->Parser();
        for (const auto& file : parser.Files()) {
          if (file->file_content_type == 4) continue;
          try {
            parser.ExtractFile(file->file_name, file->file_content_type);
          } catch (const Exception&) {
            parser.RemoveJobFolder();
            throw;
          }
        }
        parser.RemoveJobFolder();
      } catch (const Exception&) {
        // A broken job is refused on its own; the next one is still read.
      }
    }
  } catch (const Exception&) {
    // Every refusal is an exception with the text the page receives.
  }
  return 0;
}
