// How the time of a multi-page TIFF grows with its pages: files of 750, 1,500 and 3,000 small pages
// printed by the TIFF renderer into a PDF file, in-process, beside `tiff2pdf` writing the same file's
// PDF; a colour LZW scan (its own PDF, decoded), a one-bit Group 4 fax (its own PDF, copied) and the
// colour scan on the canvas. Prints the medians, the ratio to the peer and to the smallest file per
// page; it asserts nothing. Usage: kestrane_bench_tiff_pages. Environment: BENCH_ROUNDS (3), BENCH_KEEP (a
// folder that keeps the agent's PDF of each kind's smallest file, to compare one build's pages with another's).

#include <tiffio.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/system/ChildProcess.h"
#include "printing/documents/FileTiff.h"
#include "printing/render_support/PdfFilePrinter.h"
#include "support/TempDir.h"

namespace kestrane::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 320, kHeight = 240;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// `pages` small pages, each told apart by its marks, written with libtiff.
void WriteFile(const std::filesystem::path& file, int pages, bool fax) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  if (t == nullptr) throw std::runtime_error("could not write " + file.string());
  const std::uint16_t samples = fax ? 1 : 3;
  std::vector<unsigned char> row(fax ? kWidth / 8 : std::size_t{kWidth} * 3);
  for (int page = 0; page < pages; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, fax ? 1 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, fax ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, fax ? kHeight : 16);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < row.size(); ++x)
        row[x] = static_cast<unsigned char>((x * 7 + y * 3 + static_cast<unsigned>(page)) % 23 > 8 ? 0 : 0xA5);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

double AgentSeconds(const test::TempDir& dir, const std::string& name, int pages, bool canvas) {
  test::TRenderSetup setup = test::A4At(300, 300, 500);
  setup.TakesPdfFiles = !canvas;
  test::TPdfFilePrinter printer(dir / "agent.pdf", setup);
  TJobFileTIFInfo info;
  info.folder = dir.path().string() + "/";
  info.file_name = name;
  TPageList list;
  for (int page = 1; page <= pages; ++page) list.push_back(std::to_string(page));
  const Clock::time_point start = Clock::now();
  info.CreateFile(printer)->PrintPages(list);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double PeerSeconds(const test::TempDir& dir, const std::string& name) {
  const Clock::time_point start = Clock::now();
  RunProcessChecked({"tiff2pdf", "-o", (dir / "peer.pdf").string(), (dir / name).string()});
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int Run() {
  const int rounds = std::max(1, std::atoi(std::getenv("BENCH_ROUNDS") ? std::getenv("BENCH_ROUNDS") : "3"));
  test::TempDir dir;
  struct TKind {
    const char* What;
    bool Fax, Canvas;
  } const kinds[] = {{"colour, LZW, own PDF", false, false},
                     {"1-bit, Group 4, own PDF", true, false},
                     {"colour, LZW, canvas", false, true}};
  const int sizes[] = {750, 1500, 3000};
  std::cout << fmt::format("{:<26} {:>6} {:>10} {:>10} {:>7} {:>12}\n", "TIFF", "pages", "agent s", "tiff2pdf s",
                           "ratio", "vs 750/page");
  for (const TKind& kind : kinds) {
    double first = 0;
    for (const int pages : sizes) {
      const std::string name = fmt::format("{}-{}{}.tif", kind.Fax ? "fax" : "colour", pages, kind.Canvas ? "-canvas" : "");
      if (!std::filesystem::exists(dir / name)) WriteFile(dir / name, pages, kind.Fax);
      std::vector<double> agent, peer;
      for (int round = 0; round < rounds; ++round) {
        agent.push_back(AgentSeconds(dir, name, pages, kind.Canvas));
        peer.push_back(PeerSeconds(dir, name));
      }
      const double a = Median(agent), p = Median(peer);
      if (pages == sizes[0]) {
        first = a;
        if (const char* keep = std::getenv("BENCH_KEEP"))
          std::filesystem::copy_file(dir / "agent.pdf", std::filesystem::path(keep) / fmt::format("{}.pdf", name),
                                     std::filesystem::copy_options::overwrite_existing);
      }
      std::cout << fmt::format("{:<26} {:>6} {:>10.3f} {:>10.3f} {:>7.2f} {:>12.2f}\n", kind.What, pages, a, p, a / p,
                               a / first * sizes[0] / pages);
    }
  }
  return 0;
}

}  // namespace
}  // namespace kestrane::bench

int main() { return kestrane::bench::Run(); }
