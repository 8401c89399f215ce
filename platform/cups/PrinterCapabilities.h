#pragma once
// What one printer offers: papers with their sizes and margins, trays, media types, copies, duplex
// and resolution, each with our own stable display name, id and the spooler's PWG keyword.

#include <string>
#include <utility>
#include <vector>

#include "platform/cups/CupsHandles.h"

namespace kestrane {

class TCupsConnection;

struct TCapabilityItem {
  std::string Name;
  int Id = 0;
  std::string Keyword;
};

// Sizes and margins in hundredths of a millimetre, portrait.
struct TPaperInfo : TCapabilityItem {
  int Width = 0;
  int Length = 0;
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

struct TPrinterCapabilities {
  std::vector<TPaperInfo> Papers;  // the custom-size entry, when there is one, comes last
  std::vector<TCapabilityItem> Bins;
  std::vector<TCapabilityItem> MediaTypes;
  int MaxCopies = 1;
  bool Duplex = false;
  int XDpi = 300;
  int YDpi = 300;
  bool CustomSizes = false;
  // The MIME types the queue takes, through the spooler's filters or as they are.
  std::vector<std::string> DocumentFormats;
  int CustomMinWidth = 0, CustomMinLength = 0, CustomMaxWidth = 0, CustomMaxLength = 0;
  // Keywords of the printer's own defaults (empty when it states none).
  std::string DefaultPaper;
  std::string DefaultBin;
  std::string DefaultMediaType;
  std::string DefaultSides;
  // The options the user saved for the queue (lpoptions), as its destination carries them: read with the
  // capabilities from the same answer, so that a job asks the spooler about its printer once.
  std::vector<std::pair<std::string, std::string>> SavedOptions;

  const TPaperInfo* PaperByKeyword(const std::string& keyword) const;
  const TPaperInfo* PaperById(int id) const;
  // Names compare case-insensitively, as pages send them back in any case.
  const TPaperInfo* PaperByName(const std::string& name) const;
};

// Reads the capabilities of a queue; ESpooler when the spooler does not know it. A queue without a driver
// has no PPD whose names to read: a caller that knows it has none says so, and the spooler is not asked.
TPrinterCapabilities ReadPrinterCapabilities(TCupsConnection& connection, const std::string& printer,
                                             bool hasDriver = true);

// The two halves of ReadPrinterCapabilities, for a caller that keeps what the queue offers between reads.
// The destination carries the user's saved options; ESpooler when the spooler does not know the queue.
DestPtr FindPrinterDest(TCupsConnection& connection, const std::string& printer);
std::vector<std::pair<std::string, std::string>> SavedOptionsOf(const cups_dest_t& dest);
// What the queue offers, without the saved options.
TPrinterCapabilities ReadDestCapabilities(TCupsConnection& connection, const std::string& printer, cups_dest_t& dest,
                                          bool hasDriver);

}  // namespace kestrane
