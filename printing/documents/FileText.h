#pragma once
// Prints a plain-text file with a chosen font, colour, margins, alignment and page orientation. The
// text is laid out once, when the renderer is made, for the page as it will print; each pass then
// draws the lines of its pages into a PDF of the renderer's own, a long pass in parts on several threads
// that are joined into one document, or on the printer's canvas when the printer draws its documents
// itself.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/Json.h"
#include "platform/cups/DeviceMode.h"
#include "printing/documents/FileBase.h"
#include "printing/documents/TextFont.h"
#include "printing/documents/TextLayout.h"

namespace kestrane {

class TJoinedPdf;

// Larger sizes would overflow the font engine's fixed-point units; this is already over a foot tall.
inline constexpr int kMaxTextFontSize = 1000;
inline constexpr int kDefaultTextFontSize = 10;

class TJobFileTXTInfo final : public TJobFileInfoDuplexable {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;

  std::string font_name;
  std::string color = "#000000";
  std::int32_t font_size = kDefaultTextFontSize;
  double margin_left = 0.5, margin_top = 0.5, margin_right = 0.5, margin_bottom = 0.5;  // inches
  bool bold = false, italic = false, underline = false, strikethrough = false;
  std::int32_t alignment = taLeft;
  std::int32_t orientation = 0;
};

// The description of a text entry with its own keys; the alignment is checked before the orientation.
std::unique_ptr<TJobFileInfo> CreateTextFileInfo(const Json& entry);
// Registers plain text as file type 6.
void RegisterTextFileType();

TTextStyle TextStyleOf(const TJobFileTXTInfo& info);

// The margins and the usable part of the page, in printer pixels.
struct TTextFrame {
  int Left = 0, Top = 0;
  TTextArea Area;
};

class TFileWTXT final : public TFileBase {
 public:
  // Reads and lays out the file at once, so an unreadable file fails before any printing.
  TFileWTXT(std::string filePath, TPrinter& printer, TJobFileTXTInfo* description);

  std::uint32_t PrintPages(const TPageList& pages) override;
  int GetPageCount() override { return layout_.PageCount; }
  const TTextLayout& Layout() const { return layout_; }

 private:
  TTextFrame Frame();
  // The lines [first, last) of a page; none for a page past the end.
  std::pair<std::size_t, std::size_t> PageLines(int number) const;
  // Draws a page's lines, from `shaped` where they were shaped ahead, else set as they are drawn.
  void DrawPage(int number, const TTextFrame& frame, TTextFont& font, const TShapedLine* shaped) const;
  void PrintPagesShapedAhead(const std::vector<int>& numbers, const TTextFrame& frame, TTextFont& font);
  // The pages drawn into a PDF of the renderer's own and handed to the printer whole, as the printer's own
  // document would be: the job id, or nothing when the printer draws its documents itself (an open
  // document, a printer that takes no such file) or the PDF cannot be made here, and the canvas prints.
  std::optional<std::uint32_t> PrintOwnPdf(const std::vector<int>& numbers, const TTextFrame& frame);
  // The PDF of the pages written to `fd`; a long pass in parts on several threads, joined in `joined`.
  void WritePdf(const std::vector<int>& numbers, const TTextFrame& frame, const DeviceMode& mode, int fd,
                TJoinedPdf& joined) const;
  // The pages laid out for `mode` as the printer's device context would draw them, as a PDF to `write`,
  // in the font instance of the thread that draws them.
  void DrawPdf(std::span<const int> numbers, const TTextFrame& frame, const DeviceMode& mode, unsigned thread,
               cairo_write_func_t write, void* closure) const;

  TJobFileTXTInfo* info_;
  TTextLayout layout_;
};

}  // namespace kestrane
