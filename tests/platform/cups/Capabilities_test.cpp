/*
 * Checks ReadPrinterCapabilities against a test CUPS server queue built from a PPD fixture.
 * Papers, bins and media types are compared as lists of name, number and keyword. Sizes and
 * margins are checked in hundredths of a millimetre, and the defaults come through
 * DefaultDeviceMode. Each paper's size is cross-checked against libcups's own media lookup, and an
 * unknown queue throws ESpooler.
 */
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <utility>

#include "core/CHandle.h"
#include "fixtures/CupsTestServer.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/DeviceMode.h"
#include "platform/cups/PrinterCapabilities.h"
#include "platform/cups/SpoolerError.h"

namespace kestrane {
namespace {

// Flattens an entry to three fields so that a whole list compares in one expectation; the
// defaulted == compares all three.
struct TRow {
  std::string Name;
  int Id;
  std::string Keyword;
  bool operator==(const TRow&) const = default;
};

// Works for any list whose items have Name, Id and Keyword.
template <typename Items>
std::vector<TRow> Rows(const Items& items) {
  std::vector<TRow> rows;
  for (const auto& item : items) rows.push_back({item.Name, item.Id, item.Keyword});
  return rows;
}

// Lets gtest print a row as "Name/Id/Keyword" in failure messages.
void PrintTo(const TRow& row, std::ostream* out) { *out << row.Name << "/" << row.Id << "/" << row.Keyword; }

TEST(PrinterCapabilities, ReadsThePpdFixture) {
  test::TCupsTestServer server;
  server.AddPpdQueue("office", "kestrane-office.ppd", "file:///dev/null");
  TCupsConnection connection;
  const TPrinterCapabilities caps = ReadPrinterCapabilities(connection, "office");

  // Familiar sizes get their familiar names and numbers, in the driver's order; the postcard has no
  // familiar number and keeps the PPD's text; custom sizes add the custom entry last.
  EXPECT_EQ(Rows(caps.Papers), (std::vector<TRow>{{"Letter", 1, "na_letter_8.5x11in"},
                                                  {"A4", 9, "iso_a4_210x297mm"},
                                                  {"Legal", 5, "na_legal_8.5x14in"},
                                                  {"Envelope #10", 20, "na_number-10_4.125x9.5in"},
                                                  {"Postcard", 257, "jpn_hagaki_100x148mm"},
                                                  {"Custom Size", 256, "custom"}}));
  // Bins with no familiar number get 257 and 258 in listing order.
  EXPECT_EQ(Rows(caps.Bins), (std::vector<TRow>{{"Automatically Select", 7, "auto"},
                                                {"Tray 1", 257, "tray-1"},
                                                {"Manual Feed", 4, "manual"},
                                                {"Bottom Drawer", 258, "drawer-3"}}));
  EXPECT_EQ(Rows(caps.MediaTypes), (std::vector<TRow>{{"Plain Paper", 1, "stationery"},
                                                      {"Glossy Photo", 3, "photographic-glossy"},
                                                      {"Transparency", 2, "transparency"},
                                                      {"Recycled Paper", 257, "stationery-recycled"}}));

  const TPaperInfo* a4 = caps.PaperByName("a4");
  ASSERT_NE(a4, nullptr);
  // 595 x 842 pt with 18 pt side and 36 pt top and bottom margins, in hundredths of a millimetre.
  EXPECT_EQ(std::vector<int>({a4->Width, a4->Length, a4->Left, a4->Top, a4->Right, a4->Bottom}),
            std::vector<int>({20990, 29704, 635, 1270, 635, 1270}));
  EXPECT_TRUE(caps.CustomSizes);
  EXPECT_EQ(std::vector<int>({caps.CustomMinWidth, caps.CustomMinLength, caps.CustomMaxWidth, caps.CustomMaxLength}),
            std::vector<int>({5080, 5080, 30480, 45720}));
  EXPECT_TRUE(caps.Duplex);
  EXPECT_EQ(caps.MaxCopies, 9999);
  EXPECT_EQ(caps.XDpi, 600);
  EXPECT_EQ(caps.YDpi, 600);

  // The queue's A4 default, not whatever a library guesses for the locale.
  const DeviceMode mode = DefaultDeviceMode(caps);
  EXPECT_EQ(mode.PaperKeyword, "iso_a4_210x297mm");
  EXPECT_EQ(mode.PaperId, 9);
  // The default bin is tray-1 although auto is listed first, so the default comes from the queue
  // and not from list order.
  EXPECT_EQ(mode.BinKeyword, "tray-1");
  EXPECT_EQ(mode.MediaTypeKeyword, "stationery");
  EXPECT_EQ(mode.Sides, "one-sided");
}

// cupsFreeDests frees an array of destinations; the one from cupsGetNamedDest is an array of one.
void FreeOneDest(cups_dest_t* dest) { cupsFreeDests(1, dest); }

// A page picks a paper by its name: each name must stand for the size the spooler itself reports for
// that medium.
TEST(PrinterCapabilities, EachPaperNameHasTheSizeTheSpoolerReports) {
  test::TCupsTestServer server;
  server.AddPpdQueue("office", "kestrane-office.ppd", "file:///dev/null");
  TCupsConnection connection;
  const TPrinterCapabilities caps = ReadPrinterCapabilities(connection, "office");
  // The handle frees the destination with FreeOneDest when it leaves scope, including after a
  // failed assertion.
  const TCHandle<cups_dest_t, FreeOneDest> dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, "office", nullptr));
  ASSERT_NE(dest, nullptr);
  const TCHandle<cups_dinfo_t, cupsFreeDestInfo> info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
  ASSERT_NE(info, nullptr);
  const std::pair<const char*, const char*> pages[] = {
      {"Letter", "na_letter_8.5x11in"},
      {"A4", "iso_a4_210x297mm"},
      {"Legal", "na_legal_8.5x14in"},
      {"Envelope #10", "na_number-10_4.125x9.5in"},
      {"Postcard", "jpn_hagaki_100x148mm"}};
  for (const auto& [name, media] : pages) {
    SCOPED_TRACE(name);
    cups_size_t reported{};
    // libcups reports a size in hundredths of a millimetre, the same unit as TPaperInfo, so the
    // two compare directly.
    ASSERT_TRUE(cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest.get(), info.get(), media, CUPS_MEDIA_FLAGS_DEFAULT, &reported));
    // Looked up by the display name a page uses, such as "Envelope #10", not by keyword.
    const TPaperInfo* paper = caps.PaperByName(name);
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(std::make_pair(paper->Width, paper->Length), std::make_pair(reported.width, reported.length));
  }
}

TEST(PrinterCapabilities, UnknownPrinterIsASpoolerError) {
  test::TCupsTestServer server;
  TCupsConnection connection;
  // The server has no queues at all, so "missing" is unknown to the spooler.
  EXPECT_THROW(ReadPrinterCapabilities(connection, "missing"), ESpooler);
}

}  // namespace
}  // namespace kestrane
