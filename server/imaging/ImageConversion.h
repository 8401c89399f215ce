#pragma once
// The pictures of a scan job re-encoded with FreeImage: turned, reduced to black and white, gathered
// into one multi-page TIFF. Formats and flags are FreeImage's (see server/imaging/ScanOptions.h). A picture that
// cannot be read or written gives empty bytes.

#include <span>

#include "server/imaging/ImageMemory.h"

namespace kestrane {

// The device's picture encoded in `format`: PNG with its save flags, or JPEG with the quality (1..100;
// anything else is held to that range, 0 meaning FreeImage's default).
TImageBytes EncodePicture(const TRawPicture& picture, int format, int qualityOrFlags);

// One encoded picture (format from its content): turned by `rotation` degrees counter-clockwise when
// above 0, then the black-and-white step of BlackAndWhite by dither and threshold, then saved in
// `format` with `flags`.
TImageBytes ConvertImage(std::span<const std::uint8_t> picture, int format, int dither, int threshold, int rotation,
                         int flags);

// The device's picture turned and reduced like ConvertImage and saved once, without an encoded step
// between.
TImageBytes ConvertPicture(const TRawPicture& picture, int format, int dither, int threshold, int rotation,
                           int flags);

// Every picture as one page of a multi-page file in `format` (the scans use TIFF), each turned and
// reduced like ConvertImage. Empty for no pictures or when any page fails. FreeImage builds the pages
// in a file of the private temporary folder, which never outlives the call.
TImageBytes ImagesToTiff(std::span<const TRawPicture> pictures, int format, int dither, int threshold, int rotation,
                         int flags);

// The encoded picture in grey, saved again in `format` with `flags` (JPEG quality or PNG flags).
TImageBytes GreyscaleImage(std::span<const std::uint8_t> picture, int format, int flags);

}  // namespace kestrane
