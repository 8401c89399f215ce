#include "printing/FileRAW.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/Stream.h"
#include "printing/Printer.h"

namespace kestrane {
namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string path = folder;
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  return path + "/" + name.substr(start);
}

// Writes one copy; a printer that stops taking data ends the document rather than leaving a part
// of it to print as if it were whole.
void WriteCopy(TPrinter& printer, const std::vector<std::uint8_t>& data) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(data.size() - offset, 1 << 20));
    std::int32_t written = 0;
    if (!printer.Write(data.data() + offset, count, written) || written <= 0 || written > count)
      throw EPrinter(fmt::format("Could not write to printer {}", printer.GetPrinterName()));
    offset += static_cast<std::size_t>(written);
  }
}

}  // namespace

std::unique_ptr<TFileBase> TJobFileRAW::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileRAW>(JoinPath(folder, file_name), printer, this);
}

std::uint32_t TFileRAW::PrintAll() {
  std::vector<std::uint8_t> data;
  {
    TFileStream file(FilePath(), TFileStream::Mode::Read);
    data = file.ReadAll();
  }
  TPrinter& printer = Printer();
  printer.SetRawMode(true);
  const int copies = Description() ? Description()->copies : 1;

  // A spooler job without data would stay queued for ever, so nothing to send creates no job; the
  // caller learns job 0.
  if (data.empty() || copies <= 0) return 0;

  printer.BeginDoc();
  try {
    for (int copy = 0; copy < copies; ++copy) WriteCopy(printer, data);
  } catch (...) {
    if (printer.GetPrinting()) printer.Abort();
    throw;
  }
  return static_cast<std::uint32_t>(printer.EndDoc());
}

}  // namespace kestrane
