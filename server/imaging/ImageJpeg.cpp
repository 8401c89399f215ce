#include "server/imaging/ImageJpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestrane {
namespace {

// libjpeg's usual quality, which FreeImage also takes for 0.
constexpr int kDefaultQuality = 75;
// The file grows by blocks of this size inside room reserved for the largest file the picture can make.
constexpr std::size_t kBlockBytes = 1 << 20;

// The largest JPEG file of a picture (libjpeg-turbo's own bound for three colours without subsampling,
// which covers grey and subsampled colour too). Only reserved: pages of it that no byte reaches are
// never touched, so the file is written once, in place, and never copied to be joined or to grow.
std::size_t LargestFile(int width, int height) {
  const auto padded = [](int side) { return (static_cast<std::size_t>(side) + 15) / 16 * 16; };
  return padded(width) * padded(height) * 3 + 2048;
}

// A picture's file takes thousands of fresh pages, and in a virtual machine each first touch of one was
// most of what encoding a page cost (the blocks' zero-filling, where they fault, took a quarter of it).
// Where the system gives huge pages on request, the room reserved for the file asks for them: a few
// faults instead of thousands. Only whole huge pages inside the room are asked for.
void AskHugePages(std::uint8_t* room, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(room) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(room) + size) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a refusal costs nothing
}

}  // namespace

int JpegQuality(int asked) { return asked <= 0 ? kDefaultQuality : std::min(asked, 100); }

// libjpeg reports failures by calling error_exit, which must not return: it jumps back to the call
// that was made, whose wrapper turns the jump into EJpeg. No object with a destructor lives between
// the setjmp and libjpeg's frames.
struct TJpegWriter::TState {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf failed{};
  char message[JMSG_LENGTH_MAX] = {};
  // The file so far; libjpeg writes into its last block, and it is cut to what was written at the end.
  TImageBytes file;
  std::vector<std::uint8_t> white;
  bool created = false;

  static TState& Of(j_common_ptr info) { return *static_cast<TState*>(info->client_data); }

  static void Exit(j_common_ptr info) {
    TState& state = Of(info);
    info->err->format_message(info, state.message);
    std::longjmp(state.failed, 1);
  }
  static void Silent(j_common_ptr, int) {}

  void NewBlock() {
    const std::size_t written = file.size();
    file.resize(written + kBlockBytes);
    destination.next_output_byte = file.data() + written;
    destination.free_in_buffer = kBlockBytes;
  }
  static void Init(j_compress_ptr info) { Of(reinterpret_cast<j_common_ptr>(info)).NewBlock(); }
  static boolean Empty(j_compress_ptr info) {
    // libjpeg calls this with the whole block written, whatever free_in_buffer says.
    Of(reinterpret_cast<j_common_ptr>(info)).NewBlock();
    return TRUE;
  }
  static void Term(j_compress_ptr info) {
    TState& state = Of(reinterpret_cast<j_common_ptr>(info));
    state.file.resize(state.file.size() - state.destination.free_in_buffer);
  }

  [[noreturn]] void Throw() { throw EJpeg(std::string("The picture could not be encoded: ") + message); }
};

TJpegWriter::TJpegWriter(int width, int height, int channels, int quality, int dpi) : state_(std::make_unique<TState>()) {
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
      (channels != 1 && channels != 3))
    throw EJpeg("The picture is too large for a JPEG file");
  TState& s = *state_;
  s.file.reserve(LargestFile(width, height));
  AskHugePages(s.file.data(), s.file.capacity());
  s.info.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = &TState::Exit;
  s.errors.emit_message = &TState::Silent;
  s.info.client_data = &s;
  if (setjmp(s.failed)) {
    if (s.created) jpeg_destroy_compress(&s.info);
    s.created = false;
    s.Throw();
  }
  jpeg_create_compress(&s.info);
  s.created = true;
  s.destination.init_destination = &TState::Init;
  s.destination.empty_output_buffer = &TState::Empty;
  s.destination.term_destination = &TState::Term;
  s.info.dest = &s.destination;
  s.info.image_width = static_cast<JDIMENSION>(width);
  s.info.image_height = static_cast<JDIMENSION>(height);
  s.info.input_components = channels;
  s.info.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&s.info);
  jpeg_set_quality(&s.info, JpegQuality(quality), TRUE);
  if (dpi > 0 && dpi <= 0xFFFF) {
    s.info.density_unit = 1;  // dots per inch
    s.info.X_density = static_cast<UINT16>(dpi);
    s.info.Y_density = static_cast<UINT16>(dpi);
  }
  jpeg_start_compress(&s.info, TRUE);
}

TJpegWriter::~TJpegWriter() {
  if (state_->created) jpeg_destroy_compress(&state_->info);
}

void TJpegWriter::Row(std::span<const std::uint8_t> row) {
  TState& s = *state_;
  if (!s.created) throw EJpeg("The picture was already written");
  if (s.info.next_scanline >= s.info.image_height) return;
  if (row.size() < static_cast<std::size_t>(s.info.image_width) * static_cast<std::size_t>(s.info.input_components))
    throw EJpeg("A row of the picture is too short");
  // libjpeg only reads the row; its interface lacks the const.
  JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row.data())};
  if (setjmp(s.failed)) {
    jpeg_destroy_compress(&s.info);
    s.created = false;
    s.Throw();
  }
  jpeg_write_scanlines(&s.info, rows, 1);
}

TImageBytes TJpegWriter::Finish() {
  TState& s = *state_;
  if (!s.created) throw EJpeg("The picture was already written");
  if (s.info.next_scanline < s.info.image_height) {
    s.white.assign(static_cast<std::size_t>(s.info.image_width) * static_cast<std::size_t>(s.info.input_components),
                   255);
    while (s.info.next_scanline < s.info.image_height) Row(s.white);
  }
  if (setjmp(s.failed)) {
    jpeg_destroy_compress(&s.info);
    s.created = false;
    s.Throw();
  }
  jpeg_finish_compress(&s.info);
  jpeg_destroy_compress(&s.info);
  s.created = false;
  return std::move(s.file);
}

TImageBytes EncodeJpeg(const TRawPicture& picture, int quality, int dpi) {
  if (!picture.Valid()) return {};
  try {
    TJpegWriter writer(picture.Width, picture.Height, picture.Channels, quality, dpi);
    const std::size_t rowBytes = static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Channels);
    for (int y = 0; y < picture.Height; ++y)
      writer.Row(std::span(picture.Pixels.data() + rowBytes * static_cast<std::size_t>(y), rowBytes));
    return writer.Finish();
  } catch (const EJpeg&) {
    return {};
  }
}

}  // namespace kestrane
