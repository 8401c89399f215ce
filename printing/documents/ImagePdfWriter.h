#pragma once
// A PDF of picture pages written straight to a sink: each page one image whose data is already coded
// (deflated rows or CCITT Group 4), drawn by the page's own content, and the document's information
// (title, author, programs, date). Objects are numbered as they are written, so the data of a page is
// never held here; the cross-reference table at the end refuses offsets its fixed-width fields cannot hold.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteSink.h"

namespace kestrane {

// One page's image: its size in pixels, colours, and the filter its data is coded with.
struct TPdfImage {
  std::uint32_t Width = 0, Height = 0;
  bool Grey = false;  // DeviceGray, else DeviceRGB
  int BitsPerComponent = 8;
  // The filter and its parameters as the image dictionary holds them ("/Filter /FlateDecode").
  std::string Filter;
};

struct TPdfInformation {
  std::string Title, Author, Creator, Producer;  // UTF-8
  std::optional<std::tm> Created;                // local time, with its offset from UTC
};

// Writes the image's data to the sink it is given.
using TPdfImageData = std::function<void(const TByteSink& sink)>;

class TImagePdfWriter {
 public:
  // Starts the document in `sink`, which every later write goes to.
  explicit TImagePdfWriter(TByteSink sink);

  // A page of `width` x `height` points whose `content` draws its image, if any, as /Im0.
  void AddPage(double width, double height, const std::string& content, const std::optional<TPdfImage>& image,
               const TPdfImageData& data);
  // Writes the document's end, with its information when given; nothing may be added after.
  void Finish(const std::optional<TPdfInformation>& information = std::nullopt);

  // The largest offset the cross-reference table's ten digits hold.
  static constexpr std::uint64_t kMaxOffset = 9'999'999'999;

 private:
  void Write(const std::string& text);
  void Write(const void* data, std::size_t size);
  int BeginObject();

  TByteSink sink_;
  std::uint64_t written_ = 0;
  std::vector<std::uint64_t> offsets_;  // of each object, numbered from 1
  std::vector<int> pages_;               // the page objects
};

// A PDF number: fixed point, no exponent, no trailing zeros.
std::string PdfNumber(double value);

// A text string of the document's information: UTF-16 with its byte order mark, as hex.
std::string PdfTextString(const std::string& utf8);

}  // namespace kestrane
