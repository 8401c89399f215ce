// Page ranges ("1-3,5"), with and without the manual-duplex passes and reversal, and custom paper names
// ("Custom.100x150mm"), both straight from a page.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"
#include "printing/documents/FileBase.h"
#include "printing/printer/CustomPaperSize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane;
  if (size == 0) return 0;
  // The first byte picks the options, the rest is the text.
  const std::uint8_t flags = data[0];
  const std::string text = fuzz::Text(data + 1, size - 1);
  // As printing does: a range is expanded only once it has been checked against the page count.
  if (TFileBase::IsValidPageRange(text, 1 + (flags >> 4)))
    TFileBase::ExpandPageRange(text, flags & 1, flags & 2, (flags >> 2) & 1);
  try {
    if (IsCustomPaperSize(text)) {
      TCustomPaperSize paper(text);
      paper.ConvertTo(static_cast<TPaperUnit>((flags >> 3) % 3));
      ToTenthsOfMillimetre(paper.width);
      ToTenthsOfMillimetre(paper.height);
    }
  } catch (const Exception&) {
  }
  return 0;
}
