// The file list of a PrintFileGroup ("metadata.json"): each entry's common keys and the keys of its
// file type, for every file type this build registers.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"
#include "printing/documents/FileImage.h"
#include "printing/documents/FileWPDF.h"
#include "printing/documents/JobFileInfoFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane;
  static const bool registered = [] {
    RegisterImageFileType();
    RegisterPdfFileType();
    return true;
  }();
  (void)registered;
  try {
    TJobFileInfoFactory().CreateFileInfoList(fuzz::Text(data, size));
  } catch (const Exception&) {
    // Refused with the description's message.
  }
  return 0;
}
