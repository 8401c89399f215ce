#include "printing/documents/FileRAW.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "printing/documents/JobData.h"
#include "printing/documents/JobFilePath.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

// Large writes: each one is a chunk of the upload to the spooler, so fewer and larger cost it less.
constexpr std::size_t kChunk = std::size_t{4} << 20;

// Writes one copy from the start of the file, a chunk at a time, so a large job never sits in memory
// whole; a printer that stops taking data ends the document rather than leaving a part of it to print
// as if it were whole.
void WriteCopy(TPrinter& printer, TJobData& data, std::vector<std::uint8_t>& chunk) {
  data.ForEachChunk(chunk.data(), chunk.size(), [&](std::size_t got) {
    std::size_t offset = 0;
    while (offset < got) {
      const auto count = static_cast<std::int32_t>(got - offset);
      std::int32_t written = 0;
      if (!printer.Write(chunk.data() + offset, count, written) || written <= 0 || written > count)
        throw EPrinter(fmt::format("Could not write to printer {}", printer.GetPrinterName()));
      offset += static_cast<std::size_t>(written);
    }
  });
}

}  // namespace

std::unique_ptr<TFileBase> TJobFileRAW::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileRAW>(JobFilePath(*this), printer, this);
}

std::uint32_t TFileRAW::PrintAll() {
  // Raw data is read where it was received, when the parser left it there.
  TJobData file(Description() ? Description()->window : std::nullopt, FilePath());
  TPrinter& printer = Printer();
  printer.SetRawMode(true);
  const int copies = Description() ? Description()->copies : 1;

  // A spooler job without data would stay queued for ever, so nothing to send creates no job; the
  // caller learns job 0.
  if (file.Size() == 0 || copies <= 0) return 0;

  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(file.Size(), kChunk)));
  printer.BeginDoc();
  try {
    for (int copy = 0; copy < copies; ++copy) WriteCopy(printer, file, chunk);
  } catch (...) {
    if (printer.GetPrinting()) printer.Abort();
    throw;
  }
  return static_cast<std::uint32_t>(printer.EndDoc());
}

}  // namespace kestrane
