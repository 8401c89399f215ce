/*
 * Builds the DeviceMode a new document starts with from a printer's capabilities and the user's
 * saved destination options. UserDeviceMode takes DefaultDeviceMode, wraps the capabilities'
 * SavedOptions as a cups_option_t array and passes it to ApplyDestinationOptions. That function
 * looks up each option with cupsGetOption. It keeps a value only when FindPaper or FindItem
 * matches it to an entry the capabilities list, or when the value parses as a valid copies,
 * orientation or sides value. Options are read in a fixed order, so a later option overrides an
 * earlier one for the same setting.
 */
#include "platform/cups/UserDeviceMode.h"

#include <cups/cups.h>
#include <strings.h>

#include <charconv>
#include <vector>

#include "platform/cups/MediaNames.h"
#include "platform/cups/PrinterCapabilities.h"

namespace kestrane {

namespace {

const char* Option(const char* name, int count, const cups_option_t* options) {
  // cupsGetOption only looks the name up, but its parameter is a non-const pointer, hence the
  // cast. It returns null when the name is absent or count is 0.
  return cupsGetOption(name, count, const_cast<cups_option_t*>(options));
}

// A paper named by its PWG keyword, its PPD name or a legacy name.
const TPaperInfo* FindPaper(const TPrinterCapabilities& caps, const std::string& value) {
  if (const TPaperInfo* paper = caps.PaperByKeyword(value)) return paper;
  // Falls back to mapping a PPD or legacy name to its PWG name, e.g. PPD "A4" to
  // "iso_a4_210x297mm", and searches the capabilities for that instead.
  for (pwg_media_t* media : {pwgMediaForPPD(value.c_str()), pwgMediaForLegacy(value.c_str())})
    if (media && media->pwg)
      if (const TPaperInfo* paper = caps.PaperByKeyword(media->pwg)) return paper;
  return nullptr;
}

// A tray or media type named by its IPP keyword or its PPD keyword.
const TCapabilityItem* FindItem(const std::vector<TCapabilityItem>& items, const std::string& value) {
  const std::string pwg = PwgSpelling(value);
  // The first item in list order whose Keyword equals the value as given, or its PwgSpelling form,
  // wins. The pointer points into items.
  for (const TCapabilityItem& item : items)
    if (item.Keyword == value || item.Keyword == pwg) return &item;
  return nullptr;
}

std::string SidesOfPpdDuplex(const std::string& value) {
  if (value == "DuplexNoTumble") return "two-sided-long-edge";
  if (value == "DuplexTumble") return "two-sided-short-edge";
  if (value == "None") return "one-sided";
  // Any other PPD choice gives empty, which matches neither sides case below, so Sides keeps its
  // previous value.
  return "";
}

bool IsTrue(const char* value) {
  // An absent option (null) is false, while an empty value counts as true. The words compare
  // without case, so "Yes" is true.
  return value && (strcasecmp(value, "true") == 0 || strcasecmp(value, "yes") == 0 || strcasecmp(value, "on") == 0 ||
                   *value == '\0');
}

}  // namespace

void ApplyDestinationOptions(DeviceMode& mode, const TPrinterCapabilities& caps, int count,
                             const cups_option_t* options) {
  // PageSize is read before media, so when both name a paper, the one in media is applied last.
  for (const char* name : {"PageSize", "media"}) {
    const char* value = Option(name, count, options);
    if (!value) continue;
    // The historic media option lists paper, tray and type together, separated by commas.
    std::string text = value;
    // Using <= also visits the piece after the last comma. For "A4,Tray1" the loop yields "A4"
    // (comma at 2, next start 3), then "Tray1" (comma clamped to size 8, next start 9 ends the
    // loop). An empty value yields one empty piece.
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      const std::string part = text.substr(start, comma - start);
      if (const TPaperInfo* paper = FindPaper(caps, part)) ApplyPaper(mode, *paper);
      // Each piece of media is tried as paper, tray and media type alike, so one piece may set
      // more than one of them.
      if (std::string_view(name) == "media") {
        if (const TCapabilityItem* bin = FindItem(caps.Bins, part)) mode.BinKeyword = bin->Keyword, mode.BinId = bin->Id;
        if (const TCapabilityItem* type = FindItem(caps.MediaTypes, part))
          mode.MediaTypeKeyword = type->Keyword, mode.MediaTypeId = type->Id;
      }
      start = comma + 1;
    }
  }
  // These run after media, so a separate tray or type option overrides one taken from media, and
  // the IPP spelling overrides the PPD one.
  for (const char* name : {"InputSlot", "media-source"})
    if (const char* value = Option(name, count, options))
      if (const TCapabilityItem* bin = FindItem(caps.Bins, value)) mode.BinKeyword = bin->Keyword, mode.BinId = bin->Id;
  for (const char* name : {"MediaType", "media-type"})
    if (const char* value = Option(name, count, options))
      if (const TCapabilityItem* type = FindItem(caps.MediaTypes, value))
        mode.MediaTypeKeyword = type->Keyword, mode.MediaTypeId = type->Id;

  if (const char* value = Option("copies", count, options)) {
    int copies = 0;
    const std::string_view text(value);
    // Only a leading decimal number counts: "3x" gives 3, while "x3", "0", "-2" or a value beyond
    // int leave Copies alone. The result is capped at MaxCopies, taken as 1 when it is 0 or less,
    // so 50 with MaxCopies 10 gives 10.
    if (std::from_chars(text.data(), text.data() + text.size(), copies).ec == std::errc() && copies > 0)
      mode.Copies = std::min(copies, std::max(caps.MaxCopies, 1));
  }
  if (IsTrue(Option("landscape", count, options))) mode.Orientation = ocLandscape;
  // orientation-requested is read after landscape and wins. Only its IPP values 3 to 6 are mapped;
  // any other value leaves Orientation unchanged.
  if (const char* value = Option("orientation-requested", count, options)) {
    const std::string_view text(value);
    if (text == "3") mode.Orientation = ocPortrait;
    if (text == "4") mode.Orientation = ocLandscape;
    if (text == "5") mode.Orientation = ocReverseLandscape;
    if (text == "6") mode.Orientation = ocReversePortrait;
  }

  std::string sides;
  if (const char* value = Option("Duplex", count, options)) sides = SidesOfPpdDuplex(value);
  // sides replaces whatever Duplex gave, even with a value that neither case below accepts.
  if (const char* value = Option("sides", count, options)) sides = value;
  // Two-sided is taken only when the printer can duplex; one-sided is always accepted.
  if (caps.Duplex && (sides == "two-sided-long-edge" || sides == "two-sided-short-edge")) mode.Sides = sides;
  if (sides == "one-sided") mode.Sides = sides;
  // Duplex is recomputed from the final Sides and Orientation even when no sides option was given,
  // so a landscape option alone can change it.
  mode.Duplex = DuplexOfSides(mode.Sides, mode.Orientation);
}

DeviceMode UserDeviceMode(const TPrinterCapabilities& capabilities) {
  DeviceMode mode = DefaultDeviceMode(capabilities);
  // The printer's defaults stay untouched; the user's options override them for this document only.
  std::vector<cups_option_t> options;
  // Each cups_option_t points into the strings of SavedOptions, cast to the char* the struct
  // holds. The array is therefore valid only during this call, while capabilities stays unchanged.
  options.reserve(capabilities.SavedOptions.size());
  for (const auto& [name, value] : capabilities.SavedOptions)
    options.push_back({const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str())});
  // With no saved options the count is 0, no option is found, and the defaults come back
  // unchanged.
  ApplyDestinationOptions(mode, capabilities, static_cast<int>(options.size()), options.data());
  return mode;
}

}  // namespace kestrane
