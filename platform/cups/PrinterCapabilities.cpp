/*
 * Builds a TPrinterCapabilities for a spooler queue from libcups destination info, naming each
 * paper, tray and media type from the known-name table, the PPD's texts or a made-up fallback.
 * ReadDestCapabilities copies the destination info once, fetches the PPD only when the queue has a
 * driver, and hands both to ReadPapers, ReadItems and ReadResolution, which fill the one result.
 * Papers, trays and media types are numbered separately, each list giving unknown keywords ids
 * from FirstOtherId up. ReadPrinterCapabilities looks the destination up first and adds the saved
 * options it carries.
 */
#include "platform/cups/PrinterCapabilities.h"

#include <cups/cups.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsHandles.h"
#include "platform/cups/MediaNames.h"
#include "platform/cups/PpdText.h"
#include "platform/cups/SpoolerError.h"
#include "platform/cups/SpoolerPrinters.h"

namespace kestrane {

namespace {

// Bundles connection, destination and copied info so the helpers below query libcups through one
// argument; Info is owned here, Dest stays the caller's.
struct TDestination {
  http_t* Http;
  cups_dest_t* Dest;  // borrowed
  DestInfoPtr Info;

  ipp_attribute_t* Supported(const char* option) const {
    return cupsFindDestSupported(Http, Dest, Info.get(), option);
  }
  // The first value of the spooler's default for the option, or empty when it states none.
  std::string Default(const char* option) const {
    ipp_attribute_t* attribute = cupsFindDestDefault(Http, Dest, Info.get(), option);
    const char* text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return text ? text : "";
  }
  // All string values of a supported attribute in the spooler's order; an absent attribute gives
  // an empty list.
  std::vector<std::string> Keywords(const char* option) const {
    std::vector<std::string> keywords;
    ipp_attribute_t* attribute = Supported(option);
    for (int i = 0, n = attribute ? ippGetCount(attribute) : 0; i < n; ++i)
      if (const char* k = ippGetString(attribute, i, nullptr)) keywords.emplace_back(k);
    return keywords;
  }
};

// Our name for a keyword: the table's, else the PPD's text for it, else one made from the keyword.
template <typename Item>
void Name(Item& item, TMediaKind kind, const std::string& ppdText, std::vector<std::string>& taken, int& nextId) {
  // Table name first, PPD text second, made-up name last; the id follows only the table, so a
  // PPD-named keyword still takes the next free id, e.g. the first two keywords missing from the
  // table get 257 and 258.
  const TKnownName* known = FindKnownName(kind, item.Keyword);
  std::string name = known ? std::string(known->Name) : !ppdText.empty() ? ppdText : FallbackName(kind, item.Keyword);
  // Names already given are reserved, so a repeated name becomes "Name (2)"; `taken` must grow
  // with every item for this to hold.
  item.Name = UniqueName(name, taken);
  item.Id = known ? known->Id : nextId++;
  taken.push_back(item.Name);
}

// cupsd builds the PWG keywords from the PPD's own, in PPD order: match the spelling first, then the
// position when the lists have the same length.
const TPpdChoice* PpdChoiceFor(const std::vector<TPpdChoice>& choices, const std::string& keyword, std::size_t index,
                               std::size_t count) {
  // Spelling first: PPD "Tray1" matches spooler "tray-1". Failing that, with three PPD choices and
  // three spooler keywords, the keyword at index 1 gets choices[1]; lists of different lengths
  // give nullptr.
  for (const auto& choice : choices)
    if (PwgSpelling(choice.Keyword) == keyword) return &choice;
  return choices.size() == count ? &choices[index] : nullptr;
}

std::string PpdPaperText(const std::vector<TPpdChoice>& choices, const TPaperInfo& paper) {
  for (const auto& choice : choices) {
    // PWG_FROM_POINTS gives hundredths of a millimetre, the unit of TPaperInfo: 612 x 792 points
    // become 21590 x 27940.
    const int width = PWG_FROM_POINTS(choice.Width);
    const int length = PWG_FROM_POINTS(choice.Length);
    // Sizes within 2 hundredths of a millimetre on both sides match, absorbing rounding between
    // points and the spooler's numbers; the first matching choice's text is used.
    if (std::abs(width - paper.Width) <= 2 && std::abs(length - paper.Length) <= 2) return choice.Text;
  }
  return "";
}

void ReadPapers(const TDestination& d, const std::string& ppd, TPrinterCapabilities& caps) {
  const int count = cupsGetDestMediaCount(d.Http, d.Dest, d.Info.get(), CUPS_MEDIA_FLAGS_DEFAULT);
  for (int i = 0; i < count; ++i) {
    cups_size_t size{};
    // An index libcups cannot fill is skipped rather than ending the list.
    if (!cupsGetDestMediaByIndex(d.Http, d.Dest, d.Info.get(), i, CUPS_MEDIA_FLAGS_DEFAULT, &size)) continue;
    // The database repeats a size for every margin variant; the first one is the ordinary one.
    if (caps.PaperByKeyword(size.media)) continue;
    TPaperInfo paper;
    paper.Keyword = size.media;
    paper.Width = size.width;
    paper.Length = size.length;
    paper.Left = size.left;
    paper.Top = size.top;
    paper.Right = size.right;
    paper.Bottom = size.bottom;
    caps.Papers.push_back(paper);
  }
  // libcups hands the sizes out smallest first; the driver's own order is the one users know.
  const std::vector<std::string> order = d.Keywords("media");
  // A keyword missing from the "media" list ranks order.size(), so such papers go last and,
  // through stable_sort, keep libcups' order among themselves.
  auto rank = [&](const TPaperInfo& paper) {
    return std::find(order.begin(), order.end(), paper.Keyword) - order.begin();
  };
  std::stable_sort(caps.Papers.begin(), caps.Papers.end(),
                   [&](const TPaperInfo& a, const TPaperInfo& b) { return rank(a) < rank(b); });

  const std::vector<TPpdChoice> choices = PpdChoices(ppd, "PageSize");
  std::vector<std::string> taken;
  int nextId = FirstOtherId;
  // Naming runs after the sort, so when two papers share a name the one earlier in the driver's
  // order keeps it plain and the later one gets " (2)".
  for (TPaperInfo& paper : caps.Papers) Name(paper, TMediaKind::Paper, PpdPaperText(choices, paper), taken, nextId);

  for (const std::string& keyword : order) {
    const bool isMin = keyword.starts_with("custom_min_"), isMax = keyword.starts_with("custom_max_");
    if (!isMin && !isMax) continue;
    // A custom_min_ or custom_max_ keyword carries its size in PWG form; when pwgMediaForPWG
    // cannot read it the bound is 0, but custom sizes are still marked as supported.
    pwg_media_t* media = pwgMediaForPWG(keyword.c_str());
    caps.CustomSizes = true;
    (isMin ? caps.CustomMinWidth : caps.CustomMaxWidth) = media ? media->width : 0;
    (isMin ? caps.CustomMinLength : caps.CustomMaxLength) = media ? media->length : 0;
  }
  // Named after every listed paper so it yields any clashing name, the custom entry spans the
  // largest custom size, takes the margins of the first paper in the sorted list, and goes last.
  if (caps.CustomSizes) {
    TPaperInfo custom;
    custom.Keyword = "custom";
    custom.Name = UniqueName("Custom Size", taken);
    custom.Id = CustomPaperId;
    custom.Width = caps.CustomMaxWidth;
    custom.Length = caps.CustomMaxLength;
    if (!caps.Papers.empty()) {
      const TPaperInfo& first = caps.Papers.front();
      custom.Left = first.Left, custom.Top = first.Top, custom.Right = first.Right, custom.Bottom = first.Bottom;
    }
    caps.Papers.push_back(custom);
  }
}

// The items of a keyword list; `defaultKeyword` becomes the printer's default when the spooler names
// none itself (cupsd leaves the PPD's default tray and media type out of its attributes).
std::vector<TCapabilityItem> ReadItems(const TDestination& d, const char* option, TMediaKind kind,
                                       const std::string& ppd, const char* ppdOption, std::string& defaultKeyword) {
  const std::vector<TPpdChoice> choices = PpdChoices(ppd, ppdOption);
  const std::string ppdDefault = PpdDefault(ppd, ppdOption);
  std::vector<TCapabilityItem> items;
  std::vector<std::string> taken;
  int nextId = FirstOtherId;
  const std::vector<std::string> keywords = d.Keywords(option);
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    TCapabilityItem item;
    item.Keyword = keywords[i];
    const TPpdChoice* choice = PpdChoiceFor(choices, item.Keyword, i, keywords.size());
    Name(item, kind, choice ? choice->Text : std::string(), taken, nextId);
    // The PPD default is adopted only when the spooler gave none (defaultKeyword came in empty),
    // and only for the first item whose PPD choice is that default.
    if (defaultKeyword.empty() && choice && choice->Keyword == ppdDefault) defaultKeyword = item.Keyword;
    items.push_back(item);
  }
  return items;
}

void ReadResolution(const TDestination& d, TPrinterCapabilities& caps) {
  ipp_attribute_t* attribute = cupsFindDestDefault(d.Http, d.Dest, d.Info.get(), "printer-resolution");
  // The default resolution is preferred; the first supported value stands in when the spooler
  // names no default.
  if (!attribute) attribute = d.Supported("printer-resolution");
  if (!attribute || ippGetValueTag(attribute) != IPP_TAG_RESOLUTION) return;
  ipp_res_t units;
  int y = 0;
  int x = ippGetResolution(attribute, 0, &y, &units);
  // Dots per centimetre become dots per inch: 118 x 2.54 = 299.72, rounded to 300.
  if (units == IPP_RES_PER_CM) {
    x = static_cast<int>(std::nearbyint(x * 2.54));
    y = static_cast<int>(std::nearbyint(y * 2.54));
  }
  // A zero or negative value leaves the 300 x 300 default in place.
  if (x > 0 && y > 0) caps.XDpi = x, caps.YDpi = y;
}

}  // namespace

const TPaperInfo* TPrinterCapabilities::PaperByKeyword(const std::string& keyword) const {
  for (const auto& paper : Papers)
    if (paper.Keyword == keyword) return &paper;
  return nullptr;
}

const TPaperInfo* TPrinterCapabilities::PaperById(int id) const {
  for (const auto& paper : Papers)
    if (paper.Id == id) return &paper;
  return nullptr;
}

const TPaperInfo* TPrinterCapabilities::PaperByName(const std::string& name) const {
  for (const auto& paper : Papers)
    if (strcasecmp(paper.Name.c_str(), name.c_str()) == 0) return &paper;
  return nullptr;
}

DestPtr FindPrinterDest(TCupsConnection& connection, const std::string& printer) {
  // The destination found here carries the lpoptions values that SavedOptionsOf copies; a null
  // result raises ESpooler with libcups' last error.
  DestPtr dest(cupsGetNamedDest(connection.Http(), printer.c_str(), nullptr));
  if (!dest) RaiseLastSpoolerError("Unable to find printer \"" + printer + "\"");
  return dest;
}

std::vector<std::pair<std::string, std::string>> SavedOptionsOf(const cups_dest_t& dest) {
  std::vector<std::pair<std::string, std::string>> options;
  for (int i = 0; i < dest.num_options; ++i) options.emplace_back(dest.options[i].name, dest.options[i].value);
  return options;
}

TPrinterCapabilities ReadDestCapabilities(TCupsConnection& connection, const std::string& printer, cups_dest_t& dest,
                                          bool hasDriver) {
  TDestination d{connection.Http(), &dest, {}};
  d.Info.reset(cupsCopyDestInfo(d.Http, d.Dest));
  // A null info copy becomes ESpooler with libcups' last error, before anything is read.
  if (!d.Info) RaiseLastSpoolerError("Unable to read the capabilities of \"" + printer + "\"");

  TPrinterCapabilities caps;
  // Without a driver the PPD is empty, so every name comes from the table or the fallback and no
  // PPD default applies.
  const std::string ppd = hasDriver ? FetchPpd(connection, printer) : std::string();
  ReadPapers(d, ppd, caps);
  // The spooler's defaults are stored before ReadItems, so the PPD default only fills the ones
  // still empty.
  caps.DefaultBin = d.Default("media-source");
  caps.DefaultMediaType = d.Default("media-type");
  caps.Bins = ReadItems(d, "media-source", TMediaKind::Bin, ppd, "InputSlot", caps.DefaultBin);
  caps.MediaTypes = ReadItems(d, "media-type", TMediaKind::MediaType, ppd, "MediaType", caps.DefaultMediaType);
  if (ipp_attribute_t* copies = d.Supported("copies")) {
    int upper = 1;
    // ippGetRange writes the range's upper bound into `upper`; a value below 1 is raised to 1.
    ippGetRange(copies, 0, &upper);
    caps.MaxCopies = std::max(upper, 1);
  }
  for (const std::string& sides : d.Keywords("sides"))
    if (sides != "one-sided") caps.Duplex = true;
  ReadResolution(d, caps);
  caps.DefaultPaper = d.Default("media");
  caps.DefaultSides = d.Default("sides");
  caps.DocumentFormats = d.Keywords("document-format");
  return caps;
}

TPrinterCapabilities ReadPrinterCapabilities(TCupsConnection& connection, const std::string& printer,
                                             bool hasDriver) {
  DestPtr dest = FindPrinterDest(connection, printer);
  TPrinterCapabilities caps = ReadDestCapabilities(connection, printer, *dest, hasDriver);
  caps.SavedOptions = SavedOptionsOf(*dest);
  return caps;
}

}  // namespace kestrane
