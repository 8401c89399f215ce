// A PrintFileGroup archive as the job parser reads it: its entries looked up by name and unpacked
// into memory with a size bound.

#include <cstddef>
#include <cstdint>

#include "core/Stream.h"
#include "fuzz/FuzzInput.h"
#include "printing/documents/ZipStreamReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane;
  TMemoryStream archive(fuzz::Bytes(data, size));
  try {
    TZipStreamReader reader(archive);
    for (const char* name : {"metadata.json", "METADATA.JSON", "a.pdf", "dir/", ""}) {
      if (const auto index = reader.Find(name)) {
        TMemoryStream target;
        reader.Extract(*index, target, 1 << 20);
      }
    }
  } catch (const Exception&) {
    // Not an archive, a damaged entry or one past the bound: refused with the reader's message.
  }
  return 0;
}
