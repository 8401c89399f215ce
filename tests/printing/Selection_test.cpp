/*
 * Tests how the base printer class picks a printer and stores copies, bins and media types, using
 * a scripted printer whose list (printers_), refused names (refused_) and scripted replies
 * (answers_) each test sets. Its log_ records every DoSetPrinter call, and its counters
 * selections_ and enumerations_ count selections and list reads. The tests check that the list is
 * read lazily and only once, that names match regardless of case, and the index range with -1 as
 * the default. They also check what a failed open leaves selected, that a refresh follows the
 * selected name, and that copies are clamped to at least one.
 */
#include <gtest/gtest.h>

#include <functional>

#include "printing/printer/PaperSize.h"
#include "printing/ScriptedPrinter.h"

namespace kestrane {
namespace {

using test::PrinterErrorOf;
using test::TScriptedPrinter;

// With no printers, reads return index -1, an empty name and a zero page size. Choosing by index
// and setting copies fail with two different messages. Choosing by name only counts a selection
// and opens nothing.
TEST(Selection, WithoutPrinters) {
  TScriptedPrinter printer;
  EXPECT_EQ(printer.GetPrinterIndex(), -1);
  EXPECT_EQ(printer.GetPrinterName(), "");
  EXPECT_EQ(printer.GetPageWidth(), 0);
  EXPECT_EQ(printer.GetPageHeight(), 0);
  EXPECT_EQ(PrinterErrorOf([&] { printer.SetPrinterIndex(0); }), "No printers defined!");
  EXPECT_EQ(PrinterErrorOf([&] { printer.SetCopies(2); }), "No printers found.");
  printer.SetPrinter("Office");
  EXPECT_EQ(printer.selections_, 1);
  EXPECT_TRUE(printer.log_.empty());
}

// The first read of the name enumerates the list and opens only its first entry. The later
// GetPrinters call reuses that list, so enumerations_ stays at 1.
TEST(Selection, FirstReadSelectsTheDefaultPrinterOnce) {
  TScriptedPrinter printer({"Office", "Label", "Draft"});
  EXPECT_EQ(printer.GetPrinterName(), "Office");
  EXPECT_EQ(printer.GetPrinters().Count(), 3);
  EXPECT_EQ(printer.enumerations_, 1);
  EXPECT_EQ(printer.log_, std::vector<std::string>{"DoSetPrinter(Office)"});
}

TEST(Selection, ByNameIsCaseInsensitiveAndSkipsTheSelectedPrinter) {
  TScriptedPrinter printer({"Office", "Label", "Draft"});
  printer.SetPrinter("label");
  EXPECT_EQ(printer.GetPrinterIndex(), 1);
  // Clearing the log shows that choosing the already selected printer again, in another case,
  // opens nothing.
  printer.log_.clear();
  printer.SetPrinter("LABEL");
  EXPECT_TRUE(printer.log_.empty());
  // An unknown name raises an error and keeps Label, at index 1, selected.
  EXPECT_EQ(PrinterErrorOf([&] { printer.SetPrinter("Nowhere"); }), "Printer \"Nowhere\" doesn't exist.");
  EXPECT_EQ(printer.GetPrinterIndex(), 1);
  // A listed printer that refuses to open reports the same message as a name that is not listed.
  printer.refused_ = {"Draft"};
  EXPECT_EQ(PrinterErrorOf([&] { printer.SetPrinter("Draft"); }), "Printer \"Draft\" doesn't exist.");
}

// A printer chosen by name or position is the only one opened; one that cannot be opened leaves the
// default selected, as the list's first read would have.
TEST(Selection, AChosenPrinterIsTheOnlyOneOpened) {
  // Opened is the whole expected log_ for one choice, and Selected is the name read back
  // afterwards.
  struct TCase {
    const char* What;
    std::function<void(TScriptedPrinter&)> Choose;
    std::vector<std::string> Opened;
    const char* Selected;
    const char* Error;
  };
  const TCase cases[] = {
      {"by name", [](TScriptedPrinter& p) { p.SetPrinter("Label"); }, {"DoSetPrinter(Label)"}, "Label", ""},
      {"by position", [](TScriptedPrinter& p) { p.SetPrinterIndex(2); }, {"DoSetPrinter(Draft)"}, "Draft", ""},
      {"unknown name", [](TScriptedPrinter& p) { p.SetPrinter("Nowhere"); },
       {"DoSetPrinter(Nowhere)", "DoSetPrinter(Office)"}, "Office", "Printer \"Nowhere\" doesn't exist."},
      {"after a refresh", [](TScriptedPrinter& p) {
         // The log is cleared after Label is chosen, so the expected single entry shows that
         // Refresh reopens the selected printer once.
         p.SetPrinter("Label");
         p.log_.clear();
         p.Refresh();
       }, {"DoSetPrinter(Label)"}, "Label", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case builds its own printer, so log_ holds only the calls made by that case's choice
    // and by the read of the list.
    TScriptedPrinter printer({"Office", "Label", "Draft"});
    EXPECT_EQ(PrinterErrorOf([&] { c.Choose(printer); }), c.Error);
    EXPECT_EQ(printer.log_, c.Opened);
    EXPECT_EQ(printer.GetPrinterName(), c.Selected);
  }
}

TEST(Selection, IndexRangeAndTheDefaultPrinter) {
  TScriptedPrinter printer({"Office", "Label", "Draft"});
  // With three printers the valid indexes are -1 to 2, so -2 and 3 are both rejected.
  for (int bad : {-2, 3})
    EXPECT_EQ(PrinterErrorOf([&] { printer.SetPrinterIndex(bad); }), "Printer index out of range!");

  printer.SetPrinterIndex(2);
  // Passing -1 after index 2 reads the list again (enumerations_ becomes 2) and reopens Office.
  printer.SetPrinterIndex(-1);  // the default printer, after a fresh enumeration
  EXPECT_EQ(printer.GetPrinterName(), "Office");
  EXPECT_EQ(printer.enumerations_, 2);
  EXPECT_EQ(printer.log_.back(), "DoSetPrinter(Office)");
}

TEST(Selection, ADefaultPrinterThatCannotBeOpenedIsNamed) {
  TScriptedPrinter printer({"Office", "Label"});
  printer.SetPrinter("Label");
  printer.refused_ = {"Office"};
  // When the default printer is chosen with "*" and cannot be opened, the error names that printer
  // rather than "*".
  EXPECT_EQ(PrinterErrorOf([&] { printer.SetPrinter("*"); }), "Printer \"Office\" doesn't exist.");
}

TEST(Selection, ADefaultPrinterNotListedFirstRestoresTheSelectedOne) {
  TScriptedPrinter printer({"Office", "Label"});
  printer.SetPrinter("Label");
  // With answers_ scripting a reply of 1 for Office, choosing "*" fails and Label is opened again,
  // so the earlier selection survives the failure.
  printer.answers_ = {{"Office", 1}};
  EXPECT_EQ(PrinterErrorOf([&] { printer.SetPrinter("*"); }), "Unable to set default printer!");
  EXPECT_EQ(printer.log_.back(), "DoSetPrinter(Label)");
  EXPECT_EQ(printer.GetPrinterName(), "Label");
}

TEST(Selection, RefreshKeepsTheSelectedPrinter) {
  TScriptedPrinter printer({"Office", "Label"});
  printer.SetPrinter("Label");
  // The new list puts Label at position 2. After Refresh the selection follows the name, not the
  // old index 1.
  printer.printers_ = {"New", "Office", "Label"};
  printer.Refresh();
  EXPECT_EQ(printer.GetPrinters().Count(), 3);
  EXPECT_EQ(printer.GetPrinterName(), "Label");
  EXPECT_EQ(printer.GetPrinterIndex(), 2);
}

TEST(Settings, CopiesAreAtLeastOne) {
  TScriptedPrinter printer({"Office"});
  // Each pair is a value given and the value stored; anything below 1 is stored as 1.
  const std::pair<int, int> set[] = {{0, 1}, {-5, 1}, {1, 1}, {3, 3}};
  for (const auto& [given, stored] : set) {
    printer.SetCopies(given);
    EXPECT_EQ(printer.copies_, stored) << given;
  }
  const std::pair<int, int> read[] = {{0, 1}, {-1, 1}, {4, 4}};
  for (const auto& [backEnd, seen] : read) {
    // The same clamp applies when reading: a stored copies_ of 0 or -1 reads back as 1.
    printer.copies_ = backEnd;
    EXPECT_EQ(printer.GetCopies(), seen) << backEnd;
  }
}

TEST(Settings, UnknownBinsAndMediaTypesOnlyWarn) {
  TScriptedPrinter printer({"Office"});
  std::stringstream captured;
  // Warnings go to std::clog, so its buffer is swapped for a string stream and put back before the
  // output is compared.
  std::streambuf* previous = std::clog.rdbuf(captured.rdbuf());
  printer.SetBinName("Cassette");  // no bin list yet: nothing to compare with
  printer.bins_ = {"Tray 1"};
  printer.mediaTypes_ = {"Plain Paper"};
  // Reading the bin and media type lists is what lets later names be checked against them.
  printer.GetBins();
  printer.GetMediaTypes();
  EXPECT_NO_THROW(printer.SetBinName("Cassette"));
  EXPECT_NO_THROW(printer.SetMediaTypeName("Vellum"));
  std::clog.rdbuf(previous);
  // Exactly one bin warning is expected, from the second SetBinName call; the first one had no
  // list to compare with.
  EXPECT_EQ(captured.str(),
            "debug: Warning: bin Cassette is not allowed\n"
            "debug: Warning: media type Vellum is not allowed\n");
}

}  // namespace
}  // namespace kestrane
