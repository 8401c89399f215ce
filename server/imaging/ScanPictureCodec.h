#pragma once
// A scanned page as the conversions take it, and kept small while a job collects its pages: a TIFF or
// PDF job holds every page PNG-encoded until the transfer ends, never as a bitmap.

#include "core/RawPicture.h"
#include "platform/sane/SaneFrames.h"
#include "server/imaging/ImageMemory.h"

namespace kestrane {

// The assembled page as the conversions take it; its pixels move, they are not copied.
TRawPicture ToRawPicture(TScanPicture&& picture);
// Lossless PNG bytes of the page; throws when it cannot be encoded.
TImageBytes PackPage(const TRawPicture& picture);
// The page again; throws when the bytes are not a page PackPage made.
TRawPicture UnpackPage(const TImageBytes& bytes);

}  // namespace kestrane
