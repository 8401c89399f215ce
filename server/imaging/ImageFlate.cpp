#include "server/imaging/ImageFlate.h"

#include <zlib.h>

#include <limits>

namespace kestrane {
namespace {

// The result grows by blocks of this size inside the room kept for it.
constexpr std::size_t kFlateBlockBytes = 1 << 20;

}  // namespace

struct TFlateWriter::TState {
  z_stream zs{};
  bool open = false;
  int width = 0;
  int channels = 0;
  int rows = 0;
  TImageBytes out;
  std::size_t written = 0;  // bytes of `out` that hold the stream

  ~TState() {
    if (open) deflateEnd(&zs);
  }

  // Deflates what zs holds; `flush` Z_FINISH ends the stream.
  void Deflate(int flush) {
    int status = Z_OK;
    do {
      if (zs.avail_out == 0) {
        out.resize(written + kFlateBlockBytes);
        zs.next_out = out.data() + written;
        zs.avail_out = static_cast<uInt>(kFlateBlockBytes);
      }
      const std::size_t room = zs.avail_out;
      status = deflate(&zs, flush);
      written += room - zs.avail_out;
      if (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END)
        throw Exception("The picture could not be compressed");
    } while (flush == Z_FINISH ? status != Z_STREAM_END : zs.avail_out == 0);
  }
};

TFlateWriter::TFlateWriter(int width, int channels, int expectedHeight) : state_(std::make_unique<TState>()) {
  if (width <= 0 || (channels != 1 && channels != 3) || expectedHeight < 0 ||
      static_cast<std::int64_t>(width) * channels > std::numeric_limits<uInt>::max())
    throw Exception("The picture has no size that can be compressed");
  TState& s = *state_;
  s.width = width;
  s.channels = channels;
  if (deflateInit(&s.zs, Z_BEST_SPEED) != Z_OK) throw Exception("The picture could not be compressed");
  s.open = true;
  // Only reserved: pages of it that no byte reaches are never touched, and the result never moves.
  if (expectedHeight > 0)
    s.out.reserve(deflateBound(&s.zs, static_cast<uLong>(width) * channels * static_cast<uLong>(expectedHeight)));
}

TFlateWriter::~TFlateWriter() = default;

void TFlateWriter::Row(std::span<const std::uint8_t> row) {
  TState& s = *state_;
  const std::size_t rowBytes = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.channels);
  if (!s.open) throw Exception("The picture was already compressed");
  if (row.size() < rowBytes) throw Exception("A row of the picture is too short");
  // zlib only reads its input; its interface lacks the const.
  s.zs.next_in = const_cast<Bytef*>(row.data());
  s.zs.avail_in = static_cast<uInt>(rowBytes);
  s.Deflate(Z_NO_FLUSH);
  ++s.rows;
}

TFlatePicture TFlateWriter::Finish() {
  TState& s = *state_;
  if (!s.open || s.rows == 0) throw Exception("The picture has no rows");
  s.zs.next_in = nullptr;
  s.zs.avail_in = 0;
  s.Deflate(Z_FINISH);
  deflateEnd(&s.zs);
  s.open = false;
  s.out.resize(s.written);
  // A job collects its pages until the last one is scanned: each keeps only the room it uses (one copy
  // of the compressed bytes, which for a paper page are a few percent of its pixels).
  s.out.shrink_to_fit();
  return TFlatePicture{s.width, s.rows, s.channels, std::move(s.out)};
}

TFlatePicture DeflatePicture(const TRawPicture& picture) {
  if (!picture.Valid()) throw Exception("The picture has no size that can be compressed");
  TFlateWriter writer(picture.Width, picture.Channels, picture.Height);
  const std::size_t rowBytes = static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Channels);
  for (int y = 0; y < picture.Height; ++y)
    writer.Row(std::span(picture.Pixels.data() + rowBytes * static_cast<std::size_t>(y), rowBytes));
  return writer.Finish();
}

}  // namespace kestrane
