/*
 * Reads at a given offset by setting the stream's position and then calling Read until count bytes
 * arrive or the stream ends.
 */
#include "core/StreamReadAt.h"

namespace kestrane {

std::size_t ReadAt(TStream& stream, std::int64_t offset, void* buffer, std::size_t count) {
  stream.SetPosition(offset);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t got = stream.Read(static_cast<std::uint8_t*>(buffer) + done, count - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace kestrane
