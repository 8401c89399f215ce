#pragma once
// A TIFF printed as a document of its own, written here as the PDF the printer's canvas would make of
// it, when every page is a plain picture of 8-bit grey or RGB samples drawn whole, or a fax page the PDF
// takes as it is stored: each page one image of the file's own samples, deflated at zlib's fastest level
// straight from libtiff's strips, or of its Group 4 data copied. Drawn on the canvas, a page is copied
// into a surface, copied again to RGB and deflated at zlib's default level, each copy a fresh buffer the
// size of the page, and a fax page costs the canvas a page surface of its own; here the only buffers are
// one strip and one chunk.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteSink.h"
#include "platform/cups/DeviceMode.h"
#include "printing/documents/FileTiff.h"
#include "printing/documents/ImagePdfWriter.h"
#include "printing/documents/TiffPagePicture.h"
#include "printing/documents/TiffPages.h"

namespace kestrane {

class TTiffPdfDocument {
 public:
  // Reads the file's `pages`, which it shares, for a PDF whose pages are laid out for `mode`.
  TTiffPdfDocument(TTiffPages& pages, const DeviceMode& mode);
  TTiffPdfDocument(const TTiffPdfDocument&) = delete;
  TTiffPdfDocument& operator=(const TTiffPdfDocument&) = delete;

  // Whether page `index` of the file, `width` x `height` pixels, is one written here unchanged in the
  // placement's rectangle: an 8-bit grey (0 black) or RGB picture of one plane in strips, which
  // the canvas would draw whole, or a page of Group 4 data in one strip (StoredFaxHere), whose data the
  // caller has decoded once to see that it is whole.
  bool Takes(int index, int width, int height, const TTiffPlacement& placement);
  // Whether a page taken so far is decoded here, so that bad data can still fail its writing part-way;
  // the other pages are copied as they are stored, and fail only when the output does.
  bool DecodesAny() const { return decodes_; }
  // Starts the PDF in `sink`, which every later write goes to.
  void Begin(TByteSink sink);
  // Adds page `index`, which Takes; EImageError when its strips cannot be read.
  void AddPage(int index, const TTiffPlacement& placement);
  // Writes the document's end; nothing may be added after.
  void Finish();

 private:
  // Page `index`'s strips as one zlib stream, into `out`.
  void DeflateStrips(int index, const TByteSink& out);

  TTiffPages& file_;
  bool decodes_ = false;
  DeviceMode mode_;
  std::optional<TImagePdfWriter> writer_;
  std::vector<unsigned char> strip_, deflated_;
};

}  // namespace kestrane
