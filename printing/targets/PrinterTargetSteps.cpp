/*
 * Shared printer-target steps: a paper and bin fallback chain that swallows every failure,
 * rendering a file through the renderer its description creates, and streaming a job's data to a
 * byte sink one copy after another through a single reused buffer.
 */
#include "printing/targets/PrinterTargetSteps.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>

#include "printing/documents/FileBase.h"
#include "printing/documents/JobFileInfo.h"
#include "printing/printer/PaperSize.h"
#include "printing/printer/Printer.h"

namespace kestrane {
void SelectDefaultPaper(TPrinter& printer) {
  TPaperSize& paper = printer.GetPaperSize();
  try {
    paper.SetPaperName(paper.GetDefaultPaperName());
    return;
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the first paper is tried next
  }
  // Reached only when the default paper name could not be read or applied.
  try {
    TStringList& papers = paper.GetSupportedPapers();
    // A4 is used only when the printer lists no papers; if even that throws, the catch below
    // leaves the current paper.
    paper.SetPaperName(papers.Empty() ? std::string("A4") : papers[0]);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the printer keeps its current paper
  }
}

void SelectDefaultBin(TPrinter& printer) {
  try {
    printer.SetBinName(printer.GetDefaultBinName());
    return;
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the first bin is tried next
  }
  try {
    TStringList& bins = printer.GetBins();
    // An empty bin list changes nothing, unlike papers, which fall back to A4.
    if (!bins.Empty()) printer.SetBinName(bins[0]);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the printer keeps its current bin
  }
}

void RenderFile(TJobFileInfo& description, TPrinter& printer) {
  // The renderer is owned here and destroyed once Print returns or throws.
  const std::unique_ptr<TFileBase> renderer = description.CreateFile(printer);
  renderer->Print();
}

TTargetFile::TTargetFile(const TJobFileInfo& description, std::size_t chunkSize)
    : data_(description), chunkSize_(chunkSize) {}

void TTargetFile::SendCopies(std::int32_t copies, const std::function<void(std::string_view chunk)>& send) {
  const auto size = static_cast<std::uint64_t>(data_.Size());
  // The buffer is never larger than the file: a 300-byte file with 1024-byte chunks gets a
  // 300-byte buffer, while a 5000-byte file reuses one 1024-byte buffer.
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, chunkSize_)), '\0');
  // Each copy reads from the start again; zero or negative copies send nothing.
  for (std::int32_t copy = 0; copy < copies; ++copy)
    data_.ForEachChunk(buffer.data(), buffer.size(), [&](std::size_t got) { send(std::string_view(buffer.data(), got)); });
}

}  // namespace kestrane
