/*
 * Checks the spooler lookup helpers against fixed inputs. The helpers cover fallback media names,
 * PPD keywords in PWG spelling, per-printer unique names, PPD text parsing, the mapping from IPP
 * notification events to change flags, printer-type and queue-name filters, and raw document
 * formats. Each test is a table of inputs and expected outputs.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include "platform/cups/CupsJobs.h"
#include "platform/cups/CupsNotifications.h"
#include "platform/cups/MediaNames.h"
#include "platform/cups/PpdText.h"
#include "platform/cups/SpoolerPrinters.h"

namespace kestrane {
namespace {

// Keywords with no table entry have hyphens and underscores turned into spaces and each word
// capitalised, while sizes such as 5x5in are kept as written. Paper keywords also lose their
// leading region part (oe_, jpn_).
TEST(MediaNames, KeywordsWithoutATableEntry) {
  struct {
    TMediaKind Kind;
    const char* Keyword;
    const char* Name;
  } const cases[] = {
      {TMediaKind::Bin, "tray-12", "Tray 12"},
      {TMediaKind::MediaType, "stationery-heavyweight", "Stationery Heavyweight"},
      {TMediaKind::Paper, "oe_square-photo_5x5in", "Square Photo 5x5in"},
      {TMediaKind::Paper, "jpn_hagaki_100x148mm", "Hagaki 100x148mm"},
  };
  for (const auto& c : cases) EXPECT_EQ(FallbackName(c.Kind, c.Keyword), c.Name) << c.Keyword;
}

// A lower-to-upper or letter-to-digit change gets a hyphen, underscores become hyphens and
// everything is lowercased. An all-capital run such as "LCT" stays one word.
TEST(MediaNames, PpdKeywordsInPwgSpelling) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tray1", "tray-1"},
      {"Drawer3", "drawer-3"},
      {"PhotoGlossy", "photo-glossy"},
      {"Auto", "auto"},
      {"Large_Capacity", "large-capacity"},
      {"LCT", "lct"},
  };
  for (const auto& [ppd, pwg] : cases) EXPECT_EQ(PwgSpelling(ppd), pwg) << ppd;
}

// Names already taken are compared without case ("tray 1" clashes with "Tray 1"). The numbered
// suffix starts at 2 and moves past any number already used.
TEST(MediaNames, UniqueNamesPerPrinter) {
  EXPECT_EQ(UniqueName("Tray 1", {}), "Tray 1");
  EXPECT_EQ(UniqueName("Tray 1", {"tray 1"}), "Tray 1 (2)");
  EXPECT_EQ(UniqueName("Tray 1", {"Tray 1", "Tray 1 (2)"}), "Tray 1 (3)");
}

// The PPD mixes CRLF and LF line ends. It has a "*%" comment line that must not count as a
// PageSize choice, and no default for InputSlot, which must read as empty. Width and Length come
// from the PaperDimension lines, not from the PageSize code.
TEST(PpdText, ReadsManufacturerChoicesAndDefaults) {
  const std::string ppd =
      "*PPD-Adobe: \"4.3\"\r\n"
      "*Manufacturer: \"Caf\xe9 Printers\"\r\n"
      "*OpenUI *PageSize/Media Size: PickOne\n"
      "*DefaultPageSize: A4\n"
      "*PageSize A4/A4 Sheet: \"<</PageSize[595 842]>>setpagedevice\"\n"
      "*PageSize Card: \"<</PageSize[283 420]>>setpagedevice\"\n"
      "*CloseUI: *PageSize\n"
      "*PaperDimension A4/A4 Sheet: \"595 842\"\n"
      "*PaperDimension Card: \"283 420\"\n"
      "*InputSlot Upper/Upper Tray: \"\"\n"
      "*%PageSize Commented/Not a choice: \"\"\n";
  // The single byte 0xE9 becomes the two-byte UTF-8 é.
  EXPECT_EQ(PpdManufacturer(ppd), "Caf\u00e9 Printers");  // Latin-1 in, UTF-8 out
  const std::vector<TPpdChoice> sizes = PpdChoices(ppd, "PageSize");
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].Keyword, "A4");
  EXPECT_EQ(sizes[0].Text, "A4 Sheet");
  EXPECT_EQ(sizes[0].Width, 595);
  EXPECT_EQ(sizes[0].Length, 842);
  EXPECT_EQ(sizes[1].Text, "Card");  // no translation: the keyword
  EXPECT_EQ(PpdDefault(ppd, "PageSize"), "A4");
  EXPECT_EQ(PpdDefault(ppd, "InputSlot"), "");
  EXPECT_EQ(PpdManufacturer(""), "");
}

// The flag for job-state-changed depends on the job state: canceled, aborted and completed count
// as deletion, and other states as a change. job-progress adds WRITE_JOB. Printer events pass 0 as
// the state, and an event not in the table gives no flags.
TEST(ChangeFlags, SpoolerEventsMapToTheFamiliarFlags) {
  struct {
    const char* Event;
    int JobState;
    std::uint32_t Flags;
  } const cases[] = {
      {"job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB},
      {"job-state-changed", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB},
      {"job-state-changed", IPP_JSTATE_CANCELED, PRINTER_CHANGE_DELETE_JOB},
      {"job-state-changed", IPP_JSTATE_ABORTED, PRINTER_CHANGE_DELETE_JOB},
      {"job-state-changed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB},
      {"job-completed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB},
      {"job-config-changed", IPP_JSTATE_PENDING, PRINTER_CHANGE_SET_JOB},
      {"job-progress", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB | PRINTER_CHANGE_WRITE_JOB},
      {"printer-added", 0, PRINTER_CHANGE_ADD_PRINTER},
      {"printer-modified", 0, PRINTER_CHANGE_SET_PRINTER},
      {"printer-state-changed", 0, PRINTER_CHANGE_SET_PRINTER},
      {"printer-config-changed", 0, PRINTER_CHANGE_SET_PRINTER},
      {"printer-deleted", 0, PRINTER_CHANGE_DELETE_PRINTER},
      {"server-audit", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeFlagsOf(c.Event, c.JobState), c.Flags) << c.Event << " " << c.JobState;
}

TEST(SpoolerPrinters, LocalOnlyLeavesOutRemoteAndDiscoveredQueues) {
  // Either the remote or the discovered flag alone is enough to exclude a type that otherwise
  // counts as local.
  EXPECT_TRUE(IsLocalPrinterType(0x9054));
  EXPECT_FALSE(IsLocalPrinterType(0x9054 | 0x2));        // remote
  EXPECT_FALSE(IsLocalPrinterType(0x9054 | 0x1000000));  // discovered
}

TEST(SpoolerPrinters, QueueNames) {
  for (const char* good : {"office", "Office_2", "label-printer", "caf\xc3\xa9"})
    EXPECT_TRUE(IsQueueName(good)) << good;
  // UTF-8 bytes are allowed. Empty names, spaces, path separators, '?', '#', backslashes and a
  // 128-character name are refused.
  const std::vector<std::string> bad = {"",    "two words", "../admin", "a/b",
                                        "a?b", "a#b",       "a\\b",     std::string(128, 'x')};
  for (const std::string& name : bad) EXPECT_FALSE(IsQueueName(name)) << name;
}

TEST(RawDocumentFormat, RawDataTypes) {
  // An empty type, "raw" and "XPS_PASS" all map to the raw format, and a MIME type passes through
  // unchanged.
  EXPECT_EQ(RawDocumentFormat(""), "application/vnd.cups-raw");
  EXPECT_EQ(RawDocumentFormat("raw"), "application/vnd.cups-raw");
  EXPECT_EQ(RawDocumentFormat("XPS_PASS"), "application/vnd.cups-raw");
  EXPECT_EQ(RawDocumentFormat("application/pdf"), "application/pdf");
}

}  // namespace
}  // namespace kestrane
