#pragma once
// Prints a plain-text file with a chosen font, colour, margins, alignment and page orientation. The
// text is laid out once, when the renderer is made, for the page as it will print, into an index of its
// pages; each pass then reads its pages' lines again from the file and draws them into a PDF of the
// renderer's own, written to disk as it is drawn, or on the printer's canvas when the printer draws its
// documents itself. Whatever the file's size, a job holds a window of its lines at a time.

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

class TJobData;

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
  long long PageWidth = 0;  // what the page shows of a line runs up to here
  TTextArea Area;
};

class TFileWTXT final : public TFileBase {
 public:
  // Reads and lays out the file at once, so an unreadable file fails before any printing.
  TFileWTXT(std::string filePath, TPrinter& printer, TJobFileTXTInfo* description);
  ~TFileWTXT() override;

  std::uint32_t PrintPages(const TPageList& pages) override;
  int GetPageCount() override { return layout_.PageCount; }
  const TTextPages& Layout() const { return layout_; }

 private:
  TTextFrame Frame();
  TTextAlignment Alignment() const;
  // Reads the pages' lines again from the file as the layout made them.
  TTextPageLines PageLines(TTextMeasurer& measurer);
  // Draws a page's lines, from `shaped` where they were shaped ahead, else set as they are drawn.
  void DrawPage(std::span<const std::string> lines, const TTextFrame& frame, TTextFont& font,
                const TShapedLine* shaped) const;
  void PrintPagesShapedAhead(const std::vector<int>& numbers, const TTextFrame& frame, TTextFont& font,
                             TTextPageLines& source);
  // The pages drawn into a PDF of the renderer's own and handed to the printer whole, as the printer's own
  // document would be: the job id, or nothing when the printer draws its documents itself (an open
  // document, a printer that takes no such file) or the PDF cannot be made here, and the canvas prints.
  std::optional<std::uint32_t> PrintOwnPdf(const std::vector<int>& numbers, const TTextFrame& frame);
  // The pages laid out for `mode` as the printer's device context would draw them, as a PDF written to
  // `fd` page by page.
  void DrawPdf(const std::vector<int>& numbers, const TTextFrame& frame, const DeviceMode& mode, int fd);
  void ThrowIfStopped() const;

  TJobFileTXTInfo* info_;
  std::unique_ptr<TJobData> data_;
  TTextArea layoutArea_;  // justified lines are justified again for it
  TTextPages layout_;
};

}  // namespace kestrane
