#pragma once
// Prints one picture as one page: fitted to the printable area (or the custom paper) with its
// proportions kept, or at the position and size the sender wrote into the file's name as markers
// such as PW=2.5 PH=1 PX=0.5 PY=0.5 PO=L (inches; L turns the picture a quarter).

#include <optional>
#include <string>

#include "core/Json.h"
#include "printing/documents/FileBase.h"
#include "printing/printer/Printer.h"

namespace kestrane {

class TJobFileImageInfo final : public TJobFileInfo {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

// The description of a picture entry; pictures read no keys of their own.
std::unique_ptr<TJobFileInfo> CreateImageFileInfo(const Json& entry);
// Registers pictures as file type 0, which the name road of the factory also takes for them.
void RegisterImageFileType();

// The markers of a path, in printer pixels; 0 where a marker is absent.
struct TImageMarkers {
  int Width = 0, Height = 0, Left = 0, Top = 0;
  int Angle = 0;
};

// The number after `marker` ("PW=" and the like) in inches; none when it is absent or has no digits.
// A lone "." raises EConvertError.
std::optional<double> ImageMarkerInches(const std::string& path, const std::string& marker);
TImageMarkers ReadImageMarkers(const std::string& path, int xDpi, int yDpi);

struct TImageFitInput {
  int PictureWidth = 0, PictureHeight = 0;  // after turning
  double PictureXDpi = 96, PictureYDpi = 96;
  int PrinterXDpi = 0, PrinterYDpi = 0;
  // The area to fit into, in printer pixels, and the left shift of a custom paper.
  double AreaLeft = 0, AreaWidth = 0, AreaHeight = 0;
};

// The destination of the picture: its natural size on paper scaled until one side meets the area,
// in the area's top-left corner.
TRect32 FitImage(const TImageFitInput& input);

class TFileImage final : public TFileBase {
 public:
  using TFileBase::TFileBase;

  std::uint32_t PrintAll() override;
  // A picture is one page; ranges and passes do not apply to it.
  std::uint32_t PrintPages(const TPageList&) override { return PrintAll(); }
  int GetPageCount() override { return 1; }

 private:
  TRect32 Destination(const TImageMarkers& markers, int pictureWidth, int pictureHeight, double pictureXDpi,
                      double pictureYDpi);
};

}  // namespace kestrane
